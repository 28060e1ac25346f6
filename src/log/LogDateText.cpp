// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogDateText.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <chrono>

namespace {

// Turns microsecond log times into fixed-width local or UTC text, written without a terminating
// null into the caller's buffer. LogTimeText and LogLocalDate make a new TLogLocalClock for each
// call, so they look up the time zone each time; a clock kept across calls reuses its stretch
// while times stay inside it.
constexpr qint64 MsPerDay = 24 * 60 * 60 * 1000;

qint64 FloorDiv(qint64 Value, qint64 By)
{
    const qint64 Quotient = Value / By;
    // Division truncates toward zero, so times before the epoch need a step down: -1 / 1000 gives
    // 0, corrected to -1. By must be positive.
    return Quotient * By > Value ? Quotient - 1 : Quotient;
}

void PutDigits(char *Text, qint64 Value, int Digits)
{
    // Fills from the right with leading zeros, so 7 in two digits is "07"; higher digits that do
    // not fit are lost.
    for (int I = Digits - 1; I >= 0; --I, Value /= 10) Text[I] = static_cast<char>('0' + Value % 10);
}

// "hh:mm:ss." and Digits of the fraction, for OfDay counted in Units a second since midnight.
void PutTimeOfDay(char *Text, qint64 OfDay, qint64 Units, int Digits)
{
    PutDigits(Text, OfDay / (3600 * Units), 2);
    Text[2] = ':';
    PutDigits(Text + 3, OfDay / (60 * Units) % 60, 2);
    Text[5] = ':';
    PutDigits(Text + 6, OfDay / Units % 60, 2);
    Text[8] = '.';
    PutDigits(Text + 9, OfDay % Units, Digits);
}

} // namespace

QString LogDateText(QDate Date)
{
    return QLocale().toString(Date, QLocale::LongFormat);
}

QString LogTimeText(TLogTime Time)
{
    char Text[TLogLocalClock::TimeSize];
    TLogLocalClock().Local(Time, Text);
    return QString::fromLatin1(Text, TLogLocalClock::TimeSize);
}

QDate LogLocalDate(TLogTime Time)
{
    char Text[TLogLocalClock::TimeSize];
    return TLogLocalClock().Local(Time, Text);
}

QDate TLogLocalClock::Local(TLogTime Time, char *Text)
{
    const qint64 Ms = FloorDiv(Time, 1000);
    // A new clock's stretch is empty (0 to 0), so its first call always looks the day up.
    if (Ms < FFrom || Ms >= FTo) {
        const QDateTime At = QDateTime::fromMSecsSinceEpoch(Ms);
        FDay = At.date();
        const QDateTime Start = FDay.startOfDay(), End = FDay.addDays(1).startOfDay();
        FFrom = Start.toMSecsSinceEpoch();
        FTo = End.toMSecsSinceEpoch();
        FTimeAtFrom = 0;
        // A day whose clock is turned keeps only the second: its time of day is not its offset.
        if (FTo - FFrom != MsPerDay || Start.offsetFromUtc() != End.addMSecs(-1).offsetFromUtc()) {
            FFrom = FloorDiv(Ms, 1000) * 1000;
            FTo = FFrom + 1000;
            // The time of day at the second's start: for 01:02:03.567 it is 3723567 - 567 =
            // 3723000.
            FTimeAtFrom = At.time().msecsSinceStartOfDay() - (Ms - FFrom);
        }
    }
    PutTimeOfDay(Text, FTimeAtFrom + (Ms - FFrom), 1000, 3);
    return FDay;
}

void LogUtcText(TLogTime Time, char *Text)
{
    using namespace std::chrono;
    const sys_time<microseconds> At{microseconds(Time)};
    // Rounds down, so the time of day stays non-negative before 1970 too.
    const sys_days Day = floor<days>(At);
    const year_month_day Date{Day};
    PutDigits(Text, std::clamp(int(Date.year()), 0, 9999), 4);
    Text[4] = '-';
    PutDigits(Text + 5, unsigned(Date.month()), 2);
    Text[7] = '-';
    PutDigits(Text + 8, unsigned(Date.day()), 2);
    Text[10] = 'T';
    PutTimeOfDay(Text + 11, (At - Day).count(), 1000000, 6);
    Text[26] = 'Z';
}
