// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

// A set of line numbers, kept compactly at any size (a filter over a hundred million lines
// holds a few MiB): in chunks of 65536 lines, each empty, full or a compressed bitmap (the few
// chunks last written stay plain bitmaps until others are written). A copy is
// cheap and shares the chunks, which never change once made, so copies may be read on other
// threads while the original grows; each copy reads on one thread at a time.
class TLogLineSet {
public:
    using TRuns = std::vector<std::pair<qint64, qint64>>; // [first, end) of member lines, in order

    TLogLineSet();
    ~TLogLineSet();
    TLogLineSet(const TLogLineSet &);
    TLogLineSet &operator=(const TLogLineSet &);
    TLogLineSet(TLogLineSet &&) noexcept;
    TLogLineSet &operator=(TLogLineSet &&) noexcept;

    bool Contains(qint64 Line) const;
    // The smallest member above Line, or the largest below it; -1 when there is none.
    qint64 Next(qint64 Line) const;
    qint64 Previous(qint64 Line) const;
    qint64 First() const { return Next(-1); }
    qint64 Last() const;
    qint64 Count() const;
    bool Empty() const { return Count() == 0; }
    // Members within [From, To).
    qint64 CountIn(qint64 From, qint64 To) const;
    // Appends the runs of members within [From, To) to Into.
    void Runs(qint64 From, qint64 To, TRuns &Into) const;

    // Makes lines [From, To) members. Cheapest when lines are added in order.
    void Add(qint64 From, qint64 To);
    // Takes every line below Line out of the set.
    void RemoveBelow(qint64 Line);
    void Clear();

    // Bytes of memory that the set holds, chunks shared with copies included.
    std::size_t MemoryBytes() const;

private:
    struct TChunk;
    struct TChunks;
    const TChunks &Chunks() const;
    // The chunks, no longer shared with any copy, to be written.
    TChunks &Own();
    // A mixed chunk's bitmap: its own, or unpacked into the cache.
    const std::uint64_t *BitsOf(const TChunk &Chunk) const;

    std::shared_ptr<TChunks> FChunks; // copied on write
    struct TCache;
    mutable std::unique_ptr<TCache> FCache; // a decompressed chunk or two, this copy's own
};
