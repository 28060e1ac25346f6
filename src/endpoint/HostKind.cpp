// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "HostKind.h"

#include <arpa/inet.h>
#include <netinet/in.h>

// Sorts a host text into one of four kinds; the zero-byte test must precede inet_aton, which would
// judge only the part before that byte.
THostKind ClassifyHost(const QByteArray &Host, in_addr *Dotted)
{
    if (Host.isEmpty()) return THostKind::Empty;
    if (Host.contains('\0')) return THostKind::Invalid;
    in_addr Address{};
    if (::inet_aton(Host.constData(), &Address) == 0) return THostKind::Name;
    if (Dotted) *Dotted = Address;
    return THostKind::Dotted;
}
