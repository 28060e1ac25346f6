// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogBlock.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

std::size_t PageBytes()
{
    static const std::size_t Page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return Page;
}

char *MapPrivate(std::size_t Bytes)
{
    void *Mapped = mmap(nullptr, Bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (Mapped == MAP_FAILED) throw std::bad_alloc();
    // Received text has no place in a core dump.
    madvise(Mapped, Bytes, MADV_DONTDUMP);
    return static_cast<char *>(Mapped);
}

// The mappings of blocks read back on this thread, kept wiped for the next ones. Trivially
// destructible, so that a block let go of while the thread ends can still ask for it.
struct TKeptMappings {
    static constexpr std::size_t Most = 2;
    // A block of one very long line is rare: its mapping is not kept.
    static constexpr std::size_t LargestBytes = std::size_t(1) << 20;
    struct TMapping {
        char *Data;
        std::size_t Bytes;
    };
    TMapping Kept[Most];
    std::size_t Count;
    bool Watched; // the thread's end gives them back
    bool Ended;
};

thread_local TKeptMappings Kept{};

// Gives this thread's kept mappings back to the system when the thread ends.
struct TKeptMappingsEnd {
    ~TKeptMappingsEnd()
    {
        while (Kept.Count) {
            --Kept.Count;
            munmap(Kept.Kept[Kept.Count].Data, Kept.Kept[Kept.Count].Bytes);
        }
        Kept.Ended = true;
    }
};

// Read-back blocks that may be kept come in sizes of whole powers of two, so that one block's
// mapping fits the next: with the store's usual blocks, all of them one size. Larger ones are
// never kept, and take whole pages only.
std::size_t RecycledBytes(std::size_t Capacity)
{
    const std::size_t Page = PageBytes();
    if (Capacity > TKeptMappings::LargestBytes) return (Capacity + Page - 1) / Page * Page;
    std::size_t Bytes = Page;
    while (Bytes < Capacity) Bytes *= 2;
    return Bytes;
}

char *TakeMapping(std::size_t Bytes)
{
    for (std::size_t I = Kept.Count; I-- > 0;) {
        if (Kept.Kept[I].Bytes != Bytes) continue;
        char *Data = Kept.Kept[I].Data;
        Kept.Kept[I] = Kept.Kept[--Kept.Count];
        return Data;
    }
    return MapPrivate(Bytes);
}

// Keeps a mapping, all of it zeros, for the next block; the oldest one kept goes if need be.
void KeepMapping(char *Data, std::size_t Bytes)
{
    if (Kept.Ended || Bytes > TKeptMappings::LargestBytes) {
        munmap(Data, Bytes);
        return;
    }
    if (!Kept.Watched) {
        static thread_local TKeptMappingsEnd End;
        (void)End;
        Kept.Watched = true;
    }
    if (Kept.Count == TKeptMappings::Most) {
        munmap(Kept.Kept[0].Data, Kept.Kept[0].Bytes);
        std::copy(Kept.Kept + 1, Kept.Kept + Kept.Count, Kept.Kept);
        --Kept.Count;
    }
    Kept.Kept[Kept.Count++] = TKeptMappings::TMapping{Data, Bytes};
}

// Serialized form, all numbers little-endian: the line count (4 bytes) and the block's first
// time (8), then column by column each line's end (4 bytes), its encoding and kind (1) and its
// facts (6), then the bytes; the kind's byte says whether a
// header or notice has a time. Columns, and each time as the step from the one before, leave the
// compressor runs of alike bytes.
constexpr std::size_t HeadBytes = 12;
constexpr std::size_t EntryBytes = 11;

template <int Bytes, typename T>
void Put(char *&To, T Value)
{
    for (int I = 0; I < Bytes; ++I) To[I] = static_cast<char>(static_cast<std::uint64_t>(Value) >> (8 * I));
    To += Bytes;
}

template <int Bytes>
std::uint64_t Get(const char *&From)
{
    std::uint64_t Value = 0;
    for (int I = 0; I < Bytes; ++I) Value |= std::uint64_t(static_cast<unsigned char>(From[I])) << (8 * I);
    From += Bytes;
    return Value;
}

} // namespace

TLogBlock::TLogBlock(std::size_t Capacity)
{
    const std::size_t Page = PageBytes();
    FCapacity = (std::max<std::size_t>(Capacity, 1) + Page - 1) / Page * Page;
    FData = MapPrivate(FCapacity);
}

TLogBlock::TLogBlock(std::size_t Capacity, TRecycled)
    : FCapacity(RecycledBytes(Capacity))
    , FRecycled(true)
{
    FData = TakeMapping(FCapacity);
}

