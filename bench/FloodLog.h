// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include "LogModel.h"

#include <QCoreApplication>

#include <cstdio>

// Fills Log with Lines lines of received datagrams as bench/log_store.cpp makes them: three
// lines each (header, telemetry text, the empty line after its CR LF), from seven ports in
// turn, one every 3 µs from 24 December 2026, 16:40 UTC, each with its arrival time and size.
inline void FillWithFlood(TLogModel &Log, qint64 Lines)
{
    constexpr TLogTime Start = 1798130400000000;
    char Port[8], Text[96];
    for (qint64 N = 0; N * 3 < Lines; ++N) {
        const int PortSize = std::snprintf(Port, sizeof Port, "%d", 40000 + int(N % 7));
        const int TextSize = std::snprintf(Text, sizeof Text, "seq=%010lld t=%013lld temp=%+07.2f rpm=%05d ok\r\n",
            static_cast<long long>(N), 1767225600000LL + N * 3, ((N * 2654435761LL) % 10000) / 100.0 - 50,
            int((N * 40503) % 90000));
        Log.AddReceivedEntry("127.0.0.1", QByteArrayView(Port, PortSize), QByteArrayView(Text, TextSize),
            TLogFacts{Start + N * 3, static_cast<std::uint16_t>(TextSize), 1, 1});
        // The store's worker reports back through queued calls, as between receive drains.
        if (N % 10000 == 0) QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    }
}
