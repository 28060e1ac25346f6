// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include "LogLineSet.h"
#include "LogSendMark.h"
#include "LogSnapshot.h"

#include <QString>

#include <functional>
#include <map>
#include <optional>

// Turns a narrow line's bytes into text; each reader has its own, for its own thread.
using TLogDecoder = std::function<QString(QByteArrayView)>;

// Where a selection starts in its first line and ends in its last, in columns of the shown
// text; End < 0: at the end of the line.
struct TLogSaveColumns {
    qsizetype First = 0;
    qsizetype End = -1;
};

// Lines of the log taken to be read on another thread, with a decoder of their own.
struct TLogExtract {
    TLogSnapshot Lines;
    TLogDecoder DecodeNarrow;
    // Whether bytes below 0x80 of a narrow line are ASCII (so that they need no decoding).
    bool NarrowKeepsAscii = true;
    TLogSaveColumns Columns;
    qint64 FirstLine = 0; // the number of the snapshot's first line
    // Only these lines are taken, when given: those that a filter shows.
    std::optional<TLogLineSet> Shown;
    // What became of the sends among the lines, by their headers' line numbers.
    std::map<qint64, TSendMark> Sends;
    // Whether the log shows each entry's time.
    bool Times = false;
};
