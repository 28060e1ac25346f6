// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include "LogLine.h"

#include <QDate>
#include <QString>

// The log's times as the user reads them, in local time: one implementation for the view's
// time column and date rows, a save and a copy.

// A date row's text: the date in the locale's long form.
QString LogDateText(QDate Date);
// Time's local time of day, "hh:mm:ss.zzz".
QString LogTimeText(TLogTime Time);
// Time's local date.
QDate LogLocalDate(TLogTime Time);

// Time as RFC 3339 in UTC, to the microsecond: "2026-12-24T16:40:14.123456Z", LogUtcTextSize
// characters into Text.
inline constexpr int LogUtcTextSize = 27;
void LogUtcText(TLogTime Time, char *Text);

// Local dates and times of day for many times in a row: a save gives one to each of millions
// of entries, which the time zone's rules would cost microseconds apiece. It keeps the local
// day last met (or, on a day whose offset from UTC changes, the second), within which a time
// of day is plain arithmetic.
class TLogLocalClock {
public:
    static constexpr int TimeSize = 12; // "hh:mm:ss.zzz"

    // Time's local date; Text gets its time of day, "hh:mm:ss.zzz" (TimeSize characters).
    QDate Local(TLogTime Time, char *Text);

private:
    // Milliseconds since the epoch from FFrom up to FTo fall on FDay, FFrom at FTimeAtFrom
    // milliseconds into it.
    qint64 FFrom = 0, FTo = 0, FTimeAtFrom = 0;
    QDate FDay;
};
