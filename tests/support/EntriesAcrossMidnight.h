// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include "LogModel.h"

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <ctime>

// A log whose entries cross midnight (UTC) between 24 and 25 December 2026, with a failed, a
// pending and a sent send, and how the log shows it, each line followed by "\n". Read in UTC,
// with dates in American English: call UseUtcAndEnglishDates first.
namespace EntriesAcrossMidnight {

inline void UseUtcAndEnglishDates()
{
    qputenv("TZ", "UTC");
    tzset();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

// Microseconds since the epoch of a time in December 2026, UTC.
inline TLogTime December(int Day, int Hour, int Minute, int Second, int Micro)
{
    return QDateTime(QDate(2026, 12, Day), QTime(Hour, Minute, Second), Qt::UTC).toMSecsSinceEpoch() * 1000 + Micro;
}

inline void Fill(TLogModel &Log)
{
    Log.AddReceivedEntry("127.0.0.1", "40000", "abc\r\n", TLogFacts{December(24, 23, 59, 59, 500123), 5, 1, 1});
    const qint64 Failed = Log.AddSentEntry("nowhere.invalid", "5", "x", December(24, 23, 59, 59, 900000));
    Log.SetSendMark(Failed, {TSendState::Failed, "Not sent: the name nowhere.invalid was not found"});
    const qint64 Pending = Log.AddSentEntry("127.0.0.1", "abc", "hello", December(25, 0, 0, 0, 250999));
    Log.SetSendMark(Pending, {TSendState::Pending, "Looking up the name", "\u2192 19800"});
    Log.AddNotice("The system dropped 1 datagram.\r\nsecond line", December(25, 0, 0, 1, 0));
    const qint64 Sent = Log.AddSentEntry("127.0.0.1", "abc", "sent", December(25, 0, 0, 2, 0));
    Log.SetSendMark(Sent, {TSendState::Sent, "Sent to 127.0.0.1 port 19800", "\u2192 19800"});
}

inline QString Shown(bool Times)
{
    const auto At = [Times](const char *Time) { return Times ? QString::fromLatin1(Time) + u' ' : QString(); };
    return (Times ? QStringLiteral("Thursday, December 24, 2026\n") : QString()) + At("23:59:59.500")
        + "FROM: 127.0.0.1:40000\nabc\n\n" + At("23:59:59.900")
        + "TO: nowhere.invalid:5 \u2717 not sent: the name nowhere.invalid was not found\nx\n"
        + (Times ? QStringLiteral("Friday, December 25, 2026\n") : QString()) + At("00:00:00.250")
        + "TO: 127.0.0.1:abc \u2192 19800 \u2026\nhello\n" + At("00:00:01.000")
        + "The system dropped 1 datagram.\nsecond line\n" + At("00:00:02.000")
        + "TO: 127.0.0.1:abc \u2192 19800\nsent\n";
}

} // namespace EntriesAcrossMidnight
