// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogFinder.h"

#include "LogBlock.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// What one block holds of the matches, with From as the search's starting point.
struct TPieceFinds {
    qint64 Count = 0;
    qint64 BeforeFrom = 0; // matches that start before From
    std::optional<TLogRange> First, Last, FirstAtOrAfter, LastBefore;
    bool Done = false;
};

std::size_t WorkerThreads()
{
    // One thread is left to the GUI and the receive path.
    const unsigned Cores = std::thread::hardware_concurrency();
    return Cores > 1 ? Cores - 1 : 1;
}

} // namespace

struct TLogFinder::TSearch {
    TSearch(TLogSnapshot TheLines, qint64 TheFirstLine, TLogMatcher TheMatcher, TLogPosition TheFrom, bool IsBackward,
        TShownRuns TheShown)
        : Lines(std::move(TheLines))
        , FirstLine(TheFirstLine)
        , Matcher(std::move(TheMatcher))
        , From(TheFrom)
        , Backward(IsBackward)
        , Shown(std::move(TheShown))
        , Pieces(Lines.PieceCount())
    {
    }

    const TLogSnapshot Lines;
    const qint64 FirstLine;
    // Each worker takes a copy of its own.
    const TLogMatcher Matcher;
    const TLogPosition From;
    const bool Backward;
    const TShownRuns Shown;
    const std::size_t Pieces;
    std::atomic<bool> Stopped = false;
    std::atomic<std::size_t> NextStep = 0;

    // The piece that holds From's line, or the nearest one.
    std::size_t FromPiece() const
    {
        const qint64 Index = From.Line - FirstLine;
        std::size_t Low = 0, High = Pieces;
        while (High - Low > 1) {
            const std::size_t Middle = Low + (High - Low) / 2;
            if (Lines.PieceStart(Middle) <= Index)
                Low = Middle;
            else
                High = Middle;
        }
        return Low;
    }
    // Step 0 to Pieces of the search's order: From's piece, then onwards round the end of the log
    // and back to From's piece, which its last step looks at again for what lies on its other side.
    std::size_t PieceOfStep(std::size_t Step) const
    {
        return Backward ? (Start + Pieces - Step % Pieces) % Pieces : (Start + Step) % Pieces;
    }
    bool StepWraps(std::size_t Step) const { return Backward ? Step > Start : Start + Step >= Pieces; }

    std::size_t Start = 0;
    // Under Lock: every piece's finds, and how far the answer has been decided.
    std::mutex Lock;
    std::vector<TPieceFinds> Finds;
    std::size_t Decided = 0; // steps before it hold no answer
    bool Answered = false;
    std::size_t Done = 0;
    std::size_t AnswerPiece = 0;
    qint64 AnswerWithin = 0; // matches before the answer in its piece
};

TLogFinder::TLogFinder(QObject *Parent)
    : QObject(Parent)
    , FThreads(WorkerThreads())
    , FWorkers(TWorker::TEnd::Join, FThreads)
{
}

TLogFinder::~TLogFinder()
{
    Cancel();
}

void TLogFinder::Cancel()
{
    ++FGeneration;
    if (FSearch) FSearch->Stopped = true;
    FSearch.reset();
    const std::uint64_t Current = FGeneration;
    FWorkers.Forget([Current](std::int64_t Key) { return static_cast<std::uint64_t>(Key) < Current; });
}

void TLogFinder::Start(TLogSnapshot Lines, qint64 FirstLine, const TLogFindPattern &Pattern,
    const QByteArray &NarrowCharset, TLogPosition From, bool Backward, TShownRuns Shown)
{
    Cancel();
    const std::uint64_t Generation = FGeneration;
    FSearch = std::make_shared<TSearch>(
        std::move(Lines), FirstLine, TLogMatcher(Pattern, NarrowCharset), From, Backward, std::move(Shown));
    // With nothing to look for, or nowhere to look, one worker tells so.
    const bool Nothing = FSearch->Pieces == 0 || Pattern.Text.isEmpty() || !FSearch->Matcher.Valid();
    const std::size_t Jobs = Nothing ? 1 : std::min(FThreads, FSearch->Pieces);
    for (std::size_t Job = 0; Job < Jobs; ++Job)
        FWorkers.Post(
            [this, Search = FSearch, Generation, Nothing](std::stop_token Stop, const TWorker::TDeliver &Deliver) {
                const std::stop_callback OnStop(Stop, [&Search] { Search->Stopped = true; });
                if (!Nothing) return Work(*Search, Deliver, Generation);
                Deliver([this, Generation] {
                    if (Generation != FGeneration) return;
                    emit NotFound();
                    emit Counted(0, 0);
                });
            },
            static_cast<std::int64_t>(Generation));
}

