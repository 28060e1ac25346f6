// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>

#include <chrono>
#include <cstdint>
#include <functional>

// Why a look-up gave no address.
enum class TLookupFailure : std::uint8_t {
    None,       // it gave one
    NoSuchName, // the name server said there is no such name (or no IPv4 address for it)
    NoAnswer,   // no name server answered in time, or one said to try again later
    Failed,     // the look-up broke down: a failing name server, or out of memory or descriptors
};

// Looks host names up without blocking the GUI thread. Going with the resolver abandons the
// look-ups still running: their answers are never raised.
class TResolver {
public:
    // Raised on the GUI thread once per started look-up, never from inside Start: the dotted
    // address, or empty when the name did not resolve; Failure is None exactly when there is one.
    using TAnswerEvent = std::function<void(std::uint64_t Lookup, const QByteArray &Address, TLookupFailure Failure)>;

    TResolver() = default;
    virtual ~TResolver() = default;
    TResolver(const TResolver &) = delete;
    TResolver &operator=(const TResolver &) = delete;

    // Starts looking Host up; returns the id that its answer carries (never 0).
    virtual std::uint64_t Start(const QByteArray &Host) = 0;
    // Raises the answers that have come, without an event loop, waiting until Deadline for at
    // least one; false when none came by then.
    virtual bool AwaitAnswers(std::chrono::steady_clock::time_point Deadline) = 0;
};
