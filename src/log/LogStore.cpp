// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogStore.h"

#include "LogBlock.h"
#include "LogBlockFile.h"
#include "LogClock.h"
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
constexpr std::uint32_t NoticeRoom = 512;

const QByteArray UnreadableLine = QByteArrayLiteral("(this line could not be read back from the log's file)");

QByteArray SizeText(std::size_t Bytes)
{
    if (Bytes < (1u << 20)) return QByteArray::number(static_cast<qulonglong>(Bytes >> 10)) + " KiB";
    return QByteArray::number(static_cast<qulonglong>(Bytes >> 20)) + " MiB";
}

QByteArray DropNotice(qint64 Lines, bool AtTheStart)
{
    return QByteArray::number(Lines) + (AtTheStart ? " older lines were dropped" : " lines were dropped here")
        + ": no room left for the log";
}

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

void TLogStore::Append(
    std::initializer_list<QByteArrayView> Parts, TLogEncoding How, TLogKind Kind, const TLogFacts &Facts)
{
    qsizetype Total = 0;
    for (QByteArrayView Part : Parts) Total += Part.size();
    const auto Length = static_cast<std::uint32_t>(
        std::min<qsizetype>(Total, std::numeric_limits<std::uint32_t>::max() / 2));

    if (!FOpen || !FOpen->Fits(Length)) Seal(Length);
    char *Write = FOpen->Add(Length, How, Kind, Facts);
    ++FOpenCount;
    std::uint32_t Written = 0;
    for (QByteArrayView Part : Parts) {
        const auto Size = std::min<std::uint32_t>(static_cast<std::uint32_t>(Part.size()), Length - Written);
        if (Size) std::memcpy(Write + Written, Part.data(), Size);
        Written += Size;
    }
}

void TLogStore::Seal(std::uint32_t NextLength)
{
    SealOpen(NextLength);
    HandBlocks();
    Trim();
    // What became of the file is told where it happened, before the line that comes next, in
    // a block of its own that no drop takes away.
    if (!FNotice.isEmpty()) {
        FBlocks.push_back(NoticeBlock(std::exchange(FNotice, {}), FOpenFirst, FOpenFirst + FShift));
        ++FOpenFirst;
    }
}

TLogStore::TBlock TLogStore::NoticeBlock(const QByteArray &Text, qint64 FirstLine, qint64 FirstSerial)
{
    auto Notice = std::make_shared<TLogBlock>(TLogBlock::Needed(1, static_cast<std::size_t>(Text.size())));
    std::memcpy(Notice->Add(static_cast<std::uint32_t>(Text.size()), TLogEncoding::Utf8, TLogKind::Notice,
                    TLogFacts{LogTimeNow()}),
        Text.constData(), static_cast<std::size_t>(Text.size()));
    TBlock Kept;
    Kept.FirstLine = FirstLine;
    Kept.FirstSerial = FirstSerial;
    Kept.Lines = 1;
    Kept.Notice = true;
    FNoticeBytes += Notice->MemoryBytes();
    Kept.Memory = std::move(Notice);
    return Kept;
}

