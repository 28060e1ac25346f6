// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "Worker.h"

#include <QCoreApplication>
#include <QList>
#include <QTest>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>
#include <utility>

Q_DECLARE_METATYPE(TWorker::TEnd)

namespace {

using namespace std::chrono_literals;

// Every wait in these tests ends by this, so that a fault fails the test instead of hanging it.
constexpr auto Bound = 60s;

// What a job shares with the test. Owned by both, as an abandoned job may outlive the test's
// scope.
struct TProbe {
    std::counting_semaphore<64> Started{0};
    std::counting_semaphore<64> Release{0};
    std::binary_semaphore Ended{0};
    std::atomic<bool> Done = false;
    std::atomic<bool> SawStop = false;
    std::atomic<unsigned> Steps = 0;
    std::atomic<int> Running = 0;
    std::atomic<int> MostRunning = 0;
};

// How a job in the end cases waits for its end.
enum class TBlock {
    OnStop,    // sleeps on its stop token
    Busy,      // works, looking at its stop token between steps
    OnRelease, // blocks on the test, as getaddrinfo may, deaf to its stop token
};

} // namespace

Q_DECLARE_METATYPE(TBlock)

// The worker that every thread of the program uses: how it ends, what becomes of results that
// come too late, and that results reach the thread that made it, in order.
class tst_Worker : public QObject {
    Q_OBJECT
private slots:
    void ends_data();
    void ends();
    void lateResultsAreDropped_data();
    void lateResultsAreDropped();
    void resultsOnTheCreatingThreadInOrder_data();
    void resultsOnTheCreatingThreadInOrder();
    void threadsUpToTheMost();
    void forgetDropsMatchingQueuedJobs();
    void waitForResultsGivesUpAtItsDeadline();
};

void tst_Worker::ends_data()
{
    QTest::addColumn<TWorker::TEnd>("end");
    QTest::addColumn<TBlock>("block");
    QTest::newRow("join waits for a job blocked on its stop token") << TWorker::TEnd::Join << TBlock::OnStop;
    QTest::newRow("join stops a busy job") << TWorker::TEnd::Join << TBlock::Busy;
    QTest::newRow("abandon leaves a blocked job behind") << TWorker::TEnd::Abandon << TBlock::OnRelease;
}

void tst_Worker::ends()
{
    QFETCH(TWorker::TEnd, end);
    QFETCH(TBlock, block);
    const auto Probe = std::make_shared<TProbe>();
    auto Delivered = std::make_shared<std::atomic<int>>(0);
    auto Worker = std::make_unique<TWorker>(end);
    Worker->Post([Probe, Delivered, block](std::stop_token Stop, const TWorker::TDeliver &Deliver) {
        Probe->Started.release();
        const auto Deadline = std::chrono::steady_clock::now() + Bound;
        if (block == TBlock::OnStop) {
            std::mutex Lock;
            std::condition_variable_any Never;
            std::unique_lock Guard(Lock);
            Never.wait_until(Guard, Stop, Deadline, [] { return false; });
        } else if (block == TBlock::Busy) {
            // Each step gives up the processor: under Valgrind, which runs one thread at a time,
            // a job that never did would keep the test's thread from asking it to stop.
            while (!Stop.stop_requested() && std::chrono::steady_clock::now() < Deadline) {
                ++Probe->Steps;
                std::this_thread::yield();
            }
        } else {
            const bool Released = Probe->Release.try_acquire_until(Deadline);
            Q_UNUSED(Released);
        }
        Probe->SawStop = Stop.stop_requested();
        Deliver([Delivered] { ++*Delivered; });
        Probe->Done = true;
        Probe->Ended.release();
    });
    // Queued behind the running job, on the worker's only thread: dropped at the end.
    auto Second = std::make_shared<std::atomic<bool>>(false);
    Worker->Post([Second](std::stop_token, const TWorker::TDeliver &) { *Second = true; });
    QVERIFY(Probe->Started.try_acquire_for(Bound));

    Worker.reset();
    if (end == TWorker::TEnd::Join) {
        QVERIFY(Probe->Done);
        QVERIFY(Probe->SawStop);
    } else {
        QVERIFY(!Probe->Done);
        Probe->Release.release();
        QVERIFY(Probe->Ended.try_acquire_for(Bound));
    }
    QCoreApplication::sendPostedEvents();
    QCOMPARE(Delivered->load(), 0);
    QVERIFY(!*Second);
}

