// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "IntegerText.h"

namespace {

// Parses a whole byte string as a signed 32-bit integer, decimal or hexadecimal. The entry
// function skips spaces, takes a sign and lets the prefix test choose the base; the reader for
// that base then takes everything that is left and refuses any byte that is not a digit. Both
// readers return unsigned magnitudes, and the sign is applied last.
int HexDigitValue(char C)
{
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return -1;
}

// DigitsFrom is set only on true. A zero without an x after it is no prefix, so "012" is read as
// decimal 12.
bool IsHexPrefixAt(const QByteArray &Text, qsizetype At, qsizetype &DigitsFrom)
{
    const qsizetype Left = Text.size() - At;
    if (Left >= 1 && (Text[At] == '$' || Text[At] == 'x' || Text[At] == 'X')) {
        DigitsFrom = At + 1;
        return true;
    }
    if (Left >= 2 && Text[At] == '0' && (Text[At + 1] == 'x' || Text[At + 1] == 'X')) {
        DigitsFrom = At + 2;
        return true;
    }
    return false;
}

std::optional<std::uint32_t> HexMagnitude(const QByteArray &Text, qsizetype From)
{
    if (From >= Text.size()) return std::nullopt;
    std::uint32_t Value = 0;
    int Significant = 0;
    for (qsizetype I = From; I < Text.size(); ++I) {
        const int Digit = HexDigitValue(Text[I]);
        if (Digit < 0) return std::nullopt;
        // Leading zeros are not counted, so "$00000000FF" still gives 255; a ninth significant
        // digit would push the first one out of the 32 bits.
        if (Significant > 0 || Digit != 0) ++Significant;
        if (Significant > 8) return std::nullopt;
        Value = Value << 4 | static_cast<std::uint32_t>(Digit);
    }
    return Value;
}

// Magnitudes up to 2^31 fit; the caller decides by sign whether that last one is allowed.
std::optional<std::uint32_t> DecimalMagnitude(const QByteArray &Text, qsizetype From)
{
    if (From >= Text.size()) return std::nullopt;
    constexpr std::uint32_t Limit = 2147483648u;
    std::uint32_t Value = 0;
    for (qsizetype I = From; I < Text.size(); ++I) {
        const char C = Text[I];
        if (C < '0' || C > '9') return std::nullopt;
        const std::uint32_t Digit = static_cast<std::uint32_t>(C - '0');
        // Tested before multiplying, so that the product cannot wrap. At 214748364 a digit 8
        // passes, since (2147483648 - 8) / 10 is 214748364, but for a digit 9 the quotient is
        // 214748363 and the text is refused.
        if (Value > (Limit - Digit) / 10) return std::nullopt;
        Value = Value * 10 + Digit;
    }
    return Value;
}

} // namespace

std::optional<std::int32_t> IntegerFromText(const QByteArray &Text)
{
    qsizetype At = 0;
    while (At < Text.size() && Text[At] == ' ') ++At;

    bool Negative = false;
    if (At < Text.size() && (Text[At] == '+' || Text[At] == '-')) {
        Negative = Text[At] == '-';
        ++At;
    }

    std::uint32_t Magnitude = 0;
    qsizetype DigitsFrom = 0;
    if (IsHexPrefixAt(Text, At, DigitsFrom)) {
        const auto Hex = HexMagnitude(Text, DigitsFrom);
        if (!Hex) return std::nullopt;
        Magnitude = *Hex;
    } else {
        const auto Decimal = DecimalMagnitude(Text, At);
        // The magnitude 2147483648 is valid only after a minus sign, where it gives the lowest
        // 32-bit value.
        if (!Decimal || (!Negative && *Decimal > 2147483647u)) return std::nullopt;
        Magnitude = *Decimal;
    }
    // Unsigned negation gives the two's-complement form for both bases.
    const std::uint32_t Bits = Negative ? 0u - Magnitude : Magnitude;
    // The bits are reinterpreted, so "$FFFFFFFF" gives -1 and "-$FFFFFFFF" gives 1.
    return static_cast<std::int32_t>(Bits);
}
