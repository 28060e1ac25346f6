// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogDateText.h"

#include <QDateTime>
#include <QLocale>

namespace {

constexpr qint64 MsPerDay = 24 * 60 * 60 * 1000;

qint64 FloorDiv(qint64 Value, qint64 By)
{
    const qint64 Quotient = Value / By;
    return Quotient * By > Value ? Quotient - 1 : Quotient;
}

void PutDigits(char *Text, qint64 Value, int Digits)
{
    for (int I = Digits - 1; I >= 0; --I, Value /= 10) Text[I] = static_cast<char>('0' + Value % 10);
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
            FTimeAtFrom = At.time().msecsSinceStartOfDay() - (Ms - FFrom);
        }
    }
    const qint64 OfDay = FTimeAtFrom + (Ms - FFrom);
    PutDigits(Text, OfDay / 3600000, 2);
    Text[2] = ':';
    PutDigits(Text + 3, OfDay / 60000 % 60, 2);
    Text[5] = ':';
    PutDigits(Text + 6, OfDay / 1000 % 60, 2);
    Text[8] = '.';
    PutDigits(Text + 9, OfDay % 1000, 3);
    return FDay;
}
