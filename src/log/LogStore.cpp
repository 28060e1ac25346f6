// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogStore.h"

#include "LogBlock.h"
#include "LogBlockFile.h"
#include "LogSnapshot.h"
#include "Worker.h"

#include <algorithm>
#include <cstring>
#include <limits>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// Room kept in a new block for the notice that may go before its first line.
constexpr std::uint32_t NoticeRoom = 128;

const QByteArray UnreadableLine = QByteArrayLiteral("(this line could not be read back from the log's file)");

} // namespace

TLogStore::TLogStore(TLogStoreBudget Budget)
    : FBudget(std::move(Budget))
{
    FBudget.BlockBytes = std::max<std::uint32_t>(FBudget.BlockBytes, 2 * NoticeRoom);
}

TLogStore::~TLogStore()
{
    // The worker goes first: it may hold blocks and the file.
    FWriter.reset();
}

void TLogStore::Append(std::initializer_list<QByteArrayView> Parts, TLogEncoding How, TLogKind Kind)
{
    qsizetype Total = 0;
    for (QByteArrayView Part : Parts) Total += Part.size();
    const auto Length = static_cast<std::uint32_t>(
        std::min<qsizetype>(Total, std::numeric_limits<std::uint32_t>::max() / 2));

    if (!FOpen || !FOpen->Fits(Length)) Seal(Length);
    char *Write = FOpen->Add(Length, How, Kind);
    ++FOpenCount;
    std::uint32_t Written = 0;
    for (QByteArrayView Part : Parts) {
        const auto Size = std::min<std::uint32_t>(static_cast<std::uint32_t>(Part.size()), Length - Written);
        if (Size) std::memcpy(Write + Written, Part.data(), Size);
        Written += Size;
    }
}

void TLogStore::AddLine(QByteArrayView Bytes, TLogEncoding How, TLogKind Kind)
{
    const auto Length = static_cast<std::uint32_t>(Bytes.size());
    if (!FOpen || !FOpen->Fits(Length)) SealOpen(Length);
    char *Write = FOpen->Add(Length, How, Kind);
    ++FOpenCount;
    if (Length) std::memcpy(Write, Bytes.data(), Length);
}

void TLogStore::Seal(std::uint32_t NextLength)
{
    SealOpen(NextLength);
    HandBlocks();
    Trim();
}

void TLogStore::SealOpen(std::uint32_t NextLength)
{
    if (FOpen && FOpenCount) {
        TBlock Sealed;
        Sealed.FirstLine = FOpenFirst;
        Sealed.Lines = static_cast<std::uint32_t>(FOpenCount);
        Sealed.MemoryBytes = FOpen->MemoryBytes();
        Sealed.Memory = std::move(FOpen);
        FMemoryBytes += Sealed.MemoryBytes;
        FUnwrittenBytes += Sealed.MemoryBytes;
        FBlocks.push_back(std::move(Sealed));
        FOpenFirst += FOpenCount;
        FOpenCount = 0;
    }
    // A line longer than a block gets a block of its own size, with room for a notice before it.
    FOpen = std::make_unique<TLogBlock>(
        std::max<std::size_t>(FBudget.BlockBytes, TLogBlock::Needed(2, std::size_t(NextLength) + NoticeRoom)));
}

void TLogStore::TakeReport(const TWriteReport &Done)
{
    // A report of a block dropped or cleared since it was handed changes nothing.
    if (Done.Generation != FGeneration || Done.FirstLine < FFirst || FBlocks.empty()) return;
    TBlock &Stored = FBlocks[BlockIndexOf(Done.FirstLine)];
    if (Stored.FirstLine != Done.FirstLine || !Stored.Handed) return;
    Stored.Handed = false;
    FHandedBytes -= Stored.MemoryBytes;
    if (Done.Written) {
        Stored.Written = true;
        Stored.Place = Done.Place;
        FUnwrittenBytes -= Stored.MemoryBytes;
    } else {
        FFileFailed = true;
    }
    // The queue has room again, and the written block may leave memory. No line is dropped
    // here, so that indexes change in calls on the store only, never from the event loop.
    HandBlocks();
    LetGoOfWritten();
}

