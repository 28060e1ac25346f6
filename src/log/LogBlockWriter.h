// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include "LogBlockFile.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The store's worker thread: writes the blocks handed to it to their file, oldest first, and
// reports where each went. Handing over and taking reports only take a lock that the worker
// holds for a queue operation, never while it compresses, encrypts or writes.
class TLogBlockWriter {
public:
    struct Job {
        std::shared_ptr<TLogBlockFile> File;
        std::shared_ptr<const TLogBlock> Block; // null: only lets go of File, on this thread
        std::uint64_t Generation = 0;
        qint64 FirstLine = 0;
    };
    struct Report {
        std::uint64_t Generation = 0;
        qint64 FirstLine = 0;
        bool Written = false;
        TLogBlockPlace Place;
    };

    TLogBlockWriter();
    ~TLogBlockWriter();
    TLogBlockWriter(const TLogBlockWriter &) = delete;
    TLogBlockWriter &operator=(const TLogBlockWriter &) = delete;

    void Hand(Job Work);
    // Forgets the waiting blocks whose first line is before Line (or all of them, with no line).
    void Forget(qint64 BeforeLine = INT64_MAX);
    std::vector<Report> TakeReports();
    // Waits until every block handed so far is written or failed.
    void WaitIdle();

private:
    void Run();

    std::mutex FLock;
    std::condition_variable FWork, FIdle;
    std::deque<Job> FQueue;
    std::vector<Report> FReports;
    bool FBusy = false;
    bool FStopping = false;
    std::thread FThread;
};
