// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include "LogBlockFile.h"
#include "LogLine.h"
#include "LogStoreBudget.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <map>
#include <memory>
#include <utility>
#include <vector>

class TLogBlock;
class TLogBlockFile;
class TLogSnapshot;
class TWorker;

// Lines of the log given up at one place: the lines numbered At to At + Removed became one
// notice at At, and every later line's number went down by Removed.
struct TLogCollapse {
    qint64 At = 0;
    qint64 Removed = 0;
};

// The log's lines as bytes in blocks: appending costs the same with a million lines as with
// none. Lines are found by index, 0 to Count() - 1, or by number, FirstLine() + index. When
// the oldest lines have to go, FirstLine() moves up past them and indexes shift down; when
// lines in the middle go (those in memory, while the file cannot be written), their stretch
// becomes one notice and the numbers after it move down (see TakeCollapses). Each line also
// has a serial that never changes and is never given to another line.
//
// The newest blocks stay in memory; older ones are handed, whole, to a worker thread that
// compresses, encrypts and writes them to a private file (see TLogBlockFile), and a line there
// is read back through a small cache of blocks. Where no file can be had, or writing fails,
// the lines not in the file stay in memory within the budget's limit, a notice says why, and
// the file is tried again from time to time. Lines in the file cost no memory and stay,
// within the file's own limit. Every stretch of lines given up leaves one notice of how many,
// where they were; a later drop that reaches a notice adds its count to its own, so the
// notices always add up to Dropped(). A store is used from one thread, whose event loop brings
// the worker's reports back to it; Snapshot() gives others a fixed view.
class TLogStore {
public:
    explicit TLogStore(TLogStoreBudget Budget = {});
    ~TLogStore();
    TLogStore(const TLogStore &) = delete;
    TLogStore &operator=(const TLogStore &) = delete;

    // Appends one line made of Parts, joined, keeping Facts with it.
    void Append(
        std::initializer_list<QByteArrayView> Parts, TLogEncoding How, TLogKind Kind, const TLogFacts &Facts = {});
    // Empties the store, gives its memory back to the system and truncates its file.
    void Clear();

    qsizetype Count() const { return static_cast<qsizetype>(FOpenFirst - FFirst) + FOpenCount; }
    // The numbers of the lines held: FirstLine() to EndLine() - 1.
    qint64 FirstLine() const { return FFirst; }
    qint64 EndLine() const { return FOpenFirst + FOpenCount; }
    // The serial that the next line appended will have.
    qint64 EndSerial() const { return EndLine() + FShift; }
    // The number of the line with Serial now; -1 when that line is gone.
    qint64 LineOfSerial(qint64 Serial) const;
    // The serial of the line numbered Line (held or not: the one it would have).
    qint64 SerialOfLine(qint64 Line) const;
    // Where lines in the middle were given up since the last call, oldest first.
    bool Collapsed() const { return !FCollapses.empty(); }
    std::vector<TLogCollapse> TakeCollapses() { return std::exchange(FCollapses, {}); }
    // Lines given up for want of room since the last Clear (notices not counted).
    qint64 Dropped() const { return FDropped; }
    TLogLine Line(qsizetype Index) const;
    // Lines From to From + Wanted - 1 (fewer at the end), reading each block once.
    std::vector<TLogLine> Lines(qsizetype From, qsizetype Wanted) const;
    // Lines From to To - 1 as they are now, for reading from any thread while the store goes
    // on (the blocks it needs stay alive as long as the snapshot).
    TLogSnapshot Snapshot(qsizetype From, qsizetype To) const;

    // Whether older lines go to a file (false until the first block is sealed).
    bool HasFile() const { return FFile != nullptr; }
    // Bytes of memory that blocks hold, the open block and notices included.
    std::size_t MemoryBytes() const;
    // Bytes of records that the file holds for lines still in the store.
    std::uint64_t FileBytes() const { return FFileBytes; }
    // Waits until the worker has written what it was handed, and takes its reports without
    // the event loop: for tests and measurements only, never on the receive path.
    void Settle();

private:
    struct TBlock {
        qint64 FirstLine = 0;
        qint64 FirstSerial = 0;
        std::shared_ptr<const TLogBlock> Memory; // null once the block is only in the file
        TLogBlockPlace Place;                    // where it stands in the file, once Written
        std::uint32_t Lines = 0;
        bool Handed = false;
        bool Written = false;
        bool Notice = false; // a notice of the program's: stays in memory, never written
    };
    // What the worker did with a block, delivered to the store's thread.
    struct TWriteReport {
        std::uint64_t Generation = 0;
        qint64 FirstSerial = 0;
        bool Written = false;
        int Error = 0;
        TLogBlockPlace Place;
    };
    // Serials FirstSerial to NoticeSerial - 1 went in the middle of the log, and NoticeSerial
    // is their notice's.
    struct TGap {
        qint64 FirstSerial = 0;
        qint64 NoticeSerial = 0;
    };

