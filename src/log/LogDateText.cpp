// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogDateText.h"

#include <QDateTime>
#include <QLocale>

QString LogTimeText(TLogTime Time)
{
    return QDateTime::fromMSecsSinceEpoch(Time / 1000).toString(QStringLiteral("hh:mm:ss.zzz"));
}

QDate LogLocalDate(TLogTime Time)
{
    return QDateTime::fromMSecsSinceEpoch(Time / 1000).date();
}

QString LogDateText(QDate Date)
{
    return QLocale().toString(Date, QLocale::LongFormat);
}
