// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>

#include <cstdint>

// What became of one send. Refusals send nothing; all but Inactive record "NOT ALL".
enum class TSendOutcome : std::uint8_t {
    Sent,
    Pending,            // the host's name is being looked up; the final outcome follows
    NameNotFound,       // the name did not resolve (or holds a zero byte)
    NoNameServerAnswer, // no name server answered the look-up in time
    NameLookupFailed,   // the look-up broke down, for want of memory or of a working name server
    Inactive,           // no socket is open
    EmptyHost,
    AnyAddress, // 0.0.0.0 is no destination
    PortZero,
    TooLong,    // more than one datagram can hold
    SendFailed, // the system refused it, or took less than the whole
};

// Caller-chosen tag that names a send in its reports; NoSendTicket for sends that nobody follows.
using TSendTicket = std::uint64_t;
inline constexpr TSendTicket NoSendTicket = ~TSendTicket(0);

struct TSendReport {
    TSendTicket Ticket = NoSendTicket;
    TSendOutcome Outcome = TSendOutcome::Sent;
    QByteArray Host;    // the host text as given
    QByteArray Address; // the dotted address used, once known
    std::uint16_t Port = 0;
    bool PortIsNumber = true; // false when the port text was not a number and DefaultPort was used
    // Whether the port text names this very port: a number from 0 to 65535 (one past that wraps,
    // one that is no number goes to DefaultPort).
    bool PortAsTyped = true;
};
