#include "LogBlock.h"

#include <cstring>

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

TLogBlock::TLogBlock(std::uint32_t Capacity, std::size_t ExpectedLines)
    : FData(new char[Capacity ? Capacity : 1])
    , FCapacity(Capacity)
{
    FEntries.reserve(ExpectedLines);
}

std::unique_ptr<TLogBlock> TLogBlock::Head(std::size_t Lines) const
{
    const std::uint32_t Used = Lines ? FEntries[Lines - 1].End : 0;
    auto Copy = std::make_unique<TLogBlock>(Used, Lines);
    if (Used) std::memcpy(Copy->FData.get(), FData.get(), Used);
    Copy->FUsed = Used;
    Copy->FEntries.assign(FEntries.begin(), FEntries.begin() + static_cast<std::ptrdiff_t>(Lines));
    return Copy;
}

QByteArray TLogBlock::Serialized() const
{
    QByteArray Raw(static_cast<qsizetype>(4 + FEntries.size() * EntryBytes + FUsed), Qt::Uninitialized);
    char *To = Raw.data();
    PutU32(To, static_cast<std::uint32_t>(FEntries.size()));
    To += 4;
    for (const Entry &E : FEntries) {
        PutU32(To, E.End);
        To[4] = static_cast<char>(E.How);
        To[5] = static_cast<char>(E.Kind);
        To += EntryBytes;
    }
    if (FUsed) std::memcpy(To, FData.get(), FUsed);
    return Raw;
}

std::unique_ptr<TLogBlock> TLogBlock::Deserialized(QByteArrayView Raw)
{
    if (Raw.size() < 4) return nullptr;
    const std::size_t Lines = GetU32(Raw.data());
    if ((static_cast<std::size_t>(Raw.size()) - 4) / EntryBytes < Lines) return nullptr;
    const std::size_t DataBytes = static_cast<std::size_t>(Raw.size()) - 4 - Lines * EntryBytes;
    auto Block = std::make_unique<TLogBlock>(static_cast<std::uint32_t>(DataBytes), Lines);
    const char *From = Raw.data() + 4;
    std::uint32_t Previous = 0;
    for (std::size_t I = 0; I < Lines; ++I, From += EntryBytes) {
        const std::uint32_t End = GetU32(From);
        const auto How = static_cast<std::uint8_t>(From[4]), Kind = static_cast<std::uint8_t>(From[5]);
        if (End < Previous || End > DataBytes || How > 1 || Kind > 2) return nullptr;
        Block->FEntries.push_back(Entry{End, TLogEncoding(How), TLogKind(Kind)});
        Previous = End;
    }
    if (Previous != DataBytes) return nullptr;
    if (DataBytes) std::memcpy(Block->FData.get(), From, DataBytes);
    Block->FUsed = static_cast<std::uint32_t>(DataBytes);
    return Block;
}
