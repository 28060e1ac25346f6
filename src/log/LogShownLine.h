// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include "LogDateText.h"
#include "LogSendMark.h"

#include <QByteArrayView>
#include <QDate>
#include <QString>

// What the log shows of a line beyond its text, for a save or a copy of the log as shown. With
// times shown, an entry's header and a notice's first line start with the entry's local time,
// "hh:mm:ss.mmm ", and a line of the date comes before the first of them and wherever the date
// changes; a sent entry's header ends with its port note and its mark, as the view draws them.
// Fed the lines in order, it keeps the last date given.
class TLogShownLine {
public:
    explicit TLogShownLine(bool Times)
        : FTimes(Times)
    {
    }

    // What comes before a line of Kind with Facts that is taken from its start: the date line
    // that is to come first, empty when none, in Date; "hh:mm:ss.mmm " or nothing, in ASCII,
    // in the result, which lasts until the next call.
    QByteArrayView Before(TLogKind Kind, const TLogFacts &Facts, QString &Date);
    // What follows a header taken to its end: " → 19800", " ✗ not sent: …", " …", or nothing.
    static QString After(const TSendMark &Mark);

private:
    bool FTimes;
    TLogLocalClock FClock;
    QDate FLastDate;
    char FTime[TLogLocalClock::TimeSize + 1];
};
