// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "SourceTexts.h"

#include <arpa/inet.h>

namespace {

// Writes Value in decimal at Out; returns the end.
char *Decimal(char *Out, unsigned Value)
{
    char Digits[5];
    int Count = 0;
    do {
        Digits[Count++] = static_cast<char>('0' + Value % 10);
        Value /= 10;
    } while (Value != 0);
    while (Count > 0) *Out++ = Digits[--Count];
    return Out;
}

} // namespace

TSourceTexts::TSourceTexts() = default;
TSourceTexts::~TSourceTexts() = default;

const TSourceTexts::TTexts &TSourceTexts::Of(std::uint32_t Address, std::uint16_t Port)
{
    // The flag bit keeps every real key apart from a free slot's 0.
    const std::uint64_t Key = (std::uint64_t{1} << 48) | (std::uint64_t{Address} << 16) | Port;
    // Datagrams come in runs from one sender: the last hit is tried first.
    if (FLast >= 0 && FSlots[FLast].Key == Key) return FSlots[FLast].Text;

    if (!FSlots || FCount == MaxSources) {
        FSlots = std::make_unique<TSlot[]>(Slots);
        FCount = 0;
    }
    auto At = static_cast<int>((Key * 0x9E3779B97F4A7C15ull) >> (64 - SlotBits));
    while (FSlots[At].Key != 0 && FSlots[At].Key != Key) At = (At + 1) & (Slots - 1);
    TSlot &Found = FSlots[At];
    if (Found.Key == 0) {
        const std::uint32_t Host = ntohl(Address);
        char Dotted[16];
        char *End = Dotted;
        for (int Shift = 24; Shift >= 0; Shift -= 8) {
            End = Decimal(End, (Host >> Shift) & 0xFFu);
            if (Shift) *End++ = '.';
        }
        char PortDigits[5];
        Found.Key = Key;
        Found.Text = {
            QByteArray(Dotted, End - Dotted), QByteArray(PortDigits, Decimal(PortDigits, ntohs(Port)) - PortDigits)};
        ++FCount;
        ++FMade;
    }
    FLast = At;
    return Found.Text;
}
