// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogFilter.h"

#include "LogModel.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {

constexpr int ChunkShift = 16; // as TLogLineSet's chunks
constexpr auto Frame = std::chrono::milliseconds(16);
constexpr int LinesPerStopCheck = 1024;

// Each reading thread holds about half a MiB while the pass runs (its buffers to read blocks
// with, a block, its stack): eight keep a filter within its few MiB, and read a hundred million
// lines in about a second.
constexpr unsigned MostThreads = 8;

// The K-th piece of Count in the order that spreads out from Middle: Middle, one above, one
// below, two above, ...; where one side runs out, the other goes on alone.
std::size_t Spread(std::size_t K, std::size_t Middle, std::size_t Count)
{
    const std::size_t Below = Middle, Above = Count - Middle - 1, Both = std::min(Below, Above);
    if (K == 0) return Middle;
    if (K <= 2 * Both) return K % 2 ? Middle + (K + 1) / 2 : Middle - K / 2;
    const std::size_t Alone = Both + (K - 2 * Both);
    return Above > Below ? Middle + Alone : Middle - Alone;
}

} // namespace

// What a job learned of its lines. Entries that start and end within them are decided; the
// lines before the first start belong to an entry from below, and the last entry may go on
// into the next region: both are left for the GUI thread to join with their neighbours'.
struct TLogFilter::TResult {
    bool HasStart = false, LeadPassed = false, TailPassed = false;
    qint64 LeadEnd = 0, TailStart = 0;
    TLogLineSet::TRuns Shown;
    std::vector<std::pair<qint64, TCount>> Counts; // by chunk
    bool Stopped = false;

    // Reads Lines, whose first line is number First; with LogStart, that line opens an entry.
    void Evaluate(const TLogSnapshot &Lines, std::size_t Piece, qint64 First, bool LogStart, const TLineTest &Test,
        const std::function<bool()> &Stop)
    {
        qint64 Line = First, EntryStart = 0;
        bool InEntry = false, Passed = false;
        LeadEnd = First;
        const auto Close = [&](qint64 End) {
            const qint64 Chunk = EntryStart >> ChunkShift;
            if (Counts.empty() || Counts.back().first != Chunk) Counts.emplace_back(Chunk, TCount{});
            ++Counts.back().second.Entries;
            if (!Passed) return;
            ++Counts.back().second.Shown;
            if (!Shown.empty() && Shown.back().second == EntryStart)
                Shown.back().second = End;
            else
                Shown.emplace_back(EntryStart, End);
        };
        const TLogSnapshot::TReader Take = [&](QByteArrayView Bytes, TLogEncoding How, TLogKind Kind) {
            if (Kind != TLogKind::Text || (LogStart && Line == First)) {
                if (InEntry) Close(Line);
                if (!HasStart) LeadEnd = Line;
                HasStart = InEntry = true;
                EntryStart = Line;
                Passed = false;
            }
            bool &Decided = InEntry ? Passed : LeadPassed;
            if (!Decided) Decided = Test(Bytes, How, Kind);
            ++Line;
            return (Line - First) % LinesPerStopCheck != 0 || !Stop();
        };
        TLogSnapshot::TRead Read = TLogSnapshot::TRead::Done;
        if (Piece == std::size_t(-1))
            Read = Lines.ForEach(Take);
        else
            Read = Lines.ForEachIn(Piece, Take);
        Stopped = Read == TLogSnapshot::TRead::Stopped;
        // Lines that could not be read back show nothing and start nothing.
        if (!HasStart) LeadEnd = First + (Piece == std::size_t(-1) ? Lines.Count() : Lines.PieceLines(Piece));
        if (InEntry) {
            TailStart = EntryStart;
            TailPassed = Passed;
        }
    }
};

// What the pass's jobs share: the lines as they were at Start, and the next piece to take.
struct TLogFilter::TPass {
    TLogSnapshot Lines;
    qint64 First = 0;
    std::size_t Middle = 0;
    std::atomic<std::size_t> Next = 0;
    std::atomic<bool> Stopped = false;
};

