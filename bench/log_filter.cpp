// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

// The filter over a large log, by one source of seven, each figure beside its floor in the
// same run:
//   time until the shown entries of the screen nearest the end are known, and until the
//   whole log is counted, against reading every block of the log once on as many threads as
//   the filter's without testing anything; CPU per line in user space and in the kernel, both ways;
//   the GUI thread's longest stall meanwhile (the longest gap of a 1 ms timer);
//   the filter's own count of its memory, the process's resident growth while it lived, and
//   what is left of that growth once it is gone;
//   the slowest step to the next or previous shown line from anywhere.
// Usage: log_filter [LINES]; prints one JSON object of the figures.
#include "CpuTime.h"
#include "FloodLog.h"
#include "JsonOut.h"
#include "LogFilter.h"
#include "LogModel.h"
#include "ProcessMemory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <malloc.h>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int ScreenLines = 50;

double Since(Clock::time_point Start)
{
    return std::chrono::duration<double>(Clock::now() - Start).count();
}

// Every block of the log read once, on Threads threads, nothing tested: the floor.
double ReadAll(const TLogSnapshot &Lines, std::size_t Threads)
{
    std::atomic<std::size_t> Next = 0;
    std::atomic<qint64> Seen = 0;
    const auto Start = Clock::now();
    std::vector<std::thread> All;
    for (std::size_t T = 0; T < Threads; ++T)
        All.emplace_back([&] {
            qint64 Mine = 0;
            for (std::size_t P = Next++; P < Lines.PieceCount(); P = Next++)
                Lines.ForEachIn(P, [&](QByteArrayView Bytes, TLogEncoding, TLogKind) {
                    Mine += Bytes.size() > 0;
                    return true;
                });
            Seen += Mine;
        });
    for (std::thread &T : All) T.join();
    return Since(Start);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication App(argc, argv);
    const qint64 Lines = argc > 1 ? std::atoll(argv[1]) : 100000000;
    const std::size_t Threads = TLogFilter::Threads();

    TLogModel Log("UTF-8");
    FillWithFlood(Log, Lines);
    // Let the store's worker write what it was handed.
    for (int I = 0; I < 200; ++I) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const qint64 Held = Log.Count();

    const CpuTime FloorCpu = CpuTime::Now();
    const double FloorSeconds = ReadAll(Log.Snapshot(Log.FirstLine(), Log.EndLine()), Threads);
    const CpuTime FloorUsed = CpuTime::Now() - FloorCpu;

    malloc_trim(0);
    const long long Before = ResidentBytes();
    double ScreenSeconds = -1, CompleteSeconds = -1, LongestGap = 0;
    long long Peak = Before;
    std::size_t FilterBytes = 0;
    qint64 Shown = 0, Entries = 0;
    CpuTime FilterUsed;
    double NextMaxUs = 0;
    {
        TLogFilter Filter(Log, TLogFilter::FromSource("127.0.0.1:40000"));
        auto LastTick = Clock::now();
        QTimer Ticks;
        Ticks.setInterval(1);
        const auto Start = Clock::now();
        const CpuTime Cpu = CpuTime::Now();
        const auto Look = [&] {
            if (ScreenSeconds < 0) {
                // The screenful of shown lines nearest the end, and whether it is settled.
                const TLogLineSet Set = Filter.Shown();
                qint64 Top = Log.EndLine();
                for (int I = 0; I < ScreenLines && Top >= 0; ++I) Top = Set.Previous(Top);
                if (Top >= 0 && Filter.Decided(Top, Log.EndLine())) ScreenSeconds = Since(Start);
            }
            if (CompleteSeconds < 0 && Filter.Complete()) {
                CompleteSeconds = Since(Start);
                FilterUsed = CpuTime::Now() - Cpu;
            }
        };
        QObject::connect(&Ticks, &QTimer::timeout, [&] {
            const auto Now = Clock::now();
            LongestGap = std::max(LongestGap, std::chrono::duration<double>(Now - LastTick).count());
            LastTick = Now;
            Peak = std::max(Peak, ResidentBytes());
            Look();
            if (CompleteSeconds >= 0 || Since(Start) > 120) App.quit();
        });
        QObject::connect(&Filter, &TLogFilter::Changed, Look);
        Ticks.start();
        LastTick = Clock::now();
        Filter.Start(Log.EndLine() - 1);
        App.exec();
        Ticks.stop();
        FilterBytes = Filter.MemoryBytes();
        Peak = std::max(Peak, ResidentBytes());
        Shown = Filter.ShownEntries();
        Entries = Filter.Entries();
        // From anywhere to the next or previous shown line, on a copy that has read nothing yet.
        const TLogLineSet Set = Filter.Shown();
        QRandomGenerator Random(1);
        for (int I = 0; I < 2000; ++I) {
            const qint64 From = Log.FirstLine() + qint64(Random.bounded(double(Held)));
            QElapsedTimer Step;
            Step.start();
            const qint64 Found = I % 2 ? Set.Next(From) : Set.Previous(From);
            NextMaxUs = std::max(NextMaxUs, double(Step.nsecsElapsed()) / 1e3);
            if (Found < -1) std::abort();
        }
    }
    malloc_trim(0);
    const long long After = ResidentBytes();

    const double PerLine = 1e9 / double(Held);
    JsonOut()
        .Int("lines", Held)
        .Int("threads", static_cast<long long>(Threads))
        .Int("entries", Entries)
        .Int("shown_entries", Shown)
        .Real("first_screen_ms", ScreenSeconds * 1e3)
        .Real("complete_ms", CompleteSeconds * 1e3)
        .Real("read_floor_ms", FloorSeconds * 1e3)
        .Real("filter_user_ns_per_line", FilterUsed.User * PerLine)
        .Real("filter_sys_ns_per_line", FilterUsed.Kernel * PerLine)
        .Real("floor_user_ns_per_line", FloorUsed.User * PerLine)
        .Real("floor_sys_ns_per_line", FloorUsed.Kernel * PerLine)
        .Real("gui_longest_gap_ms", LongestGap * 1e3)
        .Real("filter_memory_mib", double(FilterBytes) / (1 << 20))
        .Real("rss_growth_mib", double(Peak - Before) / (1 << 20))
        .Real("rss_after_destroy_mib", double(After - Before) / (1 << 20))
        .Real("next_max_us", NextMaxUs)
        .Print();
    return 0;
}
