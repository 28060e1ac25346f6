// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

// The port-text parser against a model of the accepted forms written as a pattern.
#include "IntegerText.h"

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

namespace {

// Leading spaces, one optional sign, then decimal digits or a prefixed hexadecimal number; no
// value stands for refused text.
std::optional<std::int32_t> Model(const std::string &Text)
{
    static const std::regex Form("^ *([+-]?)(?:([0-9]+)|(?:\\$|x|X|0x|0X)([0-9a-fA-F]+))$");
    std::smatch Match;
    if (Text.find('\0') != std::string::npos || !std::regex_match(Text, Match, Form)) return std::nullopt;
    const bool Negative = Match[1] == "-";
    if (Match[2].matched) {
        const std::string Digits = Match[2].str();
        // For digits that are all zeros the search finds nothing, so First becomes the size and
        // the "0" put in front below is all that gets parsed.
        const std::size_t First = std::min(Digits.find_first_not_of('0'), Digits.size());
        // At most ten significant digits reach stoll, so it cannot throw for overflow; the 32-bit
        // range is tested afterwards.
        if (Digits.size() - First > 10) return std::nullopt;
        const long long Value = std::stoll("0" + Digits.substr(First)) * (Negative ? -1 : 1);
        if (Value < INT32_MIN || Value > INT32_MAX) return std::nullopt;
        return static_cast<std::int32_t>(Value);
    }
    const std::string Digits = Match[3].str();
    const std::size_t First = std::min(Digits.find_first_not_of('0'), Digits.size());
    if (Digits.size() - First > 8) return std::nullopt;
    const unsigned long Magnitude = std::stoul("0" + Digits.substr(First), nullptr, 16);
    // Hexadecimal is taken as a 32-bit pattern, not range-checked: "$FFFFFFFF" gives -1, and
    // "-$FFFFFFFF" wraps to 1.
    const std::uint32_t Bits = static_cast<std::uint32_t>(Negative ? 0ul - Magnitude : Magnitude);
    return static_cast<std::int32_t>(Bits);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    const std::string Text(reinterpret_cast<const char *>(Data), Size);
    const auto Parsed = IntegerFromText(QByteArray(Text.data(), static_cast<qsizetype>(Text.size())));
    // Equal means both refused the text or both gave the same number.
    if (Parsed != Model(Text)) {
        std::fprintf(stderr, "parser and model differ on \"%s\"\n", Text.c_str());
        std::abort();
    }
    return 0;
}
