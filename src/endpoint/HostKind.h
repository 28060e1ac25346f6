// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>

#include <cstdint>

struct in_addr;

// What a host text names, by the one rule that sends and ResolveAddress share.
enum class THostKind : std::uint8_t {
    Empty,   // no host given
    Invalid, // holds a zero byte: the socket layer reads C strings, so it would name another host
    Dotted,  // an IPv4 address in any form inet_aton takes ("127.1", "0x7f.0.0.1", text after a blank)
    Name,    // anything else: a name to look up
};

// Classifies Host; for a dotted one, stores its address in Dotted when that is not null.
THostKind ClassifyHost(const QByteArray &Host, in_addr *Dotted = nullptr);