std::size_t TLogFilter::Threads()
{
    return std::min(MostThreads, std::max(1u, std::thread::hardware_concurrency() - 1));
}

TLogFilter::TLineTestMaker TLogFilter::FromSource(QByteArrayView Source)
{
    const QByteArray Header = "FROM: " + Source.toByteArray();
    return [Header] {
        return [Header](QByteArrayView Bytes, TLogEncoding, TLogKind Kind) {
            return Kind == TLogKind::Header && Bytes == Header;
        };
    };
}

TLogFilter::TLineTestMaker TLogFilter::OnlySent()
{
    return [] {
        return [](QByteArrayView Bytes, TLogEncoding, TLogKind Kind) {
            return Kind == TLogKind::Header && Bytes.startsWith("TO: ");
        };
    };
}

TLogFilter::TLineTestMaker TLogFilter::OnlyReceived()
{
    return [] {
        return [](QByteArrayView Bytes, TLogEncoding, TLogKind Kind) {
            return Kind == TLogKind::Header && Bytes.startsWith("FROM: ");
        };
    };
}

TLogFilter::TLogFilter(const TLogModel &Model, TLineTestMaker MakeTest, QObject *Parent)
    : QObject(Parent)
    , FModel(Model)
    , FMakeTest(std::move(MakeTest))
    , FWorkers(TWorker::TEnd::Join, Threads())
{
    connect(&FModel, &TLogModel::Cleared, this, [this] {
        if (!FStarted) return;
        // Nothing is left to evaluate; new lines are taken as they come.
        Reset();
        FPostedEnd = FSeenFirst = FModel.EndLine();
        MarkChanged();
    });
    FTimer.setInterval(Frame);
    connect(&FTimer, &QTimer::timeout, this, &TLogFilter::Tick);
}

TLogFilter::~TLogFilter()
{
    Stop();
}

void TLogFilter::Reset()
{
    if (FPass) FPass->Stopped = true;
    FPass.reset();
    ++FGeneration;
    FWorkers.Forget([](std::int64_t) { return true; });
    FTail.Forget([](std::int64_t) { return true; });
    FShown.Clear();
    FEntries = FShownEntries = 0;
    FCounts.clear();
    FCountBase = FModel.FirstLine() >> ChunkShift;
    FRegions.clear();
    FRegionBase = 0;
    FPendingRegions = FOpenTails = FPassRegions = 0;
    FRecountNeeded = FRecountRunning = false;
    FBatchesRunning = 0;
    // A change told of before now is not told.
    FChangeQueued = FChangeLate = false;
}

void TLogFilter::Stop()
{
    Reset();
    FStarted = false;
    FTimer.stop();
}

void TLogFilter::Start(qint64 Near)
{
    Reset();
    FStarted = true;
    FNear = Near;
    FSeenFirst = FModel.FirstLine();
    FPostedEnd = FModel.EndLine();
    FTimer.start();
    auto Pass = std::make_shared<TPass>();
    Pass->Lines = FModel.Snapshot(FSeenFirst, FPostedEnd);
    Pass->First = FSeenFirst;
    const std::size_t Pieces = Pass->Lines.PieceCount();
    MarkChanged();
    if (Pieces == 0) return;
    for (std::size_t P = 0; P < Pieces; ++P) {
        const qint64 From = Pass->First + Pass->Lines.PieceStart(P);
        FRegions.push_back(TRegion{From, From + Pass->Lines.PieceLines(P)});
        if (Near >= From) Pass->Middle = P;
    }
    FPendingRegions = FPassRegions = qint64(Pieces);
    FPass = Pass;
    const std::uint64_t Generation = FGeneration;
    for (std::size_t Job = 0; Job < std::min(Pieces, Threads()); ++Job) {
        FWorkers.Post([this, Pass, Generation, Test = FMakeTest()](
                          const std::stop_token &Stop, const TWorker::TDeliver &Deliver) {
            const auto Stopped = [&] { return Pass->Stopped.load(std::memory_order_relaxed) || Stop.stop_requested(); };
            const std::size_t Count = Pass->Lines.PieceCount();
            for (std::size_t K = Pass->Next++; K < Count && !Stopped(); K = Pass->Next++) {
                const std::size_t Piece = Spread(K, Pass->Middle, Count);
                auto Result = std::make_shared<TResult>();
                Result->Evaluate(
                    Pass->Lines, Piece, Pass->First + Pass->Lines.PieceStart(Piece), Piece == 0, Test, Stopped);
                if (Result->Stopped) return;
                Deliver([this, Generation, Piece, Result] { Arrived(Generation, qint64(Piece), *Result); });
            }
        });
    }
}

