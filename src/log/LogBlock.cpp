// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogBlock.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

namespace {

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
    static const std::size_t Page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    FCapacity = (std::max<std::size_t>(Capacity, 1) + Page - 1) / Page * Page;
    void *Mapped = mmap(nullptr, FCapacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (Mapped == MAP_FAILED) throw std::bad_alloc();
    // Received text has no place in a core dump.
    madvise(Mapped, FCapacity, MADV_DONTDUMP);
    FData = static_cast<char *>(Mapped);
}

TLogBlock::~TLogBlock()
{
    munmap(FData, FCapacity);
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
    auto Block = std::make_unique<TLogBlock>(Needed(Lines, DataBytes));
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
    Block->FUsed = static_cast<std::uint32_t>(DataBytes);
    Block->FCount = Lines;
    return Block;
}
