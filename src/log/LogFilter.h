// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include "LogLine.h"
#include "LogLineSet.h"
#include "Worker.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>

class TLogModel;

// The entries of a log that pass a test of their lines, worked out off the GUI thread: the
// whole log on several threads at once, nearest a given line first, then new lines as they
// come. An entry (a header or notice and the text lines after it; text lines that open the log
// form one of their own) is shown when any of its lines passes, and then all of its lines are.
// Lives on the GUI thread; it never reads the log's file there, nor loops over lines.
class TLogFilter : public QObject {
    Q_OBJECT
public:
    using TLineTest = std::function<bool(QByteArrayView Bytes, TLogEncoding How, TLogKind Kind)>;
    // Called on the GUI thread once for each job; the test it makes is used on that job's
    // thread only, so it may hold a decoder of its own.
    using TLineTestMaker = std::function<TLineTest()>;

    // The headers of datagrams received from Source ("127.0.0.1:5000").
    static TLineTestMaker FromSource(QByteArrayView Source);
    // The headers of sent messages, or of received datagrams.
    static TLineTestMaker OnlySent();
    static TLineTestMaker OnlyReceived();

    // How many threads a filter reads the log on.
    static std::size_t Threads();

    TLogFilter(const TLogModel &Model, TLineTestMaker MakeTest, QObject *Parent = nullptr);
    // Stops at once; no result comes after.
    ~TLogFilter() override;

    // Evaluates the whole log again, the lines nearest Near first.
    void Start(qint64 Near);
    // For the owner to call when lines were renumbered: starts again where the last start was.
    void Restart() { Start(FNear); }
    // Cancels every job; nothing arrives after it, and the filter stands still until Start.
    void Stop();
    // Takes the lines added since the last batch, and any drop of the oldest (the filter's
    // timer does so every frame; a caller may do so at once).
    void TakeNewLines();

    // The shown lines, as a copy that other threads may read.
    TLogLineSet Shown() const { return FShown; }
    // The shown lines themselves, for this thread: they grow in place as results arrive.
    const TLogLineSet &ShownLines() const { return FShown; }
    qint64 ShownEntries() const { return FShownEntries; }
    qint64 Entries() const { return FEntries; }
    // The log as it was at Start has been evaluated; new lines are evaluated as they come.
    bool Complete() const { return FStarted && FPendingRegions == 0 && FOpenTails == 0; }
    // The line numbers below which lines have been handed to a job.
    qint64 TakenEnd() const { return FPostedEnd; }
    bool Running() const { return FStarted; }
    // Whether every line in [From, To) is known to be shown or not.
    bool Decided(qint64 From, qint64 To) const;
    // Everything the filter holds: the line set, the counts and the evaluation's bookkeeping.
    std::size_t MemoryBytes() const;

signals:
    // Shown() or the counts changed: at most once a frame, never once a line.
    void Changed();

private:
    struct TPass;
    struct TResult;
    // A run of lines evaluated by one job: a piece of the pass, or a batch of new lines.
    struct TRegion {
        qint64 First = 0, End = 0;
        bool Arrived = false;
        bool HasStart = false;   // an entry starts in it
        bool LeadPassed = false; // a line before the first start passed
        bool TailPassed = false; // a line of the last entry that starts in it passed
        bool TailShown = false;  // as decided so far
        enum class TTail : std::uint8_t { Open, Provisional, Final } Tail = TTail::Open;
        qint64 LeadEnd = 0;   // the lines before its first start end here
        qint64 TailStart = 0; // its last entry starts here
    };
    struct TCount {
        qint64 Entries = 0, Shown = 0;
    };

    void Arrived(std::uint64_t Generation, qint64 Id, const TResult &Result);
    // What a recount found of the log's first entry, from line First to End - 1: the drop's
    // notice may stand where a line of an entry stood, and start an entry of its own.
    struct TFirstEntry {
        qint64 First = 0, End = 0;
        bool Starts = false; // line First opens the entry (it is no cut entry's text)
        bool Passed = false;
    };
    void Recounted(std::uint64_t Generation, qint64 Chunk, TCount Count, TFirstEntry Entry);
    // Decides the entry that starts in region Id's tail, if every region that it spans is in.
    void Resolve(qint64 Id);
    TRegion *RegionAt(qint64 Id);
    const TRegion *RegionOf(qint64 Line) const;
    void Prune();
    void AddShown(qint64 From, qint64 To);
    void AddCount(qint64 Chunk, qint64 Entries, qint64 Shown);
    void TakeDrop();
    void PostBatch();
    void PostRecount();
    void Reset();
    void MarkChanged();
    void Tick();

    const TLogModel &FModel;
    TLineTestMaker FMakeTest;
    qint64 FNear = 0;
    bool FStarted = false;
    std::uint64_t FGeneration = 0;
    std::shared_ptr<TPass> FPass; // the pass's shared state, until it is done

    TLogLineSet FShown;
    qint64 FEntries = 0, FShownEntries = 0;
    std::deque<TCount> FCounts; // by chunk of an entry's first line (TLogLineSet's chunks)
    qint64 FCountBase = 0;
    std::deque<TRegion> FRegions;
    qint64 FRegionBase = 0; // the id of FRegions.front()
    // The pass's pieces are regions 0 to FPassRegions - 1; the counts are of those.
    qint64 FPassRegions = 0, FPendingRegions = 0, FOpenTails = 0;
    qint64 FPostedEnd = 0; // lines below it have been handed to a job
    qint64 FSeenFirst = 0; // the model's first line when the filter last looked
    bool FRecountNeeded = false, FRecountRunning = false;
    int FBatchesRunning = 0;

    bool FChangeQueued = false, FChangeLate = false;
    std::chrono::steady_clock::time_point FLastChanged;
    QTimer FTimer;
    // Last, so that their threads end before anything they deliver to goes.
    TWorker FTail{TWorker::TEnd::Join};
    TWorker FWorkers;
};