void TLogFilter::Tick()
{
    TakeNewLines();
    if (FChangeLate && !FChangeQueued) MarkChanged();
}

void TLogFilter::TakeNewLines()
{
    if (!FStarted) return;
    TakeDrop();
    // A flood's lines go in one batch a frame; the next waits while two are out.
    if (FModel.EndLine() > FPostedEnd && FBatchesRunning < 2) PostBatch();
    if (FRecountNeeded && !FRecountRunning && Complete()) PostRecount();
}

void TLogFilter::TakeDrop()
{
    const qint64 First = FModel.FirstLine();
    if (First <= FSeenFirst) return;
    FSeenFirst = First;
    FShown.RemoveBelow(First);
    while (!FCounts.empty() && FCountBase < First >> ChunkShift) {
        FEntries -= FCounts.front().Entries;
        FShownEntries -= FCounts.front().Shown;
        FCounts.pop_front();
        ++FCountBase;
    }
    FCountBase = std::max(FCountBase, First >> ChunkShift);
    // The chunk that the first line is in keeps entries that went: counted again on a worker.
    FRecountNeeded = true;
    MarkChanged();
}

void TLogFilter::PostBatch()
{
    const qint64 From = std::max(FPostedEnd, FModel.FirstLine()), End = FModel.EndLine();
    FPostedEnd = End;
    const qint64 Id = FRegionBase + qint64(FRegions.size());
    // Lines with no region before them open the log: they form an entry of their own.
    const bool LogStart = FRegions.empty();
    FRegions.push_back(TRegion{From, End});
    ++FBatchesRunning;
    const std::uint64_t Generation = FGeneration;
    FTail.Post([this, Lines = FModel.Snapshot(From, End), From, LogStart, Id, Generation, Test = FMakeTest()](
                   const std::stop_token &Stop, const TWorker::TDeliver &Deliver) {
        auto Result = std::make_shared<TResult>();
        Result->Evaluate(Lines, std::size_t(-1), From, LogStart, Test, [&] { return Stop.stop_requested(); });
        if (Result->Stopped) return;
        Deliver([this, Generation, Id, Result] {
            if (Generation == FGeneration) --FBatchesRunning;
            Arrived(Generation, Id, *Result);
        });
    });
}

void TLogFilter::PostRecount()
{
    FRecountNeeded = false;
    FRecountRunning = true;
    const qint64 First = FModel.FirstLine(), Chunk = First >> ChunkShift, ChunkEnd = (Chunk + 1) << ChunkShift;
    // The entry cut by the drop was decided when it was whole.
    const bool CutShown = FShown.Contains(First);
    const std::uint64_t Generation = FGeneration;
    FTail.Post([this, Lines = FModel.Snapshot(First, FPostedEnd), First, Chunk, ChunkEnd, CutShown, Generation,
                   Test = FMakeTest()](const std::stop_token &Stop, const TWorker::TDeliver &Deliver) {
        TCount Count;
        TFirstEntry Entry{First, -1, false, false};
        qint64 Line = First;
        bool Passed = false, Open = false, Cut = false;
        const TLogSnapshot::TRead Read = Lines.ForEach([&](QByteArrayView Bytes, TLogEncoding How, TLogKind Kind) {
            if (Kind != TLogKind::Text || Line == First) {
                if (Open && Passed) ++Count.Shown;
                if (Line == First) Entry.Starts = Kind != TLogKind::Text;
                if (Line > First && Entry.End < 0) {
                    Entry.End = Line;
                    Entry.Passed = Passed;
                }
                Open = Line < ChunkEnd;
                if (!Open) return false;
                ++Count.Entries;
                Cut = Line == First && Kind == TLogKind::Text;
                Passed = Cut && CutShown;
            }
            if (!Cut && !Passed) Passed = Test(Bytes, How, Kind);
            ++Line;
            return !Stop.stop_requested();
        });
        if (Open && Passed) ++Count.Shown;
        if (Entry.End < 0) {
            Entry.End = Line;
            Entry.Passed = Passed;
        }
        if (Read == TLogSnapshot::TRead::Stopped && Stop.stop_requested()) return;
        Deliver([this, Generation, Chunk, Count, Entry] { Recounted(Generation, Chunk, Count, Entry); });
    });
}

