// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// How a stored line's bytes are to be decoded.
enum class TLogEncoding : std::uint8_t { Utf8, Narrow };

// What a line is: an entry header ("TO: …", "FROM: …"), text of an entry, or a notice of the
// program's own. The view draws each kind in a style that received text cannot take.
enum class TLogKind : std::uint8_t { Header, Text, Notice };

struct TLogLine {
    QByteArray Bytes;
    TLogEncoding Encoding = TLogEncoding::Utf8;
    TLogKind Kind = TLogKind::Text;
};