void TLogStore::SealOpen(std::uint32_t NextLength)
{
    if (FOpen && FOpenCount) {
        TBlock Sealed;
        Sealed.FirstLine = FOpenFirst;
        Sealed.FirstSerial = FOpenFirst + FShift;
        Sealed.Lines = static_cast<std::uint32_t>(FOpenCount);
        FMemoryBytes += FOpen->MemoryBytes();
        FUnwrittenBytes += FOpen->MemoryBytes();
        Sealed.Memory = std::move(FOpen);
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
    if (Done.Generation != FGeneration || FBlocks.empty()) return;
    const std::size_t Index = BlockIndexOfSerial(Done.FirstSerial);
    if (Index >= FBlocks.size()) return;
    TBlock &Stored = FBlocks[Index];
    if (Stored.FirstSerial != Done.FirstSerial || !Stored.Handed) return;
    Stored.Handed = false;
    FHandedBytes -= Stored.Memory->MemoryBytes();
    if (Done.Written) {
        Stored.Written = true;
        Stored.Place = Done.Place;
        FUnwrittenBytes -= Stored.Memory->MemoryBytes();
        FFileBytes += Done.Place.Stored;
        ++FFileBlocks;
        if (FFailureTold) {
            FFailureTold = false;
            FNotice = "The log's file is written again.";
        }
    } else {
        FFirstUnhanded = std::min(FFirstUnhanded, Index);
        if (!FFileFailed) FRetryAt = std::chrono::steady_clock::now() + FBudget.RetryAfter;
        FFileFailed = true;
        if (!FFailureTold) {
            FFailureTold = true;
            FNotice = "The log's file could not be written (" + QByteArray(std::strerror(Done.Error))
                + "): newer lines are kept in memory, up to " + SizeText(FBudget.LimitBytes) + ".";
        }
    }
    // The queue has room again, and the written block may leave memory. No line is dropped
    // here, so that indexes change in calls on the store only, never from the event loop.
    HandBlocks();
    LetGoOfWritten();
}

void TLogStore::OpenFile()
{
    FFileTried = true;
    QString Why;
    FFile = TLogBlockFile::Open(FBudget.Folder.isEmpty() ? TLogBlockFile::CacheFolder() : FBudget.Folder, Why);
    if (!FFile) {
        FNotice = "The log is kept in memory only, up to " + SizeText(FBudget.LimitBytes)
            + ", and its oldest lines are dropped beyond that: " + Why.toUtf8() + ".";
        return;
    }
    FFileCap = FBudget.FileBytes ? FBudget.FileBytes
                                 : std::min(FFile->FreeBytes() / 2, TLogStoreBudget::FileCeilingBytes);
    FFileBlockCap = FBudget.FileBlocks ? FBudget.FileBlocks : TLogStoreBudget::IndexBytes / sizeof(TBlock);
    if (!FWriter) FWriter = std::make_unique<TWorker>(TWorker::TEnd::Join);
}

bool TLogStore::RetryFile()
{
    const auto Now = std::chrono::steady_clock::now();
    if (Now < FRetryAt) return false;
    FRetryAt = Now + FBudget.RetryAfter;
    // Without room for a queue's worth, the write would fail again at once.
    if (FFile->FreeBytes() < 2 * FBudget.QueueBytes) return false;
    FFileFailed = false;
    return true;
}

void TLogStore::HandBlocks()
{
    // Nothing to hand yet: the file and its worker wait for the first sealed block.
    if (FBudget.MemoryOnly || FFirstUnhanded >= FBlocks.size()) return;
    if (!FFile) {
        if (!FFileTried) OpenFile();
        if (!FFile) return;
    }
    if (FFileFailed && !RetryFile()) return;
    for (; FFirstUnhanded < FBlocks.size(); ++FFirstUnhanded) {
        TBlock &Next = FBlocks[FFirstUnhanded];
        if (Next.Notice || Next.Written || Next.Handed) continue;
        const std::size_t Bytes = Next.Memory->MemoryBytes();
        if (FHandedBytes && FHandedBytes + Bytes > FBudget.QueueBytes) break;
        Next.Handed = true;
        FHandedBytes += Bytes;
        // The job holds the block and the file; only its report refers to the store, and runs
        // on the store's thread while the worker lives.
        FWriter->Post(
            [Store = this, File = FFile, Lines = Next.Memory,
                Done = TWriteReport{FGeneration, Next.FirstSerial, false, 0, {}}](
                std::stop_token Stop, const TWorker::TDeliver &Deliver) mutable {
                if (Stop.stop_requested()) return;
                Done.Written = File->Write(*Lines, Done.Place);
                if (!Done.Written) Done.Error = File->LastError();
                // Let go of before the report, so that the store's letting go frees the block.
                Lines.reset();
                Deliver([Store, Done] { Store->TakeReport(Done); });
            },
            Next.FirstSerial);
    }
}

void TLogStore::LetGoOfWritten()
{
    for (std::size_t Index = FFirstInMemory; FMemoryBytes > FBudget.KeptBytes && Index < FBlocks.size(); ++Index) {
        TBlock &Oldest = FBlocks[Index];
        if (Oldest.Memory && !Oldest.Notice) {
            if (!Oldest.Written) break;
            FMemoryBytes -= Oldest.Memory->MemoryBytes();
            Oldest.Memory.reset();
        }
        if (Index == FFirstInMemory) ++FFirstInMemory;
    }
}

void TLogStore::Trim()
{
    LetGoOfWritten();
    // Dropping a quarter at a time keeps the notices few.
    if (FUnwrittenBytes > FBudget.LimitBytes) DropUnwritten(FBudget.LimitBytes / 4 * 3);
    if (FFile && (FFileBytes > FFileCap || FFileBlocks > FFileBlockCap)) DropFromFile();
    ReleaseFromFile();
}

void TLogStore::DropUnwritten(std::size_t Target)
{
    auto Unwritten = [this](std::size_t Index) {
        const TBlock &B = FBlocks[Index];
        return B.Memory && !B.Written && !B.Notice;
    };
    while (FUnwrittenBytes > Target) {
        std::size_t First = FFirstInMemory;
        while (First < FBlocks.size() && !Unwritten(First)) ++First;
        if (First >= FBlocks.size()) return;
        // One stretch at a time: the oldest run of them, as far as the target needs.
        std::size_t End = First;
        std::size_t Freed = 0;
        while (End < FBlocks.size() && Unwritten(End) && FUnwrittenBytes - Freed > Target)
            Freed += FBlocks[End++].Memory->MemoryBytes();
        Collapse(First, End);
    }
}

void TLogStore::DropFromFile()
{
    // Down to fifteen sixteenths, so that the file's limit costs a notice now and then, not at
    // every block.
    const std::uint64_t BytesTarget = FFileCap / 16 * 15;
    const std::size_t BlocksTarget = FFileBlockCap / 16 * 15;
    std::uint64_t Bytes = FFileBytes;
    std::size_t Blocks = FFileBlocks;
    std::size_t End = 0;
    while (End < FBlocks.size() && (Bytes > BytesTarget || Blocks > BlocksTarget)) {
        const TBlock &Oldest = FBlocks[End];
        if (!Oldest.Written && !Oldest.Notice) break;
        if (Oldest.Written) {
            Bytes -= Oldest.Place.Stored;
            --Blocks;
        }
        ++End;
    }
    if (End) Collapse(0, End);
}

void TLogStore::Collapse(std::size_t First, std::size_t End)
{
    // A drop notice just before the stretch takes it in: one gap, one notice.
    if (First > 0 && FNoticeCounts.contains(FBlocks[First - 1].FirstSerial)) --First;
    const bool AtTheStart = First == 0;
    qint64 Lines = 0;
    std::vector<qint64> Forgotten;
    for (std::size_t Index = First; Index < End; ++Index) {
        const TBlock &Gone = FBlocks[Index];
        if (Gone.Notice) {
            // A notice of the file's state is no line of the log's, and counts for nothing.
            if (const auto Counted = FNoticeCounts.find(Gone.FirstSerial); Counted != FNoticeCounts.end()) {
                Lines += Counted->second;
                FNoticeCounts.erase(Counted);
            }
            FNoticeBytes -= Gone.Memory->MemoryBytes();
            continue;
        }
        Lines += Gone.Lines;
        FDropped += Gone.Lines;
        if (Gone.Memory) {
            FMemoryBytes -= Gone.Memory->MemoryBytes();
            if (!Gone.Written) FUnwrittenBytes -= Gone.Memory->MemoryBytes();
            if (Gone.Handed) {
                FHandedBytes -= Gone.Memory->MemoryBytes();
                Forgotten.push_back(Gone.FirstSerial);
            }
        }
        if (Gone.Written) {
            FFileBytes -= Gone.Place.Stored;
            --FFileBlocks;
            FToRelease.push_back(Gone.Place);
        }
    }
    if (FWriter && !Forgotten.empty())
        FWriter->Forget([&Forgotten](std::int64_t Serial) {
            return std::binary_search(Forgotten.begin(), Forgotten.end(), Serial);
        });

    const qint64 FromLine = FBlocks[First].FirstLine;
    const qint64 FirstSerial = FBlocks[First].FirstSerial;
    const bool Last = End == FBlocks.size();
    const qint64 EndLine = Last ? FOpenFirst : FBlocks[End].FirstLine;
    const qint64 EndSerial = Last ? FOpenFirst + FShift : FBlocks[End].FirstSerial;
    std::erase_if(FCache, [&](const auto &Cached) { return Cached.first >= FirstSerial && Cached.first < EndSerial; });

    // The notice has the last serial of the stretch, so serials stay in order; at the start
    // it also has the stretch's last number, and no other line's number changes.
    TBlock Kept = NoticeBlock(DropNotice(Lines, AtTheStart), AtTheStart ? EndLine - 1 : FromLine, EndSerial - 1);
    FNoticeCounts[Kept.FirstSerial] = Lines;
    FBlocks.erase(
        FBlocks.begin() + static_cast<std::ptrdiff_t>(First), FBlocks.begin() + static_cast<std::ptrdiff_t>(End));
    FBlocks.insert(FBlocks.begin() + static_cast<std::ptrdiff_t>(First), std::move(Kept));

    if (AtTheStart) {
        FFirst = EndLine - 1;
    } else {
        const qint64 Removed = EndLine - FromLine - 1;
        for (std::size_t Index = First + 1; Index < FBlocks.size(); ++Index) FBlocks[Index].FirstLine -= Removed;
        FOpenFirst -= Removed;
        FShift += Removed;
        const auto Merged = std::find_if(
            FGaps.begin(), FGaps.end(), [FirstSerial](const TGap &Gap) { return Gap.NoticeSerial == FirstSerial; });
        if (Merged != FGaps.end()) {
            Merged->NoticeSerial = EndSerial - 1;
        } else {
            const auto After = std::upper_bound(FGaps.begin(), FGaps.end(), FirstSerial,
                [](qint64 Serial, const TGap &Gap) { return Serial < Gap.FirstSerial; });
            FGaps.insert(After, TGap{FirstSerial, EndSerial - 1});
        }
        FCollapses.push_back(TLogCollapse{FromLine, Removed});
    }
    // The indexes into the blocks: those past the stretch moved down; none before it changed.
    const std::size_t Taken = End - First;
    auto Moved = [&](std::size_t Index) { return Index >= End ? Index - Taken + 1 : std::min(Index, First); };
    FFirstInMemory = Moved(FFirstInMemory);
    FFirstUnhanded = Moved(FFirstUnhanded);
}

void TLogStore::ReleaseFromFile()
{
    if (FToRelease.empty()) return;
    if (!FFile) {
        FToRelease.clear();
        return;
    }
    // A save may still read them.
    if (FReaders.use_count() > 1) return;
    std::sort(FToRelease.begin(), FToRelease.end(),
        [](const TLogBlockPlace &A, const TLogBlockPlace &B) { return A.Offset < B.Offset; });
    FWriter->Post([File = FFile, Places = std::exchange(FToRelease, {})](
                      std::stop_token, const TWorker::TDeliver &) { File->Release(Places); });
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
    FFileTried = FFileFailed = FFailureTold = false;
    FFileBytes = 0;
    FFileBlocks = 0;
    FToRelease.clear();
    FNotice.clear();
    FBlocks.clear();
    FBlocks.shrink_to_fit();
    FOpen.reset();
    // Numbering goes on from the end, so that a number kept from before names no new line.
    FOpenFirst = FFirst = FOpenFirst + FOpenCount;
    FOpenCount = 0;
    FClearedSerial = FOpenFirst + FShift;
    FClearedShift = FShift;
    FDropped = 0;
    FGaps.clear();
    FCollapses.clear();
    FNoticeCounts.clear();
    FMemoryBytes = FUnwrittenBytes = FHandedBytes = FNoticeBytes = 0;
    FFirstInMemory = FFirstUnhanded = 0;
    FCache.clear();
    FCache.shrink_to_fit();
#if defined(__GLIBC__)
    // glibc keeps freed memory for the process; the log's may be hundreds of megabytes.
    malloc_trim(0);
#endif
}

qint64 TLogStore::LineOfSerial(qint64 Serial) const
{
    if (Serial < FClearedSerial) return -1;
    qint64 Line = Serial - FClearedShift;
    for (const TGap &Gap : FGaps) {
        if (Serial < Gap.FirstSerial) break;
        if (Serial < Gap.NoticeSerial) return -1;
        Line -= Gap.NoticeSerial - Gap.FirstSerial;
    }
    if (Line < FFirst || Line >= EndLine()) return -1;
    return Line;
}

qint64 TLogStore::SerialOfLine(qint64 Line) const
{
    qint64 Serial = Line + FClearedShift;
    // Each gap before the line's place moved it down by the lines it took.
    for (const TGap &Gap : FGaps) {
        if (Serial < Gap.FirstSerial) break;
        Serial += Gap.NoticeSerial - Gap.FirstSerial;
    }
    return Serial;
}

std::size_t TLogStore::BlockIndexOf(qint64 LineNumber) const
{
    const auto After = std::upper_bound(FBlocks.begin(), FBlocks.end(), LineNumber,
        [](qint64 Number, const TBlock &B) { return Number < B.FirstLine; });
    return static_cast<std::size_t>(After - FBlocks.begin()) - 1;
}

std::size_t TLogStore::BlockIndexOfSerial(qint64 Serial) const
{
    const auto After = std::upper_bound(
        FBlocks.begin(), FBlocks.end(), Serial, [](qint64 Number, const TBlock &B) { return Number < B.FirstSerial; });
    return After == FBlocks.begin() ? FBlocks.size() : static_cast<std::size_t>(After - FBlocks.begin()) - 1;
}

const TLogStore::TBlock &TLogStore::BlockOf(qint64 LineNumber) const
{
    return FBlocks[BlockIndexOf(LineNumber)];
}

std::shared_ptr<const TLogBlock> TLogStore::Load(const TBlock &Stored) const
{
    if (Stored.Memory) return Stored.Memory;
    const auto Cached = std::find_if(
        FCache.begin(), FCache.end(), [&Stored](const auto &Entry) { return Entry.first == Stored.FirstSerial; });
    if (Cached != FCache.end()) {
        std::rotate(FCache.begin(), Cached, Cached + 1);
        return FCache.front().second;
    }
    if (!FFile) return nullptr;
    std::shared_ptr<const TLogBlock> Read = FFile->Read(Stored.Place);
    if (!Read || Read->Count() != Stored.Lines) return nullptr;
    if (FCache.size() == CachedBlocks) FCache.pop_back();
    FCache.insert(FCache.begin(), {Stored.FirstSerial, Read});
    return Read;
}

TLogLine TLogStore::Line(qsizetype Index) const
{
    const qint64 Number = FFirst + Index;
    if (Number >= FOpenFirst) return FOpen->Line(static_cast<std::size_t>(Number - FOpenFirst));
    const TBlock &Stored = BlockOf(Number);
    const std::shared_ptr<const TLogBlock> Lines = Load(Stored);
    if (!Lines) return TLogLine{UnreadableLine, TLogEncoding::Utf8, TLogKind::Notice, {}};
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
                                   : TLogLine{UnreadableLine, TLogEncoding::Utf8, TLogKind::Notice, {}});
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
    Taken.FReaders = FReaders;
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
        Taken.Add(std::move(Run));
        Number = BlockEnd;
    }
    if (Number < End) {
        // The open block still grows: its lines so far are copied.
        TLogSnapshot::TPiece Run;
        Run.Skip = static_cast<std::size_t>(Number - FOpenFirst);
        Run.Lines = static_cast<std::size_t>(End - Number);
        Run.Memory = FOpen->Head(Run.Skip + Run.Lines);
        Taken.Add(std::move(Run));
    }
    return Taken;
}

std::size_t TLogStore::MemoryBytes() const
{
    return FMemoryBytes + FNoticeBytes + (FOpen ? FOpen->MemoryBytes() : 0);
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
    // What Trim gave back to the file system is done, too.
    FWriter->Wait();
}
