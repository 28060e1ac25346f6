// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "NarrowText.h"

#include <langinfo.h>

#include <algorithm>
#include <cerrno>
#include <clocale>

namespace {

const iconv_t NoConverter = reinterpret_cast<iconv_t>(-1);

// Length of the UTF-8 sequence that Lead starts (1 for a byte that starts none).
int Utf8SequenceLength(unsigned char Lead)
{
    if (Lead >= 0xF0) return 4;
    if (Lead >= 0xE0) return 3;
    if (Lead >= 0xC0) return 2;
    return 1;
}

// Runs Converter over In; on a sequence it cannot convert, appends Replacement and skips
// SkipLength(byte) bytes.
template <typename Skip>
QByteArray Convert(iconv_t Converter, QByteArrayView In, const QByteArray &Replacement, Skip SkipLength)
{
    QByteArray Out;
    Out.reserve(In.size() * 2 + 16);
    ::iconv(Converter, nullptr, nullptr, nullptr, nullptr);
    char *Input = const_cast<char *>(In.constData());
    size_t InputLeft = static_cast<size_t>(In.size());
    char Chunk[1024];
    while (InputLeft > 0) {
        char *Output = Chunk;
        size_t OutputLeft = sizeof Chunk;
        const size_t Result = ::iconv(Converter, &Input, &InputLeft, &Output, &OutputLeft);
        const int Error = errno;
        Out.append(Chunk, static_cast<qsizetype>(Output - Chunk));
        if (Result != static_cast<size_t>(-1) || Error == E2BIG) continue;
        // EILSEQ or EINVAL (cut short at the end): show it and go on after it.
        Out.append(Replacement);
        const size_t Step = std::min<size_t>(
            InputLeft, static_cast<size_t>(SkipLength(static_cast<unsigned char>(*Input))));
        Input += Step;
        InputLeft -= Step;
        ::iconv(Converter, nullptr, nullptr, nullptr, nullptr);
    }
    char *Output = Chunk;
    size_t OutputLeft = sizeof Chunk;
    ::iconv(Converter, nullptr, nullptr, &Output, &OutputLeft);
    Out.append(Chunk, static_cast<qsizetype>(Output - Chunk));
    return Out;
}

const QByteArray ReplacementUtf8 = QByteArrayLiteral("\xEF\xBF\xBD");

QByteArray DecodeToUtf8(iconv_t Converter, QByteArrayView Bytes)
{
    return Convert(Converter, Bytes, ReplacementUtf8, [](unsigned char) { return 1; });
}

// Whether every byte below 0x80 decodes on its own to the character of the same number, so that
// a line of such bytes decodes as its Latin-1 reading. Not so where 0x5C is the yen sign
// (SHIFT_JIS), nor in the sets with shift sequences (ISO-2022-JP, UTF-7), whose shift byte alone
// is cut short.
bool SpellsAsciiAsAscii(iconv_t Converter)
{
    for (int Code = 0; Code < 0x80; ++Code) {
        const char Byte = static_cast<char>(Code);
        if (DecodeToUtf8(Converter, QByteArrayView(&Byte, 1)) != QByteArrayView(&Byte, 1)) return false;
    }
    return true;
}

} // namespace

TNarrowText::TNarrowText(const QByteArray &Charset)
    : FCharset(Charset)
    , FToUtf8(::iconv_open("UTF-8", Charset.constData()))
    , FFromUtf8(::iconv_open(Charset.constData(), "UTF-8"))
    , FAsciiAsAscii(FToUtf8 == NoConverter || SpellsAsciiAsAscii(FToUtf8))
{
}

TNarrowText::~TNarrowText()
{
    if (FFromUtf8 != NoConverter) ::iconv_close(FFromUtf8);
    if (FToUtf8 != NoConverter) ::iconv_close(FToUtf8);
}

QByteArray TNarrowText::LocaleCharset()
{
    std::setlocale(LC_ALL, "");
    return QByteArray(::nl_langinfo(CODESET));
}

QString TNarrowText::Decode(QByteArrayView Bytes) const
{
    if (FToUtf8 == NoConverter) return QString::fromUtf8(Bytes);
    // The same characters as the converter gives, only sooner.
    if (FAsciiAsAscii
        && std::all_of(Bytes.begin(), Bytes.end(), [](char C) { return static_cast<unsigned char>(C) < 0x80; }))
        return QString::fromLatin1(Bytes);
    return QString::fromUtf8(DecodeToUtf8(FToUtf8, Bytes));
}

QByteArray TNarrowText::Encode(const QString &Text) const
{
    if (FFromUtf8 == NoConverter) return Text.toUtf8();
    return Convert(FFromUtf8, Text.toUtf8(), QByteArrayLiteral("?"), Utf8SequenceLength);
}
