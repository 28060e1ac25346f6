// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include "Resolver.h"

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <memory>

class TWorker;

// The system's resolver: looks host names up on worker threads and hands each answer to the
// thread that made the object, so a resolver that never answers cannot freeze the window. A
// look-up still running when this object goes is abandoned: its job owns everything it
// touches, and its answer is dropped.
class TNameLookup final : public TResolver {
public:
    // At most this many names are looked up at once; further ones wait their turn.
    static constexpr int MaxWorkers = 8;

    explicit TNameLookup(TAnswerEvent OnAnswer);
    ~TNameLookup() override;

    std::uint64_t Start(const QByteArray &Host) override;
    bool AwaitAnswers(std::chrono::steady_clock::time_point Deadline) override;

    struct TAnswer {
        QByteArray Address; // the first IPv4 address as dotted text, or empty
        TLookupFailure Failure = TLookupFailure::None;
    };
    // The blocking look-up itself.
    static TAnswer Resolve(const QByteArray &Name);

private:
    TAnswerEvent FOnAnswer;
    std::uint64_t FLastId = 0;
    // Last, so that it goes first: no answer runs once the rest is gone.
    std::unique_ptr<TWorker> FWorker;
};
