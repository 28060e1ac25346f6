// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>

#include <cstdint>
#include <memory>

// The dotted address and decimal port texts of datagram sources, made once per source and then
// shared by every item that comes from it, so that a flood from many senders formats nothing
// per datagram. Holds up to MaxSources sources; past that it starts afresh.
class TSourceTexts {
public:
    struct TTexts {
        QByteArray IP;
        QByteArray Port;
    };
    static constexpr int MaxSources = 192;

    TSourceTexts();
    ~TSourceTexts();
    TSourceTexts(const TSourceTexts &) = delete;
    TSourceTexts &operator=(const TSourceTexts &) = delete;

    // Address and Port as they come in a socket address, in network order.
    const TTexts &Of(std::uint32_t Address, std::uint16_t Port);
    int Count() const { return FCount; }
    // How many times texts were made: once per new source.
    long long Made() const { return FMade; }

private:
    static constexpr int SlotBits = 8;
    static constexpr int Slots = 1 << SlotBits;
    static_assert(MaxSources * 4 <= Slots * 3, "open addressing needs room to find a free slot");

    struct TSlot {
        std::uint64_t Key = 0; // 0: free
        TTexts Text;
    };

    std::unique_ptr<TSlot[]> FSlots;
    int FCount = 0;
    int FLast = -1;
    long long FMade = 0;
};