void tst_Worker::lateResultsAreDropped_data()
{
    QTest::addColumn<TWorker::TEnd>("end");
    QTest::newRow("join") << TWorker::TEnd::Join;
    QTest::newRow("abandon") << TWorker::TEnd::Abandon;
}

void tst_Worker::lateResultsAreDropped()
{
    QFETCH(TWorker::TEnd, end);
    // The receiver of the results owns the worker; a result that ran after it went would
    // write to freed memory, which the sanitizer build reports.
    struct TReceiver {
        int Results = 0;
        TWorker Worker;
        explicit TReceiver(TWorker::TEnd End)
            : Worker(End, 4)
        {
        }
    };
    auto Receiver = std::make_unique<TReceiver>(end);
    const auto Probe = std::make_shared<TProbe>();
    auto Ran = std::make_shared<std::atomic<int>>(0);
    constexpr int Jobs = 8;
    for (int I = 0; I < Jobs; ++I)
        Receiver->Worker.Post([Probe, Ran, Owner = Receiver.get()](std::stop_token, const TWorker::TDeliver &Deliver) {
            Deliver([Ran, Owner] {
                ++Owner->Results;
                ++*Ran;
            });
            Probe->Started.release();
        });
    // Every result is posted, none delivered: no event loop has run.
    for (int I = 0; I < Jobs; ++I) QVERIFY(Probe->Started.try_acquire_for(Bound));
    Receiver.reset();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(Ran->load(), 0);
}

void tst_Worker::resultsOnTheCreatingThreadInOrder_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("jobs");
    QTest::addColumn<int>("resultsPerJob");
    QTest::addColumn<bool>("eventLoop");
    QTest::newRow("many jobs, through the event loop") << 1 << 200 << 1 << true;
    QTest::newRow("many jobs, through Wait") << 1 << 200 << 1 << false;
    QTest::newRow("many results of one job") << 1 << 1 << 500 << true;
    QTest::newRow("four threads: each job's own in order") << 4 << 50 << 20 << true;
}

void tst_Worker::resultsOnTheCreatingThreadInOrder()
{
    QFETCH(int, threads);
    QFETCH(int, jobs);
    QFETCH(int, resultsPerJob);
    QFETCH(bool, eventLoop);
    struct TResult {
        int Job, Step;
        QThread *Thread;
    };
    QList<TResult> Results;
    QList<int> Next(jobs, 0);
    TWorker Worker(TWorker::TEnd::Join, std::size_t(threads));
    for (int Job = 0; Job < jobs; ++Job)
        Worker.Post([&Results, Job, resultsPerJob](std::stop_token, const TWorker::TDeliver &Deliver) {
            for (int Step = 0; Step < resultsPerJob; ++Step)
                Deliver([&Results, Job, Step] { Results.push_back({Job, Step, QThread::currentThread()}); });
        });
    const qsizetype Expected = qsizetype(jobs) * resultsPerJob;
    if (eventLoop) {
        QTRY_COMPARE_WITH_TIMEOUT(Results.size(), Expected, 60000);
    } else {
        Worker.Wait();
        QCOMPARE(Results.size(), Expected);
    }
    int LastJob = -1;
    for (const TResult &Result : std::as_const(Results)) {
        QCOMPARE(Result.Thread, QThread::currentThread());
        QCOMPARE(Result.Step, Next[Result.Job]++);
        if (threads == 1) {
            QVERIFY(Result.Job >= LastJob);
            LastJob = Result.Job;
        }
    }
}