void TLogFilter::Recounted(std::uint64_t Generation, qint64 Chunk, TCount Count, TFirstEntry Entry)
{
    if (Generation != FGeneration) return;
    FRecountRunning = false;
    // A notice that took the place of the dropped lines' last one starts an entry that was
    // never decided as such; a cut entry keeps what it was decided when whole.
    if (Entry.First == FSeenFirst && Entry.Starts) {
        if (Entry.Passed)
            AddShown(Entry.First, Entry.End);
        else
            FShown.RemoveBelow(Entry.End);
    }
    if (Chunk < FCountBase) return;
    AddCount(Chunk, 0, 0);
    TCount &Kept = FCounts[std::size_t(Chunk - FCountBase)];
    FEntries += Count.Entries - Kept.Entries;
    FShownEntries += Count.Shown - Kept.Shown;
    Kept = Count;
    MarkChanged();
}

TLogFilter::TRegion *TLogFilter::RegionAt(qint64 Id)
{
    const qint64 At = Id - FRegionBase;
    return At >= 0 && At < qint64(FRegions.size()) ? &FRegions[std::size_t(At)] : nullptr;
}

const TLogFilter::TRegion *TLogFilter::RegionOf(qint64 Line) const
{
    const auto After = std::upper_bound(
        FRegions.begin(), FRegions.end(), Line, [](qint64 L, const TRegion &R) { return L < R.First; });
    if (After == FRegions.begin()) return nullptr;
    const TRegion &Found = *std::prev(After);
    return Line < Found.End ? &Found : nullptr;
}

void TLogFilter::Arrived(std::uint64_t Generation, qint64 Id, const TResult &Result)
{
    if (Generation != FGeneration) return;
    TRegion *Region = RegionAt(Id);
    if (!Region || Region->Arrived) return;
    Region->Arrived = true;
    Region->HasStart = Result.HasStart;
    Region->LeadPassed = Result.LeadPassed;
    Region->LeadEnd = Result.LeadEnd;
    Region->TailStart = Result.TailStart;
    Region->TailPassed = Result.TailPassed;
    if (Id < FPassRegions) {
        --FPendingRegions;
        if (Region->HasStart) ++FOpenTails;
    }
    for (const auto &[From, To] : Result.Shown) AddShown(From, To);
    for (const auto &[Chunk, Count] : Result.Counts) AddCount(Chunk, Count.Entries, Count.Shown);
    // The entry that this region's first lines belong to, from below.
    // The entry that this region's first lines belong to (or that ends where it starts), from below.
    for (qint64 Below = Id - 1; const TRegion *Owner = RegionAt(Below); --Below) {
        if (!Owner->Arrived) break;
        if (Owner->HasStart) {
            Resolve(Below);
            break;
        }
    }
    if (RegionAt(Id)->HasStart) Resolve(Id);
    if (Complete()) FPass.reset();
    Prune();
    MarkChanged();
}

