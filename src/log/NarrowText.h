// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>
#include <QString>

#include <iconv.h>

// Converts between Unicode and the narrow character set in which the window's texts travel
// as bytes (the locale's, read when the program starts).
class TNarrowText {
public:
    explicit TNarrowText(const QByteArray &Charset);
    ~TNarrowText();
    TNarrowText(const TNarrowText &) = delete;
    TNarrowText &operator=(const TNarrowText &) = delete;

    // The character set of the process's locale from the environment; call before Qt starts.
    static QByteArray LocaleCharset();

    const QByteArray &Charset() const { return FCharset; }
    // Whether bytes below 0x80 read as ASCII in this set, alone and in any run.
    bool AsciiAsAscii() const { return FAsciiAsAscii; }
    // Every byte that does not decode becomes one U+FFFD; nothing is dropped or reordered.
    QString Decode(QByteArrayView Bytes) const;
    // Characters that the set cannot hold become '?'.
    QByteArray Encode(const QString &Text) const;

private:
    QByteArray FCharset;
    iconv_t FToUtf8 = reinterpret_cast<iconv_t>(-1);
    iconv_t FFromUtf8 = reinterpret_cast<iconv_t>(-1);
    // Bytes below 0x80 are ASCII in this set, alone and in any run (see SpellsAsciiAsAscii).
    bool FAsciiAsAscii = true;
};
