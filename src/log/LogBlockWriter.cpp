// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogBlockWriter.h"

#include <algorithm>

// One worker thread takes jobs off the queue in order, writes each block with the lock released,
// then adds a report for the owner to collect. FLock guards the queue, the reports and both flags.
// The thread is the class's last member, so the state that Run uses exists before it starts.
TLogBlockWriter::TLogBlockWriter()
    : FThread([this] { Run(); })
{
}

TLogBlockWriter::~TLogBlockWriter()
{
    {
        const std::lock_guard Guard(FLock);
        FStopping = true;
        // Waiting jobs are dropped unwritten; a write already under way finishes before the join
        // returns.
        FQueue.clear();
    }
    FWork.notify_one();
    FThread.join();
}

void TLogBlockWriter::Hand(Job Work)
{
    {
        const std::lock_guard Guard(FLock);
        FQueue.push_back(std::move(Work));
    }
    FWork.notify_one();
}

void TLogBlockWriter::Forget(qint64 BeforeLine)
{
    // Declared outside the locked scope, so the forgotten jobs' references are let go after the
    // lock is released.
    std::deque<Job> Forgotten;
    {
        const std::lock_guard Guard(FLock);
        auto Keep = std::stable_partition(
            FQueue.begin(), FQueue.end(), [BeforeLine](const Job &J) { return !J.Block || J.FirstLine >= BeforeLine; });
        std::move(Keep, FQueue.end(), std::back_inserter(Forgotten));
        FQueue.erase(Keep, FQueue.end());
    }
}

std::vector<TLogBlockWriter::Report> TLogBlockWriter::TakeReports()
{
    std::vector<Report> Taken;
    const std::lock_guard Guard(FLock);
    Taken.swap(FReports);
    return Taken;
}

void TLogBlockWriter::WaitIdle()
{
    std::unique_lock Guard(FLock);
    FIdle.wait(Guard, [this] { return FQueue.empty() && !FBusy; });
}

void TLogBlockWriter::Run()
{
    std::unique_lock Guard(FLock);
    for (;;) {
        FWork.wait(Guard, [this] { return FStopping || !FQueue.empty(); });
        if (FStopping) return;
        Job Work = std::move(FQueue.front());
        FQueue.pop_front();
        FBusy = true;
        Guard.unlock();

        Report Done{Work.Generation, Work.FirstLine, false, {}};
        if (Work.Block) Done.Written = Work.File->Write(*Work.Block, Done.Place);
        const bool Reports = Work.Block != nullptr;
        // Lets go of the file and block before FBusy clears, so WaitIdle cannot return while the
        // worker still holds them.
        Work = Job{};

        Guard.lock();
        if (Reports) FReports.push_back(Done);
        FBusy = false;
        if (FQueue.empty()) FIdle.notify_all();
    }
}