TLogBlock::~TLogBlock()
{
    if (!FRecycled) {
        munmap(FData, FCapacity);
        return;
    }
    // Nothing of the lines stays readable in a kept mapping; the rest of it was never written.
    explicit_bzero(FData, FUsed);
    explicit_bzero(FData + FCapacity - FCount * sizeof(TEntry), FCount * sizeof(TEntry));
    KeepMapping(FData, FCapacity);
}

std::unique_ptr<TLogBlock> TLogBlock::Head(std::size_t Lines) const
{
    const std::uint32_t Used = Lines ? EntryAt(Lines - 1).End : 0;
    auto Copy = std::make_unique<TLogBlock>(Needed(Lines, Used));
    if (Used) std::memcpy(Copy->FData, FData, Used);
    Copy->FUsed = Used;
    Copy->FCount = Lines;
    Copy->FBaseTime = FBaseTime;
    for (std::size_t I = 0; I < Lines; ++I) Copy->EntryAt(I) = EntryAt(I);
    return Copy;
}

QByteArray TLogBlock::Serialized() const
{
    QByteArray Raw(static_cast<qsizetype>(HeadBytes + FCount * EntryBytes + FUsed), Qt::Uninitialized);
    char *To = Raw.data();
    Put<4>(To, FCount);
    Put<8>(To, FBaseTime);
    for (std::size_t I = 0; I < FCount; ++I) Put<4>(To, EntryAt(I).End);
    for (std::size_t I = 0; I < FCount; ++I) {
        const TEntry &E = EntryAt(I);
        const bool Timed = E.Kind != TLogKind::Text && OffsetOf(E);
        Put<1>(To, static_cast<unsigned>(E.How) | static_cast<unsigned>(E.Kind) << 1 | unsigned(Timed) << 3);
    }
    std::uint64_t LastOffset = 0;
    for (std::size_t I = 0; I < FCount; ++I) {
        const TEntry &E = EntryAt(I);
        if (E.Kind == TLogKind::Text) {
            Put<2>(To, E.FactsHigh);
            Put<4>(To, E.FactsLow);
            continue;
        }
        const std::uint64_t Offset = OffsetOf(E);
        Put<6>(To, Offset ? Offset - LastOffset : 0);
        if (Offset) LastOffset = Offset;
    }
    if (FUsed) std::memcpy(To, FData, FUsed);
    return Raw;
}

std::unique_ptr<TLogBlock> TLogBlock::Deserialized(QByteArrayView Raw)
{
    if (static_cast<std::size_t>(Raw.size()) < HeadBytes) return nullptr;
    const char *From = Raw.data();
    const std::size_t Lines = Get<4>(From);
    if ((static_cast<std::size_t>(Raw.size()) - HeadBytes) / EntryBytes < Lines) return nullptr;
    const std::size_t DataBytes = static_cast<std::size_t>(Raw.size()) - HeadBytes - Lines * EntryBytes;
    if (DataBytes > std::numeric_limits<std::uint32_t>::max()) return nullptr;
    std::unique_ptr<TLogBlock> Block(new TLogBlock(Needed(Lines, DataBytes), TRecycled{}));
    // Counted at once, so that a block given up half-filled is wiped whole all the same.
    Block->FUsed = static_cast<std::uint32_t>(DataBytes);
    Block->FCount = Lines;
    Block->FBaseTime = static_cast<TLogTime>(Get<8>(From));
    const char *Ends = From, *Kinds = Ends + 4 * Lines, *Facts = Kinds + Lines;
    std::uint32_t Previous = 0;
    std::uint64_t LastOffset = 0;
    constexpr std::uint64_t Mask48 = (std::uint64_t(1) << 48) - 1;
    for (std::size_t I = 0; I < Lines; ++I) {
        const auto End = static_cast<std::uint32_t>(Get<4>(Ends));
        const auto Coded = static_cast<unsigned>(Get<1>(Kinds));
        const unsigned How = Coded & 1, Kind = Coded >> 1 & 3;
        const bool Timed = Coded >> 3 & 1;
        if (End < Previous || End > DataBytes || Kind > 2 || Coded >> 4) return nullptr;
        TEntry &E = Block->EntryAt(I);
        E = TEntry{End, TLogEncoding(How), TLogKind(Kind), 0, 0};
        if (E.Kind == TLogKind::Text) {
            E.FactsHigh = static_cast<std::uint16_t>(Get<2>(Facts));
            E.FactsLow = static_cast<std::uint32_t>(Get<4>(Facts));
        } else if (const std::uint64_t Step = Get<6>(Facts); Timed) {
            LastOffset = (LastOffset + Step) & Mask48;
            E.FactsHigh = static_cast<std::uint16_t>(LastOffset >> 32);
            E.FactsLow = static_cast<std::uint32_t>(LastOffset);
        }
        Previous = End;
    }
    if (Previous != DataBytes) return nullptr;
    if (DataBytes) std::memcpy(Block->FData, Facts, DataBytes);
    return Block;
}
