// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

// Find over a large log, each figure beside grep over the same lines in the same run: a log of
// LINES lines (received datagrams, most of them in the store's file) whose only match is in its
// first line, searched forward from its end, so that the search wraps and reads everything.
//   time to Found and to Counted, for a plain text beside `grep -F -c` and for a regular
//   expression beside `grep -E -c`, over the lines saved as text, with a warm page cache;
//   user-space and kernel CPU seconds per line, ours and grep's;
//   the GUI thread's longest stall while a search runs (a 1 ms timer's longest gap).
// Usage: log_find [LINES]; prints one JSON object of the figures by the names given below.
#include "CpuTime.h"
#include "JsonOut.h"
#include "LogFinder.h"
#include "LogStore.h"
#include "TickGaps.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

const char *const Marker = "needle 4711 marker";
const char *const PlainText = "needle 4711";
const char *const RegexText = "needle [0-9]+ marker";

// A received datagram's lines as the window logs them (header, text, the empty line after its
// CR LF), its text varied as telemetry is, so that compression is not flattered by repeats.
void AppendDatagram(TLogStore &Store, qint64 N)
{
    char Port[8], Text[96];
    const int PortSize = std::snprintf(Port, sizeof Port, "%d", 40000 + int(N % 7));
    const int TextSize = std::snprintf(Text, sizeof Text, "seq=%010lld t=%013lld temp=%+07.2f rpm=%05d ok",
        static_cast<long long>(N), 1767225600000LL + N * 3, double((N * 2654435761LL) % 10000) / 100.0 - 50,
        int((N * 40503) % 90000));
    Store.Append({"FROM: ", "127.0.0.1", ":", QByteArrayView(Port, PortSize)}, TLogEncoding::Narrow, TLogKind::Header);
    Store.Append({QByteArrayView(Text, TextSize)}, TLogEncoding::Narrow, TLogKind::Text);
    Store.Append({QByteArrayView()}, TLogEncoding::Narrow, TLogKind::Text);
}

// Lines appended at most PerSecond a second, so that the store's writer keeps up and drops none.
void Fill(TLogStore &Store, qint64 Lines, double PerSecond)
{
    Store.Append({Marker}, TLogEncoding::Narrow, TLogKind::Text);
    const auto Start = Clock::now();
    for (qint64 I = 1, N = 0; I < Lines; I += 3, ++N) {
        AppendDatagram(Store, N);
        if (N % 10000 != 0) continue;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        std::this_thread::sleep_until(
            Start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(double(I) / PerSecond)));
    }
    Store.Settle();
}

