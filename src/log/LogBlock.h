#pragma once

#include "LogLine.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <memory>
#include <vector>

// A run of consecutive log lines: their bytes end to end, and where each one ends. A block is
// filled on the GUI thread, then sealed and never changed again, so that the store's worker,
// a saver and the GUI thread can all read it at once.
class TLogBlock {
public:
    explicit TLogBlock(std::uint32_t Capacity, std::size_t ExpectedLines = 0);

    bool Fits(std::uint32_t Length) const { return FCapacity - FUsed >= Length; }
    // Adds a line of Length bytes and returns where its bytes go; Fits(Length) must hold.
    char *Add(std::uint32_t Length, TLogEncoding How, TLogKind Kind)
    {
        char *Where = FData.get() + FUsed;
        FUsed += Length;
        FEntries.push_back(Entry{FUsed, How, Kind});
        return Where;
    }

    std::size_t Count() const { return FEntries.size(); }
    QByteArrayView Bytes(std::size_t Index) const
    {
        const std::uint32_t Start = Index ? FEntries[Index - 1].End : 0;
        return QByteArrayView(FData.get() + Start, FEntries[Index].End - Start);
    }
    TLogEncoding Encoding(std::size_t Index) const { return FEntries[Index].How; }
    TLogKind Kind(std::size_t Index) const { return FEntries[Index].Kind; }
    TLogLine Line(std::size_t Index) const
    {
        return TLogLine{Bytes(Index).toByteArray(), Encoding(Index), Kind(Index)};
    }

    // Heap bytes that the block holds.
    std::size_t MemoryBytes() const { return FCapacity + FEntries.capacity() * sizeof(Entry); }
    // A copy of the first Lines lines, holding no more memory than they need.
    std::unique_ptr<TLogBlock> Head(std::size_t Lines) const;

    // The block as one run of bytes, and back: the form in which it is compressed and stored.
    QByteArray Serialized() const;
    static std::unique_ptr<TLogBlock> Deserialized(QByteArrayView Raw);

private:
    struct Entry {
        std::uint32_t End;
        TLogEncoding How;
        TLogKind Kind;
    };

    std::unique_ptr<char[]> FData;
    std::uint32_t FCapacity = 0;
    std::uint32_t FUsed = 0;
    std::vector<Entry> FEntries;
};
