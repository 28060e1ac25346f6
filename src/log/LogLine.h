// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <limits>

// How a stored line's bytes are to be decoded.
enum class TLogEncoding : std::uint8_t { Utf8, Narrow };

// What a line is: an entry header ("TO: …", "FROM: …"), text of an entry, or a notice of the
// program's own. The view draws each kind in a style that received text cannot take.
enum class TLogKind : std::uint8_t { Header, Text, Notice };

// Microseconds since the epoch, UTC.
using TLogTime = qint64;
// A time that a line does not have.
inline constexpr TLogTime NoLogTime = std::numeric_limits<TLogTime>::min();

// What a line keeps beside its bytes: an entry's header and a notice keep when they came;
// the text line that follows a received entry's header keeps its datagram's size (before the
// cut at a zero byte) and its place in the datagram, line Part of Parts.
struct TLogFacts {
    TLogTime Time = NoLogTime;
    std::uint16_t Size = 0;
    std::uint16_t Part = 0; // from 1; 0: not a line of a datagram
    std::uint16_t Parts = 0;
    bool operator==(const TLogFacts &) const = default;
};

struct TLogLine {
    QByteArray Bytes;
    TLogEncoding Encoding = TLogEncoding::Utf8;
    TLogKind Kind = TLogKind::Text;
    TLogFacts Facts;
};