    // Seals the open block and opens one with room for NextLength bytes; then hands blocks to
    // the worker and keeps memory and the file within the budget.
    void Seal(std::uint32_t NextLength);
    void SealOpen(std::uint32_t NextLength);
    // Takes a report as it arrives: the block, once written, may be let go of at once.
    void TakeReport(const TWriteReport &Done);
    void OpenFile();
    void HandBlocks();
    bool RetryFile();
    // Keeps memory and the file within the budget.
    void Trim();
    void LetGoOfWritten();
    // Drops the oldest lines not in the file until they take no more than Target bytes.
    void DropUnwritten(std::size_t Target);
    // Drops the oldest lines while the file holds more than its share.
    void DropFromFile();
    // Blocks First to End - 1 go; one notice takes their place.
    void Collapse(std::size_t First, std::size_t End);
    void ReleaseFromFile();
    // A block of one notice, kept in memory.
    TBlock NoticeBlock(const QByteArray &Text, qint64 FirstLine, qint64 FirstSerial);
    // The sealed block that holds a line, found by binary search.
    std::size_t BlockIndexOf(qint64 LineNumber) const;
    const TBlock &BlockOf(qint64 LineNumber) const;
    std::size_t BlockIndexOfSerial(qint64 Serial) const;
    // The block's lines, from memory, the cache or the file; null when they cannot be read.
    std::shared_ptr<const TLogBlock> Load(const TBlock &Stored) const;

    TLogStoreBudget FBudget;
    std::deque<TBlock> FBlocks; // sealed, oldest first
    std::unique_ptr<TLogBlock> FOpen;
    qint64 FOpenFirst = 0;
    qsizetype FOpenCount = 0;
    qint64 FFirst = 0;
    qint64 FDropped = 0;
    qint64 FShift = 0;         // serial - number, for the open block and every line after a gap
    qint64 FClearedSerial = 0; // lines before it went with the last Clear
    qint64 FClearedShift = 0;  // serial - number for the first line after the last Clear
    std::vector<TGap> FGaps;   // by serial
    std::vector<TLogCollapse> FCollapses;
    std::map<qint64, qint64> FNoticeCounts; // lines that each notice reports, by its serial
    std::size_t FMemoryBytes = 0;           // sealed blocks in memory, notices aside
    std::size_t FUnwrittenBytes = 0;        // sealed blocks in memory and not in the file
    std::size_t FHandedBytes = 0;
    std::size_t FNoticeBytes = 0;
    std::size_t FFirstInMemory = 0; // index into FBlocks: no block before it is let go of
    std::size_t FFirstUnhanded = 0; // index into FBlocks: none before it waits to be handed
    // The file: tried at the first sealed block; after a failed write, tried again from time
    // to time; within FFileCap bytes and FFileBlockCap blocks.
    bool FFileTried = false;
    bool FFileFailed = false;
    bool FFailureTold = false;
    std::chrono::steady_clock::time_point FRetryAt;
    std::uint64_t FFileBytes = 0;
    std::size_t FFileBlocks = 0;
    std::uint64_t FFileCap = 0;
    std::size_t FFileBlockCap = 0;
    std::vector<TLogBlockPlace> FToRelease; // given back once no snapshot may read them
    QByteArray FNotice;                     // to go in at the next block
    std::uint64_t FGeneration = 0;
    std::shared_ptr<TLogBlockFile> FFile;
    // Held by every snapshot: while one lives, no part of the file is given back.
    std::shared_ptr<const int> FReaders = std::make_shared<const int>(0);
    // Writes blocks to FFile, oldest first, and reports back to the store's thread.
    std::unique_ptr<TWorker> FWriter;

    static constexpr std::size_t CachedBlocks = 8;
    mutable std::vector<std::pair<qint64, std::shared_ptr<const TLogBlock>>> FCache; // by serial, newest first
};
