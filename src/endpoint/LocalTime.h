// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>

#include <ctime>

// The time separator of a strftime-style time format such as the locale's T_FMT: the one
// punctuation character between the hour and the minute, read in the current LC_CTYPE; a colon
// when the format puts anything else there (a unit such as 時, a letter, a space, nothing).
// AmPmFormat stands in for %r.
QByteArray TimeSeparatorOf(const char *TimeFormat, const char *AmPmFormat = "%I:%M:%S %p");

// The time separator of the current locale (LC_TIME's formats, LC_CTYPE's characters).
QByteArray LocaleTimeSeparator();

// "yyyy-MM-dd HH:nn:ss" with Separator between the time fields.
QByteArray FormatDateTime(const std::tm &Time, const QByteArray &Separator);

// The current local time, formatted with the current locale's time separator.
QByteArray LocalDateTimeText();
