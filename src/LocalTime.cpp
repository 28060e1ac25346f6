/*
 * Writes the current local time with a fixed field order, taking only the separator between hours,
 * minutes and seconds from the locale's time format.
 */
#include "LocalTime.h"

#include <langinfo.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Conversions that print a field of the clock, after which the separator stands.
bool IsClockField(char C) { return C == 'H' || C == 'I' || C == 'k' || C == 'l' || C == 'M'; }

} // namespace

QByteArray TimeSeparatorOf(const char *TimeFormat)
{
    QByteArray Format = TimeFormat ? QByteArray(TimeFormat) : QByteArray();
    // The shorthands are spelled out first, so that the scan below finds the colon inside them.
    Format.replace("%T", "%H:%M:%S").replace("%R", "%H:%M");

    for (qsizetype I = 0; I + 2 < Format.size(); ++I) {
        if (Format[I] != '%') continue;
        qsizetype Conversion = I + 1;
        while (Conversion < Format.size() && (Format[Conversion] == 'O' || Format[Conversion] == 'E'))
            ++Conversion;
        if (Conversion >= Format.size() || !IsClockField(Format[Conversion])) {
            // Resuming after the conversion character keeps "%%H" from being read as a clock
            // field: the second percent sign is skipped too.
            I = Conversion;
            continue;
        }
        const qsizetype After = Conversion + 1;
        // With nothing, a space or another conversion right after the field, as in "%I %M", the
        // colon below is used.
        if (After >= Format.size() || Format[After] == '%' || Format[After] == ' ') break;
        // One character, which may take several bytes in the locale's encoding.
        std::mblen(nullptr, 0);
        const int Length = std::mblen(Format.constData() + After, Format.size() - After);
        // Bytes that are no valid character in the locale make mblen return -1; one byte is then
        // taken.
        return Format.mid(After, Length > 0 ? Length : 1);
    }
    return QByteArrayLiteral(":");
}

QByteArray FormatDateTime(const std::tm &Time, const QByteArray &Separator)
{
    char Text[64];
    // tm_year counts from 1900 and tm_mon from 0, so 126 and 0 print as 2026-01.
    std::snprintf(Text, sizeof Text, "%04d-%02d-%02d %02d%s%02d%s%02d", Time.tm_year + 1900, Time.tm_mon + 1,
        Time.tm_mday, Time.tm_hour, Separator.constData(), Time.tm_min, Separator.constData(), Time.tm_sec);
    return QByteArray(Text);
}

QByteArray LocalDateTimeText()
{
    const std::time_t Now = std::time(nullptr);
    std::tm Local{};
    localtime_r(&Now, &Local);
    return FormatDateTime(Local, TimeSeparatorOf(nl_langinfo(T_FMT)));
}
