#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <map>
#include <memory>
#include <vector>

// How a stored line's bytes are to be decoded.
enum class TLogEncoding : std::uint8_t { Utf8, Narrow };

// What a line is: an entry header ("TO: …", "FROM: …"), text of an entry, or a notice of the
// program's own. The view draws each kind in a style that received text cannot take.
enum class TLogKind : std::uint8_t { Header, Text, Notice };

// What became of a send, shown on its "TO:" header.
enum class TSendState : std::uint8_t { None, Pending, Sent, Failed };
struct TSendMark {
    TSendState State = TSendState::None;
    QString Why; // for the tooltip and the accessible description
};

struct TLogLine {
    QByteArray Bytes;
    TLogEncoding Encoding = TLogEncoding::Utf8;
    TLogKind Kind = TLogKind::Text;
};

// The log's lines as bytes, with a small index entry per line: appending costs the same with a
// million lines as with none. Lines are found by index, 0 to Count() - 1. When the store has to
// give up its oldest lines, indexes shift down; Dropped() counts the lines given up since the
// last Clear, so Dropped() + index is a line's number for as long as the line exists.
class TLogStore {
public:
    // Appends one line made of Parts, joined.
    void Append(std::initializer_list<QByteArrayView> Parts, TLogEncoding How, TLogKind Kind);
    void Clear();

    qsizetype Count() const { return static_cast<qsizetype>(FIndex.size()); }
    qint64 Dropped() const { return FDropped; }
    TLogLine Line(qsizetype Index) const;

    // Marks are kept by line number (Dropped() + index), so they survive lines dropped before them.
    void SetSendMark(qint64 LineNumber, TSendMark Mark);
    TSendMark SendMarkOf(qsizetype Index) const;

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
        TLogEncoding How;
        TLogKind Kind;
    };

    char *Reserve(std::uint32_t Length, std::uint32_t &ChunkNumber, std::uint32_t &Offset);

    std::vector<Chunk> FChunks;
    std::deque<Entry> FIndex;
    qint64 FDropped = 0;
    std::map<qint64, TSendMark> FSendMarks;
};
