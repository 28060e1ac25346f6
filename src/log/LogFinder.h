// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include "LogMatcher.h"
#include "LogModel.h"
#include "LogSnapshot.h"
#include "Worker.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// Finds the next or previous match of a pattern in the whole log, and counts them all, on
// several threads at once: the log's blocks are read (from the file where they are there) and
// searched on the workers, nearest blocks first, so that a near match is told as soon as the
// blocks before it are done, while the rest are still counted. Lives on the GUI thread, which
// does no more than start a search and take its two results.
class TLogFinder : public QObject {
    Q_OBJECT
public:
    // The runs [first, end) of lines that are shown within [First, End), in order; called on
    // the workers, from several at once.
    using TShownRuns = std::function<void(qint64 First, qint64 End, std::vector<std::pair<qint64, qint64>> &Runs)>;

    explicit TLogFinder(QObject *Parent = nullptr);
    // Stops a search still running and waits for its workers.
    ~TLogFinder() override;

    // Looks in Lines, whose first line is numbered FirstLine, for the first match that starts
    // at or after From (or, Backward, the last that starts before it), wrapping around the log
    // when there is none; with Shown, only matches in shown lines count. Stops a search still
    // running: its results never arrive. Pattern must be valid (TLogMatcher::Valid).
    void Start(TLogSnapshot Lines, qint64 FirstLine, const TLogFindPattern &Pattern, const QByteArray &NarrowCharset,
        TLogPosition From, bool Backward, TShownRuns Shown = {});
    // Stops the search: nothing more of it arrives.
    void Cancel();

signals:
    // The match found, and whether the search went round the end of the log for it.
    void Found(TLogRange Match, bool Wrapped);
    void NotFound();
    // After Found or NotFound, once every line is searched: the found match is the Index-th
    // (from 1) of Total in the log; 0 of 0 when none was found.
    void Counted(qint64 Index, qint64 Total);

private:
    struct TSearch;
    // A worker's share of the search: blocks taken in turn until none is left. Reads nothing of
    // the finder's own; what it delivers runs on the GUI thread and is dropped there when the
    // search is no longer Generation.
    void Work(TSearch &Search, const TWorker::TDeliver &Deliver, std::uint64_t Generation);
    void DeliverAnswer(TSearch &Search, const TWorker::TDeliver &Deliver, std::uint64_t Generation);

    // Counts searches: a result of any but the last one started is dropped.
    std::uint64_t FGeneration = 0;
    std::shared_ptr<TSearch> FSearch;
    std::size_t FThreads;
    // Last, so that its threads end before anything that their jobs may deliver to.
    TWorker FWorkers;
};
