// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "Worker.h"

#include <QCoreApplication>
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
    std::deque<TQueued> Jobs;
    std::size_t Idle = 0;
    std::size_t Running = 0;
    // Set, under Lock, before Context goes: from then on no result is posted.
    bool Closed = false;
    QObject *Context = nullptr;

    void Deliver(TResult Result)
    {
        const std::lock_guard Guard(Lock);
        if (!Closed) QMetaObject::invokeMethod(Context, std::move(Result), Qt::QueuedConnection);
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
    {
        const std::lock_guard Guard(FShared->Lock);
        FShared->Closed = true;
        Dropped.swap(FShared->Jobs);
    }
    for (std::jthread &Thread : FThreads) {
        Thread.request_stop();
        if (FEnd == TEnd::Abandon) Thread.detach();
    }
    // Joins those not abandoned.
    FThreads.clear();
    // Results still queued on the context go with it.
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
        TShared &Shared = *FShared;
        std::unique_lock Guard(Shared.Lock);
        Shared.RunFirst(Guard, {}, [&Shared](TResult Result) { Shared.Deliver(std::move(Result)); });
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
    {
        std::unique_lock Guard(FShared->Lock);
        FShared->Done.wait(Guard, [this, Pending] { return FShared->Jobs.size() + FShared->Running <= Pending; });
    }
    QCoreApplication::sendPostedEvents(FContext.get(), QEvent::MetaCall);
}

void TWorker::Run(std::stop_token Stop, std::shared_ptr<TShared> Shared)
{
    const TDeliver Deliverer = [Shared](TResult Result) { Shared->Deliver(std::move(Result)); };
    std::unique_lock Guard(Shared->Lock);
    for (;;) {
        ++Shared->Idle;
        Shared->Queued.wait(Guard, Stop, [&Shared] { return !Shared->Jobs.empty(); });
        --Shared->Idle;
        if (Stop.stop_requested()) return;
        Shared->RunFirst(Guard, Stop, Deliverer);
    }
}
