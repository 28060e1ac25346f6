// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "Worker.h"

#include <QObject>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <mutex>
#include <system_error>

// What the worker and its threads share. Threads hold it by shared_ptr, so that an abandoned
// one still has its lock, queue and flags when its call returns.
struct TWorker::TShared {
    struct TQueued {
        TJob Job;
        std::int64_t Key = NoKey;
    };

    std::mutex Lock;
    std::condition_variable_any Queued; // a job was queued
    std::condition_variable Done;       // a job ended or was forgotten
    std::condition_variable Delivered;  // a result was queued
    std::deque<TQueued> Jobs;
    std::size_t Idle = 0;
    std::size_t Running = 0;
    // Results not yet run, oldest first; while there are any, a call to run them is queued.
    std::deque<TResult> Results;
    // Set, under Lock, before Context goes: from then on no result is taken or run.
    bool Closed = false;
    QObject *Context = nullptr;

    static void Deliver(const std::shared_ptr<TShared> &Shared, TResult Result)
    {
        const std::lock_guard Guard(Shared->Lock);
        if (Shared->Closed) return;
        Shared->Results.push_back(std::move(Result));
        Shared->Delivered.notify_all();
        // One queued call runs all the results that wait by the time it arrives.
        if (Shared->Results.size() == 1)
            QMetaObject::invokeMethod(
                Shared->Context, [Shared] { Shared->RunResults(); }, Qt::QueuedConnection);
    }

    // One at a time: a result that spins an event loop leaves the rest in order, and one that
    // ends the worker leaves them dropped.
    void RunResults()
    {
        for (;;) {
            TResult Next;
            {
                const std::lock_guard Guard(Lock);
                if (Closed || Results.empty()) return;
                Next = std::move(Results.front());
                Results.pop_front();
            }
            Next();
        }
    }

    // Runs the oldest job; called and returns with Guard locked.
    void RunFirst(std::unique_lock<std::mutex> &Guard, std::stop_token Stop, const TDeliver &Deliverer)
    {
        TJob Job = std::move(Jobs.front().Job);
        Jobs.pop_front();
        ++Running;
        Guard.unlock();
        Job(std::move(Stop), Deliverer);
        // What the job holds is let go of on its thread, before it counts as done.
        Job = nullptr;
        Guard.lock();
        --Running;
        Done.notify_all();
    }
};

TWorker::TWorker(TEnd End, std::size_t MaxThreads)
    : FEnd(End)
    , FMaxThreads(std::max<std::size_t>(MaxThreads, 1))
    , FContext(std::make_unique<QObject>())
    , FShared(std::make_shared<TShared>())
{
    FShared->Context = FContext.get();
}

TWorker::~TWorker()
{
    std::deque<TShared::TQueued> Dropped;
    std::deque<TResult> Undelivered;
    {
        const std::lock_guard Guard(FShared->Lock);
        FShared->Closed = true;
        Dropped.swap(FShared->Jobs);
        Undelivered.swap(FShared->Results);
    }
    for (std::jthread &Thread : FThreads) {
        Thread.request_stop();
        if (FEnd == TEnd::Abandon) Thread.detach();
    }
    // Joins those not abandoned.
    FThreads.clear();
    // The queued calls to run results go with it.
    FContext.reset();
}

void TWorker::Post(TJob Job, std::int64_t Key)
{
    bool Starts = false;
    {
        const std::lock_guard Guard(FShared->Lock);
        FShared->Jobs.push_back({std::move(Job), Key});
        Starts = FShared->Jobs.size() > FShared->Idle && FThreads.size() < FMaxThreads;
    }
    FShared->Queued.notify_one();
    if (!Starts) return;
    try {
        FThreads.emplace_back(&TWorker::Run, FShared);
    } catch (const std::system_error &) {
        // Those running take the job in turn; with none, it runs here rather than never.
        if (!FThreads.empty()) return;
        std::unique_lock Guard(FShared->Lock);
        FShared->RunFirst(
            Guard, {}, [Shared = FShared](TResult Result) { TShared::Deliver(Shared, std::move(Result)); });
    }
}

void TWorker::Forget(const std::function<bool(std::int64_t Key)> &Matches)
{
    std::deque<TShared::TQueued> Forgotten;
    {
        const std::lock_guard Guard(FShared->Lock);
        std::deque<TShared::TQueued> &Jobs = FShared->Jobs;
        const auto Kept = std::stable_partition(Jobs.begin(), Jobs.end(),
            [&Matches](const TShared::TQueued &Q) { return Q.Key == NoKey || !Matches(Q.Key); });
        std::move(Kept, Jobs.end(), std::back_inserter(Forgotten));
        Jobs.erase(Kept, Jobs.end());
    }
    FShared->Done.notify_all();
}

void TWorker::Wait(std::size_t Pending)
{
    // Held here, as a result may end the worker.
    const std::shared_ptr<TShared> Shared = FShared;
    {
        std::unique_lock Guard(Shared->Lock);
        Shared->Done.wait(Guard, [&Shared, Pending] { return Shared->Jobs.size() + Shared->Running <= Pending; });
    }
    // Without the event loop, which a program may not even have.
    Shared->RunResults();
}

bool TWorker::WaitForResults(std::chrono::steady_clock::time_point Deadline)
{
    const std::shared_ptr<TShared> Shared = FShared;
    bool Came = false;
    {
        std::unique_lock Guard(Shared->Lock);
        Came = Shared->Delivered.wait_until(Guard, Deadline, [&Shared] { return !Shared->Results.empty(); });
    }
    if (Came) Shared->RunResults();
    return Came;
}

void TWorker::Run(std::stop_token Stop, std::shared_ptr<TShared> Shared)
{
    const TDeliver Deliverer = [Shared](TResult Result) { TShared::Deliver(Shared, std::move(Result)); };
    std::unique_lock Guard(Shared->Lock);
    for (;;) {
        ++Shared->Idle;
        Shared->Queued.wait(Guard, Stop, [&Shared] { return !Shared->Jobs.empty(); });
        --Shared->Idle;
        if (Stop.stop_requested()) return;
        Shared->RunFirst(Guard, Stop, Deliverer);
    }
}
