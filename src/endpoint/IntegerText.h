// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>

#include <cstdint>
#include <optional>

// Reads Text as a 32-bit signed integer: leading spaces, an optional sign, then decimal
// digits within range or "$", "x", "X", "0x", "0X" and one to eight significant hex
// digits; nothing after. Hex values wrap to their two's-complement form.
std::optional<std::int32_t> IntegerFromText(const QByteArray &Text);
