// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LocalTime.h"

#include <langinfo.h>

#include <cstdio>
#include <cwchar>
#include <cwctype>

namespace {

// A conversion: its letter, and where the text after it starts.
struct TConversion {
    // Stays zero when the format ends before a letter, which matches neither an hour nor a minute.
    char Letter = 0;
    qsizetype End = 0;
};

// The conversion that starts at Format[At] == '%', past glibc's flags, width and E/O modifiers.
TConversion ConversionAt(const QByteArray &Format, qsizetype At)
{
    qsizetype I = At + 1;
    while (I < Format.size() && QByteArrayView("_-0^#").contains(Format[I])) ++I;
    while (I < Format.size() && Format[I] >= '0' && Format[I] <= '9') ++I;
    while (I < Format.size() && (Format[I] == 'E' || Format[I] == 'O')) ++I;
    if (I >= Format.size()) return {0, I};
    return {Format[I], I + 1};
}

bool IsHour(char Letter)
{
    return Letter == 'H' || Letter == 'I' || Letter == 'k' || Letter == 'l';
}

// Text holds exactly one character, and the current LC_CTYPE calls it punctuation.
bool IsOnePunctuation(const QByteArray &Text)
{
    std::mbstate_t State{};
    wchar_t Character = 0;
    // An invalid or incomplete sequence gives a huge length and a zero character gives 0, so
    // comparing with the full size refuses these as well as text of more than one character.
    const std::size_t Length = std::mbrtowc(&Character, Text.constData(), Text.size(), &State);
    return !Text.isEmpty() && Length == static_cast<std::size_t>(Text.size())
        && std::iswpunct(static_cast<wint_t>(Character));
}

} // namespace

QByteArray TimeSeparatorOf(const char *TimeFormat, const char *AmPmFormat)
{
    QByteArray Format = TimeFormat ? QByteArray(TimeFormat) : QByteArray();
    // The loop below sees only hours and minutes that stand as conversions of their own, so the
    // combined ones are spelled out first. %r comes before the others because its replacement may
    // itself hold %T or %R.
    Format.replace("%r", AmPmFormat ? AmPmFormat : "").replace("%T", "%H:%M:%S").replace("%R", "%H:%M");

    for (qsizetype I = 0; I < Format.size(); ++I) {
        if (Format[I] != '%') continue;
        const TConversion Conversion = ConversionAt(Format, I);
        // The loop's own increment then lands just after the conversion. This keeps "%%H" from
        // being taken for an hour: the two percent signs are one conversion and the H is plain
        // text.
        I = Conversion.End - 1;
        if (!IsHour(Conversion.Letter)) continue;
        // In "%H.%M.%S" the hour ends at index 2 and the next percent sign is at 3, so the text
        // between them is ".".
        const qsizetype Next = Format.indexOf('%', Conversion.End);
        // The first hour conversion settles the matter: if no minute follows it directly, the
        // colon is used.
        if (Next < 0 || ConversionAt(Format, Next).Letter != 'M') break;
        const QByteArray Between = Format.mid(Conversion.End, Next - Conversion.End);
        if (IsOnePunctuation(Between)) return Between;
        break;
    }
    return QByteArrayLiteral(":");
}

QByteArray LocaleTimeSeparator()
{
    return TimeSeparatorOf(nl_langinfo(T_FMT), nl_langinfo(T_FMT_AMPM));
}

QByteArray FormatDateTime(const std::tm &Time, const QByteArray &Separator)
{
    char Text[64];
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as "2024-01". The size limit
    // cuts an overlong separator instead of writing past Text.
    std::snprintf(Text, sizeof Text, "%04d-%02d-%02d %02d%s%02d%s%02d", Time.tm_year + 1900, Time.tm_mon + 1,
        Time.tm_mday, Time.tm_hour, Separator.constData(), Time.tm_min, Separator.constData(), Time.tm_sec);
    return QByteArray(Text);
}

QByteArray LocalDateTimeText()
{
    const std::time_t Now = std::time(nullptr);
    std::tm Local{};
    localtime_r(&Now, &Local);
    return FormatDateTime(Local, LocaleTimeSeparator());
}
