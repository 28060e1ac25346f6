// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include "LogLine.h"

#include <QByteArray>
#include <QByteArrayView>

#include <algorithm>
#include <cstdint>
#include <memory>

// A run of consecutive log lines: their bytes end to end from the start of one mapping of
// memory, and where each one ends, from its end backwards. A block is filled on the GUI
// thread, then sealed and never changed again, so that the store's worker, a saver and the
// GUI thread can all read it at once. Its memory is mapped for it alone and unmapped with it,
// so a block let go of is memory given back to the system at once, and it is left out of core
// dumps. A block read back (Deserialized) is the exception: its mapping is wiped and kept for
// the next block read back on the same thread, at most two such mappings a thread, so that
// threads reading the log's file side by side do not queue for the system's map lock.
class TLogBlock {
    // A line's facts take six bytes: for a header or a notice its time, as a 48-bit offset
    // from the block's first time (0: none); for a text line its part, and its datagram's size
    // and parts.
    struct TEntry {
        std::uint32_t End;
        TLogEncoding How;
        TLogKind Kind;
        std::uint16_t FactsHigh;
        std::uint32_t FactsLow;
    };

public:
    // Room for Capacity bytes of lines and their entries, rounded up to whole pages.
    explicit TLogBlock(std::size_t Capacity);
    ~TLogBlock();
    TLogBlock(const TLogBlock &) = delete;
    TLogBlock &operator=(const TLogBlock &) = delete;

    bool Fits(std::uint32_t Length) const
    {
        return FCapacity - FUsed - FCount * sizeof(TEntry) >= std::size_t(Length) + sizeof(TEntry);
    }
    // Adds a line of Length bytes and returns where its bytes go; Fits(Length) must hold.
    char *Add(std::uint32_t Length, TLogEncoding How, TLogKind Kind, const TLogFacts &Facts = {})
    {
        char *Where = FData + FUsed;
        FUsed += Length;
        ++FCount;
        TEntry &Added = EntryAt(FCount - 1);
        Added = TEntry{FUsed, How, Kind, 0, 0};
        if (Kind == TLogKind::Text) {
            Added.FactsHigh = Facts.Part;
            Added.FactsLow = Facts.Size | std::uint32_t(Facts.Parts) << 16;
        } else if (Facts.Time != NoLogTime) {
            SetOffset(Added, Facts.Time);
        }
        return Where;
    }

    std::size_t Count() const { return FCount; }
    QByteArrayView Bytes(std::size_t Index) const
    {
        const std::uint32_t Start = Index ? EntryAt(Index - 1).End : 0;
        return QByteArrayView(FData + Start, EntryAt(Index).End - Start);
    }
    TLogEncoding Encoding(std::size_t Index) const { return EntryAt(Index).How; }
    TLogKind Kind(std::size_t Index) const { return EntryAt(Index).Kind; }
    TLogFacts Facts(std::size_t Index) const
    {
        const TEntry &Kept = EntryAt(Index);
        TLogFacts Facts;
        if (Kept.Kind == TLogKind::Text) {
            Facts.Part = Kept.FactsHigh;
            Facts.Size = static_cast<std::uint16_t>(Kept.FactsLow);
            Facts.Parts = static_cast<std::uint16_t>(Kept.FactsLow >> 16);
        } else if (const std::uint64_t Offset = OffsetOf(Kept)) {
            Facts.Time = FBaseTime + static_cast<TLogTime>(Offset) - OffsetZero;
        }
        return Facts;
    }
    TLogLine Line(std::size_t Index) const
    {
        return TLogLine{Bytes(Index).toByteArray(), Encoding(Index), Kind(Index), Facts(Index)};
    }

    // Bytes of memory that the block holds.
    std::size_t MemoryBytes() const { return FCapacity; }
    // Bytes that a block needs for Lines lines of Bytes bytes in all.
    static std::size_t Needed(std::size_t Lines, std::size_t Bytes) { return Bytes + Lines * sizeof(TEntry); }
    // A copy of the first Lines lines, holding no more memory than they need.
    std::unique_ptr<TLogBlock> Head(std::size_t Lines) const;

    // The block as one run of bytes, and back: the form in which it is compressed and stored.
    QByteArray Serialized() const;
    static std::unique_ptr<TLogBlock> Deserialized(QByteArrayView Raw);

private:
    struct TRecycled {};
    // A block in a mapping of Capacity bytes from this thread's kept ones, or a new one.
    TLogBlock(std::size_t Capacity, TRecycled);

    // Times are kept as offsets from the block's first one, OffsetZero standing for none:
    // some four years either way, past which a time is clamped.
    static constexpr std::uint64_t OffsetZero = std::uint64_t(1) << 47;
    static std::uint64_t OffsetOf(const TEntry &Kept) { return std::uint64_t(Kept.FactsHigh) << 32 | Kept.FactsLow; }
    void SetOffset(TEntry &Kept, TLogTime Time)
    {
        if (FBaseTime == NoLogTime) FBaseTime = Time;
        constexpr TLogTime Farthest = TLogTime(OffsetZero) - 1;
        const TLogTime Offset = std::clamp(Time - FBaseTime, -Farthest, Farthest);
        const std::uint64_t Kept48 = static_cast<std::uint64_t>(Offset + TLogTime(OffsetZero));
        Kept.FactsHigh = static_cast<std::uint16_t>(Kept48 >> 32);
        Kept.FactsLow = static_cast<std::uint32_t>(Kept48);
    }

    TEntry &EntryAt(std::size_t Index)
    {
        return reinterpret_cast<TEntry *>(FData + FCapacity)[-1 - std::ptrdiff_t(Index)];
    }
    const TEntry &EntryAt(std::size_t Index) const
    {
        return reinterpret_cast<const TEntry *>(FData + FCapacity)[-1 - std::ptrdiff_t(Index)];
    }

    char *FData = nullptr;
    std::size_t FCapacity = 0;
    std::uint32_t FUsed = 0;
    std::size_t FCount = 0;
    TLogTime FBaseTime = NoLogTime;
    bool FRecycled = false;
};