void TLogStore::HandBlocks()
{
    // Nothing to hand yet: the file and its worker wait for the first sealed block.
    if (FBudget.MemoryOnly || FFileFailed || FFirstUnhanded >= FBlocks.size()) return;
    if (!FFile) {
        if (FFileTried) return;
        FFileTried = true;
        const QString Folder = FBudget.Folder.isEmpty() ? TLogBlockFile::CacheFolder() : FBudget.Folder;
        FFile = TLogBlockFile::Open(Folder);
        if (!FFile) return;
        if (!FWriter) FWriter = std::make_unique<TWorker>(TWorker::TEnd::Join);
    }
    while (FFirstUnhanded < FBlocks.size()) {
        TBlock &Next = FBlocks[FFirstUnhanded];
        if (FHandedBytes && FHandedBytes + Next.MemoryBytes > FBudget.QueueBytes) break;
        Next.Handed = true;
        FHandedBytes += Next.MemoryBytes;
        // The job holds the block and the file; only its report refers to the store, and runs
        // on the store's thread while the worker lives.
        FWriter->Post(
            [Store = this, File = FFile, Lines = Next.Memory,
                Done = TWriteReport{FGeneration, Next.FirstLine, false, {}}](
                std::stop_token Stop, const TWorker::TDeliver &Deliver) mutable {
                if (Stop.stop_requested()) return;
                Done.Written = File->Write(*Lines, Done.Place);
                // Let go of before the report, so that the store's letting go frees the block.
                Lines.reset();
                Deliver([Store, Done] { Store->TakeReport(Done); });
            },
            Next.FirstLine);
        ++FFirstUnhanded;
    }
}

void TLogStore::LetGoOfWritten()
{
    while (FMemoryBytes > FBudget.KeptBytes && FFirstInMemory < FBlocks.size()) {
        TBlock &Oldest = FBlocks[FFirstInMemory];
        if (!Oldest.Written) break;
        FMemoryBytes -= Oldest.MemoryBytes;
        Oldest.Memory.reset();
        ++FFirstInMemory;
    }
}

void TLogStore::Trim()
{
    LetGoOfWritten();
    // Dropping a quarter at a time keeps the notices few.
    if (FUnwrittenBytes > FBudget.LimitBytes) DropOldest(FBudget.LimitBytes / 4 * 3);
}

void TLogStore::DropOldest(std::size_t UnwrittenTarget)
{
    qint64 Lost = 0;
    while (FUnwrittenBytes > UnwrittenTarget && !FBlocks.empty()) {
        const TBlock &Oldest = FBlocks.front();
        if (Oldest.Memory) {
            FMemoryBytes -= Oldest.MemoryBytes;
            if (!Oldest.Written) FUnwrittenBytes -= Oldest.MemoryBytes;
        }
        if (Oldest.Handed) FHandedBytes -= Oldest.MemoryBytes;
        Lost += Oldest.Lines;
        FFirst += Oldest.Lines;
        FBlocks.pop_front();
        if (FFirstInMemory) --FFirstInMemory;
        if (FFirstUnhanded) --FFirstUnhanded;
    }
    if (FWriter) FWriter->Forget([Before = FFirst](std::int64_t FirstLine) { return FirstLine < Before; });
    if (Lost)
        AddLine(QByteArray::number(Lost) + " older lines were dropped: no room left for the log", TLogEncoding::Utf8,
            TLogKind::Notice);
}

void TLogStore::Clear()
{
    ++FGeneration;
    if (FWriter) {
        FWriter->Forget([](std::int64_t) { return true; });
        // The worker lets go of the file last, so truncating and closing it happen there.
        if (FFile)
            FWriter->Post(
                [File = std::move(FFile)](std::stop_token, const TWorker::TDeliver &) mutable { File.reset(); });
    }
    FFile.reset();
    FFileTried = FFileFailed = false;
    FBlocks.clear();
    FBlocks.shrink_to_fit();
    FOpen.reset();
    // Numbering goes on from the end, so that a number kept from before names no new line.
    FOpenFirst = FFirst = FClearedAt = FOpenFirst + FOpenCount;
    FOpenCount = 0;
    FMemoryBytes = FUnwrittenBytes = FHandedBytes = 0;
    FFirstInMemory = FFirstUnhanded = 0;
    FCache.clear();
    FCache.shrink_to_fit();
#if defined(__GLIBC__)
    // glibc keeps freed memory for the process; the log's may be hundreds of megabytes.
    malloc_trim(0);
#endif
}

std::size_t TLogStore::BlockIndexOf(qint64 LineNumber) const
{
    const auto After = std::upper_bound(FBlocks.begin(), FBlocks.end(), LineNumber,
        [](qint64 Number, const TBlock &B) { return Number < B.FirstLine; });
    return static_cast<std::size_t>(After - FBlocks.begin()) - 1;
}

const TLogStore::TBlock &TLogStore::BlockOf(qint64 LineNumber) const
{
    return FBlocks[BlockIndexOf(LineNumber)];
}

