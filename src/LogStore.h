#pragma once

#include <QByteArrayView>

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <vector>

// The log's lines as bytes, packed into large chunks, with a small index entry per line:
// appending costs the same with a million lines as with none, and a line costs its own
// bytes plus its index entry.
class TLogStore {
public:
    enum class Encoding : std::uint8_t { Utf8, Narrow };

    // Appends one line made of Parts, joined.
    void Append(std::initializer_list<QByteArrayView> Parts, Encoding How);
    void Clear();

    qsizetype Count() const { return static_cast<qsizetype>(FIndex.size()); }
    QByteArrayView Bytes(qsizetype Line) const;
    Encoding EncodingOf(qsizetype Line) const { return FIndex[static_cast<std::size_t>(Line)].How; }

private:
    static constexpr std::uint32_t ChunkSize = 256 * 1024;

    struct Chunk {
        std::unique_ptr<char[]> Data;
        std::uint32_t Capacity = 0;
        std::uint32_t Used = 0;
    };
    struct Entry {
        std::uint32_t Chunk;
        std::uint32_t Offset;
        std::uint32_t Length;
        Encoding How;
    };

    char *Reserve(std::uint32_t Length, std::uint32_t &ChunkNumber, std::uint32_t &Offset);

    std::vector<Chunk> FChunks;
    std::deque<Entry> FIndex;
};
