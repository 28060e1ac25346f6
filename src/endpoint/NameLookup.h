// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <memory>

class TWorker;

// Looks host names up on worker threads and hands each answer to the GUI thread, so a resolver
// that never answers cannot freeze the window. A look-up still running when this object goes is
// abandoned: its job owns everything it touches, and its answer is dropped.
class TNameLookup {
public:
    // Raised on the thread that made the object, once per started look-up: the dotted address,
    // or empty when the name did not resolve.
    using TAnswerEvent = std::function<void(std::uint64_t Id, const QByteArray &Address)>;

    // At most this many names are looked up at once; further ones wait their turn.
    static constexpr int MaxWorkers = 8;

    explicit TNameLookup(TAnswerEvent OnAnswer);
    ~TNameLookup();
    TNameLookup(const TNameLookup &) = delete;
    TNameLookup &operator=(const TNameLookup &) = delete;

    // Starts looking Host up; returns the id that its answer carries (never 0).
    std::uint64_t Start(const QByteArray &Host);

    // The blocking look-up itself: the first IPv4 address of Name as dotted text, or empty.
    static QByteArray Resolve(const QByteArray &Name);

private:
    TAnswerEvent FOnAnswer;
    std::uint64_t FLastId = 0;
    // Last, so that it goes first: no answer runs once the rest is gone.
    std::unique_ptr<TWorker> FWorker;
};
