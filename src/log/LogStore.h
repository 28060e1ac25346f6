// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include "LogBlockFile.h"
#include "LogLine.h"
#include "LogStoreBudget.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <vector>

class TLogBlock;
class TLogBlockFile;
class TLogSnapshot;
class TWorker;

// The log's lines as bytes in blocks: appending costs the same with a million lines as with
// none. Lines are found by index, 0 to Count() - 1. Each line also has a number, FirstLine()
// + index, that never changes and is never given to another line: when the store has to give
// up its oldest lines, or is cleared, FirstLine() moves up past them and indexes shift down.
//
// The newest blocks stay in memory; older ones are handed, whole, to a worker thread that
// compresses, encrypts and writes them to a private file (see TLogBlockFile), and a line there
// is read back through a small cache of blocks. Where no file can be had, or writing fails,
// the lines stay in memory within the budget's limit, and when the oldest have to go a notice
// line says how many. A store is used from one thread, whose event loop brings the worker's
// reports back to it; Snapshot() gives others a fixed view.
class TLogStore {
public:
    explicit TLogStore(TLogStoreBudget Budget = {});
    ~TLogStore();
    TLogStore(const TLogStore &) = delete;
    TLogStore &operator=(const TLogStore &) = delete;

    // Appends one line made of Parts, joined.
    void Append(std::initializer_list<QByteArrayView> Parts, TLogEncoding How, TLogKind Kind);
    // Empties the store, gives its memory back to the system and truncates its file.
    void Clear();

    qsizetype Count() const { return static_cast<qsizetype>(FOpenFirst - FFirst) + FOpenCount; }
    // The numbers of the lines held: FirstLine() to EndLine() - 1.
    qint64 FirstLine() const { return FFirst; }
    qint64 EndLine() const { return FOpenFirst + FOpenCount; }
    // Lines given up for want of room since the last Clear.
    qint64 Dropped() const { return FFirst - FClearedAt; }
    TLogLine Line(qsizetype Index) const;
    // Lines From to From + Wanted - 1 (fewer at the end), reading each block once.
    std::vector<TLogLine> Lines(qsizetype From, qsizetype Wanted) const;
    // Lines From to To - 1 as they are now, for reading from any thread while the store goes
    // on (the blocks it needs stay alive as long as the snapshot).
    TLogSnapshot Snapshot(qsizetype From, qsizetype To) const;

    // Whether older lines go to a file (false until the first block is sealed).
    bool HasFile() const { return FFile != nullptr; }
    // Bytes of memory that blocks hold, the open block included.
    std::size_t MemoryBytes() const;
    // Waits until the worker has written what it was handed, and takes its reports without
    // the event loop: for tests and measurements only, never on the receive path.
    void Settle();

private:
    struct TBlock {
        qint64 FirstLine = 0;
        std::uint32_t Lines = 0;
        std::shared_ptr<const TLogBlock> Memory; // null once the block is only in the file
        std::size_t MemoryBytes = 0;
        bool Handed = false;
        bool Written = false;
        TLogBlockPlace Place; // where it stands in the file, once Written
    };
    // What the worker did with a block, delivered to the store's thread.
    struct TWriteReport {
        std::uint64_t Generation = 0;
        qint64 FirstLine = 0;
        bool Written = false;
        TLogBlockPlace Place;
    };

    // Seals the open block and opens one with room for NextLength bytes; then hands blocks to
    // the worker and keeps memory within the budget.
    void Seal(std::uint32_t NextLength);
    void SealOpen(std::uint32_t NextLength);
    // Takes a report as it arrives: the block, once written, may be let go of at once.
    void TakeReport(const TWriteReport &Done);
    void HandBlocks();
    // Keeps memory within the budget: lets go of written blocks beyond KeptBytes, then drops
    // the oldest lines while those not in the file pass LimitBytes.
    void Trim();
    void LetGoOfWritten();
    void DropOldest(std::size_t UnwrittenTarget);
    void AddLine(QByteArrayView Bytes, TLogEncoding How, TLogKind Kind);
    // The sealed block that holds a line, found by binary search.
    std::size_t BlockIndexOf(qint64 LineNumber) const;
    const TBlock &BlockOf(qint64 LineNumber) const;
    // The block's lines, from memory, the cache or the file; null when they cannot be read.
    std::shared_ptr<const TLogBlock> Load(const TBlock &Stored) const;

    TLogStoreBudget FBudget;
    std::deque<TBlock> FBlocks; // sealed, oldest first
    std::unique_ptr<TLogBlock> FOpen;
    qint64 FOpenFirst = 0;
    qsizetype FOpenCount = 0;
    qint64 FFirst = 0;
    qint64 FClearedAt = 0;           // FFirst as the last Clear left it
    std::size_t FMemoryBytes = 0;    // sealed blocks in memory
    std::size_t FUnwrittenBytes = 0; // sealed blocks in memory and not in the file
    std::size_t FHandedBytes = 0;
    std::size_t FFirstInMemory = 0; // index into FBlocks
    std::size_t FFirstUnhanded = 0; // index into FBlocks
    bool FFileTried = false;
    bool FFileFailed = false;
    std::uint64_t FGeneration = 0;
    std::shared_ptr<TLogBlockFile> FFile;
    // Writes blocks to FFile, oldest first, and reports back to the store's thread.
    std::unique_ptr<TWorker> FWriter;

    static constexpr std::size_t CachedBlocks = 8;
    mutable std::vector<std::pair<qint64, std::shared_ptr<const TLogBlock>>> FCache; // newest first
};