// The lines as the log shows them, LF after each, as a file for grep.
bool SaveAsText(const TLogSnapshot &Lines, const QString &Path)
{
    QFile Out(Path);
    if (!Out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    std::string Buffer;
    Buffer.reserve(1 << 21);
    const auto Read = Lines.ForEach([&](QByteArrayView Bytes, TLogEncoding, TLogKind) {
        Buffer.append(Bytes.data(), static_cast<std::size_t>(Bytes.size()));
        Buffer.push_back('\n');
        if (Buffer.size() < (1 << 20)) return true;
        const bool Ok = Out.write(Buffer.data(), qint64(Buffer.size())) == qint64(Buffer.size());
        Buffer.clear();
        return Ok;
    });
    return Read == TLogSnapshot::TRead::Done
        && Out.write(Buffer.data(), qint64(Buffer.size())) == qint64(Buffer.size());
}

struct TRun {
    double Seconds = 0, User = 0, Kernel = 0;
    long long Count = -1;
};

// grep as a child, waited for by its id: its wall time, CPU time and the count it printed.
TRun Grep(const char *Mode, const char *Pattern, const QString &Path)
{
    TRun Run;
    int Pipe[2];
    if (pipe(Pipe) != 0) return Run;
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_adddup2(&Actions, Pipe[1], 1);
    posix_spawn_file_actions_addclose(&Actions, Pipe[0]);
    const QByteArray File = QFile::encodeName(Path);
    char *Arguments[] = {const_cast<char *>("grep"), const_cast<char *>(Mode), const_cast<char *>("-c"),
        const_cast<char *>("--"), const_cast<char *>(Pattern), const_cast<char *>(File.constData()), nullptr};
    pid_t Child = -1;
    const auto Start = Clock::now();
    const int Spawned = posix_spawnp(&Child, "grep", &Actions, nullptr, Arguments, environ);
    posix_spawn_file_actions_destroy(&Actions);
    close(Pipe[1]);
    if (Spawned != 0) {
        close(Pipe[0]);
        return Run;
    }
    std::string Out;
    char Chunk[256];
    for (ssize_t Got; (Got = read(Pipe[0], Chunk, sizeof Chunk)) > 0;) Out.append(Chunk, std::size_t(Got));
    close(Pipe[0]);
    int Status = 0;
    rusage Usage{};
    wait4(Child, &Status, 0, &Usage);
    Run.Seconds = std::chrono::duration<double>(Clock::now() - Start).count();
    auto Seconds = [](const timeval &T) { return double(T.tv_sec) + double(T.tv_usec) / 1e6; };
    Run.User = Seconds(Usage.ru_utime);
    Run.Kernel = Seconds(Usage.ru_stime);
    Run.Count = std::atoll(Out.c_str());
    return Run;
}

struct TFind {
    double FoundSeconds = 0, CountedSeconds = 0, User = 0, Kernel = 0, SnapshotMs = 0;
    qint64 StallMs = 0, Index = -1, Total = -1, FoundLine = -1;
    bool Wrapped = false;
};

// One search forward from the end of the log, timed from the snapshot's taking, with the GUI
// thread's event loop watched all along.
TFind Find(const TLogStore &Store, const TLogFindPattern &Pattern)
{
    TFind Result;
    TLogFinder Finder;
    QEventLoop Loop;
    Clock::time_point Start;
    QObject::connect(&Finder, &TLogFinder::Found, &Loop, [&](TLogRange Match, bool Wrapped) {
        Result.FoundSeconds = std::chrono::duration<double>(Clock::now() - Start).count();
        Result.FoundLine = Match.From.Line;
        Result.Wrapped = Wrapped;
    });
    QObject::connect(&Finder, &TLogFinder::Counted, &Loop, [&](qint64 Index, qint64 Total) {
        Result.CountedSeconds = std::chrono::duration<double>(Clock::now() - Start).count();
        Result.Index = Index;
        Result.Total = Total;
        Loop.quit();
    });
    TickGaps Gaps(1);
    Gaps.Start();
    // The timer's first tick, so that its gaps are the event loop's from here on.
    QTimer::singleShot(5, &Loop, [&] {
        const CpuTime Before = CpuTime::Now();
        Start = Clock::now();
        TLogSnapshot Lines = Store.Snapshot(0, Store.Count());
        Result.SnapshotMs = std::chrono::duration<double, std::milli>(Clock::now() - Start).count();
        Finder.Start(std::move(Lines), Store.FirstLine(), Pattern, "UTF-8", TLogPosition{Store.EndLine(), 0}, false);
        QObject::connect(&Finder, &TLogFinder::Counted, &Loop, [&Result, Before] {
            const CpuTime Used = CpuTime::Now() - Before;
            Result.User = Used.User;
            Result.Kernel = Used.Kernel;
        });
    });
    Loop.exec();
    Gaps.Stop();
    Result.StallMs = Gaps.LongestMs();
    return Result;
}

template <typename T, typename Key>
T Median(std::vector<T> Runs, Key By)
{
    std::sort(Runs.begin(), Runs.end(), [&](const T &A, const T &B) { return By(A) < By(B); });
    return Runs[Runs.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication Application(argc, argv);
    const qint64 Lines = argc > 1 ? std::atoll(argv[1]) : 100000000;
    constexpr int Rounds = 3;
    JsonOut Report;

    TLogStore Store;
    const auto FillStart = Clock::now();
    Fill(Store, Lines, 3e6);
    Report.Real("lines", double(Store.Count()));
    Report.Real("dropped", double(Store.Dropped()));
    Report.Real("fill_s", std::chrono::duration<double>(Clock::now() - FillStart).count());
    const QString Text = QDir::currentPath() + QStringLiteral("/log_find_lines.txt");
    if (!SaveAsText(Store.Snapshot(0, Store.Count()), Text)) {
        std::fprintf(stderr, "could not save the lines for grep\n");
        return 1;
    }

    qint64 Stall = 0;
    const double PerLine = 1e9 / double(Store.Count());
    for (const bool Regex : {false, true}) {
        const char *Name = Regex ? "regex" : "plain";
        const TLogFindPattern Pattern{QString::fromLatin1(Regex ? RegexText : PlainText), false, Regex};
        const char *Mode = Regex ? "-E" : "-F";
        // Once to warm the page cache (grep's file) and the store's file.
        Grep(Mode, Regex ? RegexText : PlainText, Text);
        Find(Store, Pattern);
        std::vector<TRun> Greps;
        std::vector<TFind> Finds;
        // grep and the find in turns, so that both meet the same machine.
        for (int Round = 0; Round < Rounds; ++Round) {
            Greps.push_back(Grep(Mode, Regex ? RegexText : PlainText, Text));
            Finds.push_back(Find(Store, Pattern));
            Stall = std::max(Stall, Finds.back().StallMs);
        }
        const TRun G = Median(Greps, [](const TRun &R) { return R.Seconds; });
        const TFind F = Median(Finds, [](const TFind &R) { return R.CountedSeconds; });
        const std::string Prefix = std::string(Name) + "_";
        auto Put = [&](const char *Field, double Value) { Report.Real((Prefix + Field).c_str(), Value); };
        Put("found_s", F.FoundSeconds);
        Put("counted_s", F.CountedSeconds);
        Put("grep_s", G.Seconds);
        Put("ratio", F.CountedSeconds / G.Seconds);
        Put("user_ns_per_line", F.User * PerLine);
        Put("kernel_ns_per_line", F.Kernel * PerLine);
        Put("grep_user_ns_per_line", G.User * PerLine);
        Put("grep_kernel_ns_per_line", G.Kernel * PerLine);
        Put("snapshot_ms", F.SnapshotMs);
        // Both must have found the one match: the first line, reached by wrapping.
        Put("correct", F.FoundLine == Store.FirstLine() && F.Wrapped && F.Index == 1 && F.Total == 1 && G.Count == 1);
    }
    Report.Real("stall_ms", double(Stall));
    Report.Real("threads", double(std::max(1u, std::thread::hardware_concurrency() - 1)));
    QFile::remove(Text);
    Report.Print();
    return 0;
}