void TLogFilter::Resolve(qint64 Id)
{
    TRegion &Start = *RegionAt(Id);
    if (Start.Tail == TRegion::TTail::Final) return;
    bool Passed = Start.TailPassed;
    qint64 End = Start.End, Next = Id + 1;
    for (; const TRegion *Region = RegionAt(Next); ++Next) {
        if (!Region->Arrived) return;
        Passed = Passed || Region->LeadPassed;
        End = Region->HasStart ? Region->LeadEnd : Region->End;
        if (Region->HasStart) break;
    }
    const bool Ends = RegionAt(Next) != nullptr;
    if (Start.Tail == TRegion::TTail::Open) {
        if (Id < FPassRegions) --FOpenTails;
        AddCount(Start.TailStart >> ChunkShift, 1, Passed ? 1 : 0);
    } else if (Passed && !Start.TailShown) {
        // The log's last entry, counted as it was, grew by lines that pass.
        AddCount(Start.TailStart >> ChunkShift, 0, 1);
    }
    Passed = Passed || Start.TailShown;
    if (Passed) AddShown(Start.TailStart, End);
    Start.TailShown = Passed;
    Start.Tail = Ends ? TRegion::TTail::Final : TRegion::TTail::Provisional;
}

void TLogFilter::Prune()
{
    // Regions wholly decided go; the last stays, for the lines that may join its last entry.
    while (FRegions.size() > 1 && FRegions.front().Arrived
        && (!FRegions.front().HasStart || FRegions.front().Tail == TRegion::TTail::Final)) {
        FRegions.pop_front();
        ++FRegionBase;
    }
}

void TLogFilter::AddShown(qint64 From, qint64 To)
{
    FShown.Add(std::max(From, FSeenFirst), To);
}

void TLogFilter::AddCount(qint64 Chunk, qint64 Entries, qint64 Shown)
{
    if (Chunk < FCountBase) return;
    while (Chunk - FCountBase >= qint64(FCounts.size())) FCounts.emplace_back();
    TCount &Count = FCounts[std::size_t(Chunk - FCountBase)];
    Count.Entries += Entries;
    Count.Shown += Shown;
    FEntries += Entries;
    FShownEntries += Shown;
}

void TLogFilter::MarkChanged()
{
    if (FChangeQueued) return;
    const auto Now = std::chrono::steady_clock::now();
    if (Now - FLastChanged < Frame) {
        // The timer tells of it once the frame is over.
        FChangeLate = true;
        return;
    }
    FChangeQueued = true;
    FChangeLate = false;
    QMetaObject::invokeMethod(
        this,
        [this, Generation = FGeneration] {
            FChangeQueued = false;
            // A stopped filter tells of nothing.
            if (Generation != FGeneration || !FStarted) return;
            FLastChanged = std::chrono::steady_clock::now();
            emit Changed();
        },
        Qt::QueuedConnection);
}

bool TLogFilter::Decided(qint64 From, qint64 To) const
{
    if (!FStarted) return false;
    From = std::max(From, FSeenFirst);
    To = std::min(To, FPostedEnd);
    if (From >= To) return true;
    const auto Before = [](qint64 L, const TRegion &R) { return L < R.First; };
    // Regions that went were wholly decided.
    auto At = std::upper_bound(FRegions.begin(), FRegions.end(), From, Before);
    if (At != FRegions.begin() && std::prev(At)->End > From) --At;
    for (; At != FRegions.end() && At->First < To; ++At) {
        if (!At->Arrived || (At->HasStart && At->Tail == TRegion::TTail::Open)) return false;
        if (At->HasStart && At->LeadEnd == At->First) continue;
        // Its first lines are decided with the entry that they belong to, from below.
        for (auto Owner = At; Owner != FRegions.begin();) {
            --Owner;
            if (!Owner->Arrived) return false;
            if (!Owner->HasStart) continue;
            if (Owner->Tail == TRegion::TTail::Open) return false;
            break;
        }
    }
    return true;
}

std::size_t TLogFilter::MemoryBytes() const
{
    std::size_t Bytes = sizeof(*this) + FShown.MemoryBytes() + FCounts.size() * sizeof(TCount)
        + FRegions.size() * sizeof(TRegion);
    // The pass's snapshot: a place and a start for each piece.
    if (FPass) Bytes += sizeof(TPass) + FPass->Lines.PieceCount() * 64;
    return Bytes;
}
