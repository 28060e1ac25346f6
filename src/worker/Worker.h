// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>
#include <vector>

class QObject;

// Runs jobs on threads of its own and brings their results back to the thread that made it.
// Results run there, oldest first, by a call queued on a context object that the worker owns,
// and only while the worker lives: one delivered after the worker is gone is dropped.
// Post, Forget and Wait are called on the thread that made the worker.
class TWorker {
public:
    // How the worker ends. Join: its destructor requests stop, drops the jobs not yet started
    // and waits for the running ones. Abandon: the same, but running jobs are left to end on
    // their own, for calls that may never return; such a job owns everything it touches.
    enum class TEnd { Join, Abandon };
    // Runs on the thread that made the worker.
    using TResult = std::function<void()>;
    // Given to a job, to hand results back; called on the job's thread.
    using TDeliver = std::function<void(TResult)>;
    using TJob = std::function<void(std::stop_token Stop, const TDeliver &Deliver)>;
    // The key of a job that Forget never drops.
    static constexpr std::int64_t NoKey = -1;

    explicit TWorker(TEnd End, std::size_t MaxThreads = 1);
    ~TWorker();
    TWorker(const TWorker &) = delete;
    TWorker &operator=(const TWorker &) = delete;

    // Queues Job, oldest first, and starts a thread for it if every one is busy and fewer
    // than MaxThreads run. With no thread to be had and none running, Job runs here and now.
    void Post(TJob Job, std::int64_t Key = NoKey);
    // Drops the queued jobs whose key Matches; they never run.
    void Forget(const std::function<bool(std::int64_t Key)> &Matches);
    // Waits until at most Pending jobs are queued or running, then runs the results delivered
    // so far: for a thread with no event loop running (or no QCoreApplication at all).
    void Wait(std::size_t Pending = 0);
    // Waits until a result has been delivered or Deadline has passed, then runs the results
    // delivered so far, as Wait does; false when none came by then.
    bool WaitForResults(std::chrono::steady_clock::time_point Deadline);

private:
    struct TShared;
    static void Run(std::stop_token Stop, std::shared_ptr<TShared> Shared);

    TEnd FEnd;
    std::size_t FMaxThreads;
    std::unique_ptr<QObject> FContext;
    std::shared_ptr<TShared> FShared;
    std::vector<std::jthread> FThreads;
};