void tst_Worker::threadsUpToTheMost()
{
    constexpr int Most = 4, Jobs = 10;
    const auto Probe = std::make_shared<TProbe>();
    int Answers = 0;
    TWorker Worker(TWorker::TEnd::Join, Most);
    for (int I = 0; I < Jobs; ++I)
        Worker.Post([Probe, &Answers](std::stop_token, const TWorker::TDeliver &Deliver) {
            const int Now = ++Probe->Running;
            for (int Seen = Probe->MostRunning; Seen < Now && !Probe->MostRunning.compare_exchange_weak(Seen, Now);) {
            }
            Probe->Started.release();
            const bool Released = Probe->Release.try_acquire_for(Bound);
            --Probe->Running;
            Deliver([&Answers, Released] { Answers += Released; });
        });
    // As many start as the worker may run at once, all blocked; the rest wait their turn.
    for (int I = 0; I < Most; ++I) QVERIFY(Probe->Started.try_acquire_for(Bound));
    Probe->Release.release(Jobs);
    QTRY_COMPARE_WITH_TIMEOUT(Answers, Jobs, 60000);
    QCOMPARE(Probe->MostRunning.load(), Most);
}

void tst_Worker::forgetDropsMatchingQueuedJobs()
{
    const auto Probe = std::make_shared<TProbe>();
    QList<std::int64_t> Ran;
    TWorker Worker(TWorker::TEnd::Join);
    const auto Job = [&Ran, Probe](std::int64_t Key) {
        return [&Ran, Probe, Key](std::stop_token, const TWorker::TDeliver &Deliver) {
            if (Key == 0) {
                Probe->Started.release();
                const bool Released = Probe->Release.try_acquire_for(Bound);
                Q_UNUSED(Released);
            }
            Deliver([&Ran, Key] { Ran << Key; });
        };
    };
    // The first runs and holds the thread while the rest are queued.
    Worker.Post(Job(0), 0);
    QVERIFY(Probe->Started.try_acquire_for(Bound));
    for (std::int64_t Key = 1; Key <= 5; ++Key) Worker.Post(Job(Key), Key);
    Worker.Post(Job(TWorker::NoKey));
    // Asked of the queued ones only, never of those posted without a key.
    Worker.Forget([](std::int64_t Key) { return Key != 2 && Key != 4; });
    Probe->Release.release();
    Worker.Wait();
    QCOMPARE(Ran, (QList<std::int64_t>{0, 2, 4, TWorker::NoKey}));
}

void tst_Worker::waitForResultsGivesUpAtItsDeadline()
{
    const auto Probe = std::make_shared<TProbe>();
    QList<int> Ran;
    TWorker Worker(TWorker::TEnd::Join, 2);
    Worker.Post([&Ran](std::stop_token, const TWorker::TDeliver &Deliver) { Deliver([&Ran] { Ran << 1; }); });
    Worker.Post([&Ran, Probe](std::stop_token, const TWorker::TDeliver &Deliver) {
        const bool Released = Probe->Release.try_acquire_for(Bound);
        Deliver([&Ran, Released] { Ran << (Released ? 2 : -2); });
    });
    // Without an event loop: the result that comes is run, the one held back is not waited for
    // beyond the deadline.
    using Clock = std::chrono::steady_clock;
    QVERIFY(Worker.WaitForResults(Clock::now() + Bound));
    QCOMPARE(Ran, QList<int>({1}));
    const auto Start = Clock::now();
    QVERIFY(!Worker.WaitForResults(Start + 100ms));
    QVERIFY(Clock::now() - Start >= 100ms);
    QCOMPARE(Ran, QList<int>({1}));

    Probe->Release.release();
    QVERIFY(Worker.WaitForResults(Clock::now() + Bound));
    QCOMPARE(Ran, QList<int>({1, 2}));
    // The event loop finds nothing left to run.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(Ran, QList<int>({1, 2}));
}

QTEST_GUILESS_MAIN(tst_Worker)
#include "tst_Worker.moc"
