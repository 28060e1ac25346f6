#include "LogStore.h"

#include <algorithm>
#include <cstring>
#include <limits>

void TLogStore::Append(std::initializer_list<QByteArrayView> Parts, TLogEncoding How, TLogKind Kind)
{
    qsizetype Total = 0;
    for (QByteArrayView Part : Parts) Total += Part.size();
    const auto Length = static_cast<std::uint32_t>(
        std::min<qsizetype>(Total, std::numeric_limits<std::uint32_t>::max() / 2));

    std::uint32_t ChunkNumber = 0, Offset = 0;
    char *Write = Reserve(Length, ChunkNumber, Offset);
    std::uint32_t Written = 0;
    for (QByteArrayView Part : Parts) {
        const auto Size = std::min<std::uint32_t>(static_cast<std::uint32_t>(Part.size()), Length - Written);
        if (Size) std::memcpy(Write + Written, Part.data(), Size);
        Written += Size;
    }
    FIndex.push_back(Entry{ChunkNumber, Offset, Length, How, Kind});
}

char *TLogStore::Reserve(std::uint32_t Length, std::uint32_t &ChunkNumber, std::uint32_t &Offset)
{
    if (FChunks.empty() || FChunks.back().Capacity - FChunks.back().Used < Length) {
        // A line longer than a chunk gets one of its own size.
        const std::uint32_t Capacity = std::max(ChunkSize, Length);
        FChunks.push_back(Chunk{std::unique_ptr<char[]>(new char[Capacity]), Capacity, 0});
    }
    Chunk &Last = FChunks.back();
    ChunkNumber = static_cast<std::uint32_t>(FChunks.size() - 1);
    Offset = Last.Used;
    Last.Used += Length;
    return Last.Data.get() + Offset;
}

void TLogStore::Clear()
{
    FIndex.clear();
    FIndex.shrink_to_fit();
    FChunks.clear();
    FChunks.shrink_to_fit();
    FDropped = 0;
    FSendMarks.clear();
}

TLogLine TLogStore::Line(qsizetype Index) const
{
    const Entry &E = FIndex[static_cast<std::size_t>(Index)];
    return TLogLine{QByteArray(FChunks[E.Chunk].Data.get() + E.Offset, E.Length), E.How, E.Kind};
}

void TLogStore::SetSendMark(qint64 LineNumber, TSendMark Mark)
{
    if (LineNumber < FDropped || LineNumber >= FDropped + Count()) return;
    FSendMarks[LineNumber] = std::move(Mark);
}

TSendMark TLogStore::SendMarkOf(qsizetype Index) const
{
    const auto Found = FSendMarks.find(FDropped + Index);
    return Found == FSendMarks.end() ? TSendMark{} : Found->second;
}