std::shared_ptr<const TLogBlock> TLogStore::Load(const TBlock &Stored) const
{
    if (Stored.Memory) return Stored.Memory;
    const auto Cached = std::find_if(
        FCache.begin(), FCache.end(), [&Stored](const auto &Entry) { return Entry.first == Stored.FirstLine; });
    if (Cached != FCache.end()) {
        std::rotate(FCache.begin(), Cached, Cached + 1);
        return FCache.front().second;
    }
    if (!FFile) return nullptr;
    std::shared_ptr<const TLogBlock> Read = FFile->Read(Stored.Place);
    if (!Read || Read->Count() != Stored.Lines) return nullptr;
    if (FCache.size() == CachedBlocks) FCache.pop_back();
    FCache.insert(FCache.begin(), {Stored.FirstLine, Read});
    return Read;
}

TLogLine TLogStore::Line(qsizetype Index) const
{
    const qint64 Number = FFirst + Index;
    if (Number >= FOpenFirst) return FOpen->Line(static_cast<std::size_t>(Number - FOpenFirst));
    const TBlock &Stored = BlockOf(Number);
    const std::shared_ptr<const TLogBlock> Lines = Load(Stored);
    if (!Lines) return TLogLine{UnreadableLine, TLogEncoding::Utf8, TLogKind::Notice};
    return Lines->Line(static_cast<std::size_t>(Number - Stored.FirstLine));
}

std::vector<TLogLine> TLogStore::Lines(qsizetype From, qsizetype Wanted) const
{
    std::vector<TLogLine> Result;
    From = std::max<qsizetype>(From, 0);
    const qsizetype To = std::min(Count(), From + std::max<qsizetype>(Wanted, 0));
    if (From >= To) return Result;
    Result.reserve(static_cast<std::size_t>(To - From));
    qint64 Number = FFirst + From;
    const qint64 End = FFirst + To;
    while (Number < End && Number < FOpenFirst) {
        const TBlock &Stored = BlockOf(Number);
        const std::shared_ptr<const TLogBlock> Lines = Load(Stored);
        const qint64 BlockEnd = std::min<qint64>(End, Stored.FirstLine + Stored.Lines);
        for (; Number < BlockEnd; ++Number)
            Result.push_back(Lines ? Lines->Line(static_cast<std::size_t>(Number - Stored.FirstLine))
                                   : TLogLine{UnreadableLine, TLogEncoding::Utf8, TLogKind::Notice});
    }
    for (; Number < End; ++Number) Result.push_back(FOpen->Line(static_cast<std::size_t>(Number - FOpenFirst)));
    return Result;
}

TLogSnapshot TLogStore::Snapshot(qsizetype From, qsizetype To) const
{
    TLogSnapshot Taken;
    From = std::max<qsizetype>(From, 0);
    To = std::min(To, Count());
    if (From >= To) return Taken;
    Taken.FFile = FFile;
    Taken.FCount = To - From;
    qint64 Number = FFirst + From;
    const qint64 End = FFirst + To;
    while (Number < End && Number < FOpenFirst) {
        const TBlock &Stored = BlockOf(Number);
        const qint64 BlockEnd = std::min<qint64>(End, Stored.FirstLine + Stored.Lines);
        TLogSnapshot::TPiece Run;
        Run.Memory = Stored.Memory;
        Run.Place = Stored.Place;
        Run.Skip = static_cast<std::size_t>(Number - Stored.FirstLine);
        Run.Lines = static_cast<std::size_t>(BlockEnd - Number);
        Taken.FPieces.push_back(std::move(Run));
        Number = BlockEnd;
    }
    if (Number < End) {
        // The open block still grows: its lines so far are copied.
        TLogSnapshot::TPiece Run;
        Run.Skip = static_cast<std::size_t>(Number - FOpenFirst);
        Run.Lines = static_cast<std::size_t>(End - Number);
        Run.Memory = FOpen->Head(Run.Skip + Run.Lines);
        Taken.FPieces.push_back(std::move(Run));
    }
    return Taken;
}

std::size_t TLogStore::MemoryBytes() const
{
    return FMemoryBytes + (FOpen ? FOpen->MemoryBytes() : 0);
}

void TLogStore::Settle()
{
    if (!FWriter) return;
    // Reports hand further blocks as they are taken: done once none is handed or left to hand.
    do {
        HandBlocks();
        FWriter->Wait();
    } while (FHandedBytes || (FFile && !FFileFailed && FFirstUnhanded < FBlocks.size()));
    Trim();
}
