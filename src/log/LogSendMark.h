// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include "LogLine.h"

#include <QString>

#include <cstdint>
#include <utility>

// What became of a send, shown on its "TO:" header.
enum class TSendState : std::uint8_t { None, Pending, Sent, Failed };
struct TSendMark {
    TSendMark(TSendState State = TSendState::None, QString Why = {}, QString PortNote = {})
        : State(State)
        , Why(std::move(Why))
        , PortNote(std::move(PortNote))
    {
    }
    TSendState State;
    QString Why; // for the tooltip and the accessible description
    // Drawn beside the header when its port text ("abc", "99999") is not the port that the
    // datagram went to: "→ 19800".
    QString PortNote;
    // Where the datagram went ("address:port"), once known.
    QString SentTo;
    // When the outcome came; the model sets it when the mark is set.
    TLogTime Time = NoLogTime;
    // The host and port texts as typed; the model keeps them from the entry.
    QString Host, Port;
};
