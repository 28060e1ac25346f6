// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include "LogLine.h"

#include <QString>

class TLogModel;

// The full local date and time, to the microsecond.
QString LogFullTimeText(TLogTime Time);
// What the log knows of the entry that starts at Line (a header or a notice): when it came,
// for a received one its datagram's size and the line's place in it, for a sent one what
// became of the send. Empty for other lines.
QString LogEntryDetails(const TLogModel &Log, qint64 Line);
