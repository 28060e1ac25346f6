#pragma once

#include <QByteArray>

#include <ctime>

// The separator between hours, minutes and seconds in a strftime-style time format
// such as the locale's T_FMT; a colon when the format gives none.
QByteArray TimeSeparatorOf(const char *TimeFormat);

// "yyyy-MM-dd HH:nn:ss" with Separator between the time fields.
QByteArray FormatDateTime(const std::tm &Time, const QByteArray &Separator);

// The current local time, formatted with the current locale's time separator.
QByteArray LocalDateTimeText();