void TLogFinder::Work(TSearch &Search, const TWorker::TDeliver &Deliver, std::uint64_t Generation)
{
    {
        // The first worker lays out the search, so that the GUI thread does nothing per block.
        const std::lock_guard Guard(Search.Lock);
        if (Search.Finds.empty()) {
            Search.Start = Search.FromPiece();
            Search.Finds.resize(Search.Pieces);
        }
    }
    const TLogMatcher Matcher(Search.Matcher);
    std::vector<std::pair<qint64, qint64>> Shown;
    TLogMatcher::TLineRuns Runs;
    for (;;) {
        const std::size_t Step = Search.NextStep.fetch_add(1, std::memory_order_relaxed);
        if (Step >= Search.Pieces || Search.Stopped.load(std::memory_order_relaxed)) return;
        const std::size_t Piece = Search.PieceOfStep(Step);
        const qint64 FirstLine = Search.FirstLine + Search.Lines.PieceStart(Piece);
        const qint64 EndLine = FirstLine + Search.Lines.PieceLines(Piece);
        Shown.clear();
        if (Search.Shown)
            Search.Shown(FirstLine, EndLine, Shown);
        else
            Shown.emplace_back(FirstLine, EndLine);

        TPieceFinds Finds;
        std::size_t First = 0;
        // A block not shown at all is not even read; one that cannot be read has no matches.
        const std::shared_ptr<const TLogBlock> Block = Shown.empty() ? nullptr : Search.Lines.PieceBlock(Piece, First);
        if (Block) {
            Runs.clear();
            for (const auto &[From, End] : Shown) {
                const qint64 Low = std::max(From, FirstLine), High = std::min(End, EndLine);
                if (Low < High)
                    Runs.emplace_back(First + std::size_t(Low - FirstLine), First + std::size_t(High - FirstLine));
            }
            const bool Whole = Matcher.MatchesInBlock(
                *Block, Runs, Search.Stopped, [&](std::size_t Line, const std::vector<TLogMatch> &Matches) {
                    const qint64 Number = FirstLine + qint64(Line - First);
                    for (const TLogMatch &M : Matches) {
                        const TLogRange Range{{Number, M.Column}, {Number, M.Column + M.Length}};
                        ++Finds.Count;
                        if (!Finds.First) Finds.First = Range;
                        Finds.Last = Range;
                        if (Range.From < Search.From) {
                            ++Finds.BeforeFrom;
                            Finds.LastBefore = Range;
                        } else if (!Finds.FirstAtOrAfter) {
                            Finds.FirstAtOrAfter = Range;
                        }
                    }
                    return true;
                });
            if (!Whole) return;
        }

        const std::lock_guard Guard(Search.Lock);
        if (Search.Stopped.load(std::memory_order_relaxed)) return;
        Finds.Done = true;
        Search.Finds[Piece] = std::move(Finds);
        ++Search.Done;
        DeliverAnswer(Search, Deliver, Generation);
    }
}

void TLogFinder::DeliverAnswer(TSearch &Search, const TWorker::TDeliver &Deliver, std::uint64_t Generation)
{
    // The answer is in the first step whose piece has a match on the step's side of From: every
    // step before it must be done, none after it can change it.
    for (; !Search.Answered && Search.Decided <= Search.Pieces; ++Search.Decided) {
        const std::size_t Piece = Search.PieceOfStep(Search.Decided);
        const TPieceFinds &Finds = Search.Finds[Piece];
        if (!Finds.Done) return;
        const bool Wraps = Search.StepWraps(Search.Decided);
        const std::optional<TLogRange> &Match = Search.Backward ? (Wraps ? Finds.Last : Finds.LastBefore)
                                                                : (Wraps ? Finds.First : Finds.FirstAtOrAfter);
        if (!Match) continue;
        Search.Answered = true;
        Search.AnswerPiece = Piece;
        Search.AnswerWithin = &Match == &Finds.First ? 0
            : &Match == &Finds.Last                  ? Finds.Count - 1
            : &Match == &Finds.FirstAtOrAfter        ? Finds.BeforeFrom
                                                     : Finds.BeforeFrom - 1;
        Deliver([this, Generation, Found = *Match, Wraps] {
            if (Generation == FGeneration) emit this->Found(Found, Wraps);
        });
        break;
    }
    if (!Search.Answered && Search.Decided > Search.Pieces) {
        // Once only: Decided stays past the end, and Answered marks it told.
        Search.Answered = true;
        Search.AnswerPiece = Search.Pieces;
        Deliver([this, Generation] {
            if (Generation == FGeneration) emit NotFound();
        });
    }
    if (Search.Done < Search.Pieces || !Search.Answered) return;
    qint64 Total = 0, Before = 0;
    for (std::size_t Piece = 0; Piece < Search.Pieces; ++Piece) {
        if (Piece == Search.AnswerPiece) Before = Total;
        Total += Search.Finds[Piece].Count;
    }
    const qint64 Index = Search.AnswerPiece < Search.Pieces ? Before + Search.AnswerWithin + 1 : 0;
    Deliver([this, Generation, Index, Total] {
        if (Generation == FGeneration) emit Counted(Index, Total);
    });
}
