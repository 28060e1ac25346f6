// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include "LogModel.h"

#include <QByteArrayView>
#include <QString>

#include <optional>

// Bytes as rows of a hex dump, each ended by "\n": an 8-digit hex offset from 0, two spaces,
// up to 16 bytes in lower-case hex (a space between them and one more after the eighth,
// padded out on a short last row), two spaces, and the same bytes as ASCII (0x20 to 0x7E, any
// other byte as '.'). No bytes, no rows.
QString HexDump(QByteArrayView Bytes);

// The entries that Range touches, as their bytes are kept: each entry's header as shown, then
// the hex dump of its text lines' bytes joined by CR LF as they were on the wire, the first and
// last lines cut at Range's columns; a notice as its text. Shown: only these lines are taken
// (those a filter shows). Nothing when the dump would be longer than Limit characters.
std::optional<QString> SelectionHexDump(
    const TLogModel &Log, const TLogRange &Range, qint64 Limit, const std::optional<TLogLineSet> &Shown = std::nullopt);
