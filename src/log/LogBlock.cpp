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

// Serialized form: line count, then per line its end (4 bytes), encoding and kind (1 byte
// each), then the bytes; all numbers little-endian.
constexpr std::size_t EntryBytes = 6;

void PutU32(char *To, std::uint32_t Value)
{
    for (int I = 0; I < 4; ++I) To[I] = static_cast<char>(Value >> (8 * I));
}

std::uint32_t GetU32(const char *From)
{
    std::uint32_t Value = 0;
    for (int I = 0; I < 4; ++I) Value |= std::uint32_t(static_cast<unsigned char>(From[I])) << (8 * I);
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
    for (std::size_t I = 0; I < Lines; ++I) Copy->EntryAt(I) = EntryAt(I);
    return Copy;
}

QByteArray TLogBlock::Serialized() const
{
    QByteArray Raw(static_cast<qsizetype>(4 + FCount * EntryBytes + FUsed), Qt::Uninitialized);
    char *To = Raw.data();
    PutU32(To, static_cast<std::uint32_t>(FCount));
    To += 4;
    for (std::size_t I = 0; I < FCount; ++I) {
        const TEntry &E = EntryAt(I);
        PutU32(To, E.End);
        To[4] = static_cast<char>(E.How);
        To[5] = static_cast<char>(E.Kind);
        To += EntryBytes;
    }
    if (FUsed) std::memcpy(To, FData, FUsed);
    return Raw;
}

std::unique_ptr<TLogBlock> TLogBlock::Deserialized(QByteArrayView Raw)
{
    if (Raw.size() < 4) return nullptr;
    const std::size_t Lines = GetU32(Raw.data());
    if ((static_cast<std::size_t>(Raw.size()) - 4) / EntryBytes < Lines) return nullptr;
    const std::size_t DataBytes = static_cast<std::size_t>(Raw.size()) - 4 - Lines * EntryBytes;
    if (DataBytes > std::numeric_limits<std::uint32_t>::max()) return nullptr;
    std::unique_ptr<TLogBlock> Block(new TLogBlock(Needed(Lines, DataBytes), TRecycled{}));
    // Counted at once, so that a block given up half-filled is wiped whole all the same.
    Block->FUsed = static_cast<std::uint32_t>(DataBytes);
    Block->FCount = Lines;
    const char *From = Raw.data() + 4;
    std::uint32_t Previous = 0;
    for (std::size_t I = 0; I < Lines; ++I, From += EntryBytes) {
        const std::uint32_t End = GetU32(From);
        const auto How = static_cast<std::uint8_t>(From[4]), Kind = static_cast<std::uint8_t>(From[5]);
        if (End < Previous || End > DataBytes || How > 1 || Kind > 2) return nullptr;
        Block->EntryAt(I) = TEntry{End, TLogEncoding(How), TLogKind(Kind)};
        Previous = End;
    }
    if (Previous != DataBytes) return nullptr;
    if (DataBytes) std::memcpy(Block->FData, From, DataBytes);
    return Block;
}
