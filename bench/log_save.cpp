// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

// Saving a large log of received datagrams, as text with times shown and as JSON Lines, each
// beside a plain write and fsync of as many bytes in the same run:
//   MB/s of output, and the ratio to the plain write;
//   user-space CPU per line (every thread of the process);
//   the GUI thread's longest stall while the save runs (the longest gap of a 1 ms timer).
// Usage: log_save [LINES]; prints one JSON object of the figures.
#include "CpuTime.h"
#include "FloodLog.h"
#include "JsonOut.h"
#include "LogModel.h"
#include "LogSaver.h"
#include "TickGaps.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point Start)
{
    return std::chrono::duration<double>(Clock::now() - Start).count();
}

struct TRun {
    double Seconds = 0, User = 0;
    long long Bytes = 0;
    qint64 StallMs = 0;
    bool Saved = false;
};

// The whole log saved to Path in Format, times shown, with the GUI thread's event loop watched.
TRun Save(const TLogModel &Log, const QString &Path, TLogSaveFormat Format)
{
    TRun Run;
    TLogExtract Lines = Log.Extract(Log.Everything());
    Lines.Times = true;
    TLogSaver Saver(std::move(Lines), Path, Format);
    QEventLoop Loop;
    QObject::connect(&Saver, &TLogSaver::Finished, &Loop, [&](bool Saved, const QString &Why) {
        Run.Saved = Saved;
        if (!Saved) std::fprintf(stderr, "save failed: %s\n", qPrintable(Why));
        Loop.quit();
    });
    TickGaps Gaps(1);
    Gaps.Start();
    const CpuTime Before = CpuTime::Now();
    const auto Start = Clock::now();
    Saver.Start();
    Loop.exec();
    Run.Seconds = Since(Start);
    Run.User = (CpuTime::Now() - Before).User;
    Gaps.Stop();
    Run.StallMs = Gaps.LongestMs();
    Run.Bytes = QFileInfo(Path).size();
    QFile::remove(Path);
    return Run;
}

// Bytes written to Path in pieces of 1 MiB, then synced: the floor. Returns the seconds taken.
double PlainWrite(const QString &Path, long long Bytes)
{
    const int Out = open(QFile::encodeName(Path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (Out < 0) return -1;
    const std::vector<char> Buffer(1 << 20, 'x');
    const auto Start = Clock::now();
    for (long long Left = Bytes; Left > 0;) {
        const ssize_t Wrote = write(Out, Buffer.data(), static_cast<std::size_t>(std::min<long long>(Left, 1 << 20)));
        if (Wrote <= 0) break;
        Left -= Wrote;
    }
    fsync(Out);
    const double Seconds = Since(Start);
    close(Out);
    QFile::remove(Path);
    return Seconds;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication App(argc, argv);
    const qint64 Lines = argc > 1 ? std::atoll(argv[1]) : 100000000;
    TLogModel Log("UTF-8");
    const auto FillStart = Clock::now();
    FillWithFlood(Log, Lines);
    // Let the store's worker write what it was handed.
    for (int I = 0; I < 200; ++I) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    JsonOut Report;
    Report.Int("lines", Log.Count());
    Report.Real("fill_s", Since(FillStart));
    const double PerLine = 1e9 / double(Log.Count());
    bool Saved = true;
    for (const TLogSaveFormat Format : {TLogSaveFormat::Text, TLogSaveFormat::JsonLines}) {
        const bool Json = Format == TLogSaveFormat::JsonLines;
        const QString Path = QDir::currentPath() + (Json ? "/log_save.jsonl" : "/log_save.log");
        const TRun Run = Save(Log, Path, Format);
        Saved = Saved && Run.Saved;
        const double Floor = PlainWrite(Path, Run.Bytes);
        const std::string Prefix = Json ? "json_" : "text_";
        auto Put = [&](const char *Field, double Value) { Report.Real((Prefix + Field).c_str(), Value); };
        Put("bytes", double(Run.Bytes));
        Put("mb_per_s", double(Run.Bytes) / 1e6 / Run.Seconds);
        Put("plain_mb_per_s", double(Run.Bytes) / 1e6 / Floor);
        Put("ratio", Floor / Run.Seconds);
        Put("user_ns_per_line", Run.User * PerLine);
        Put("stall_ms", double(Run.StallMs));
    }
    Report.Print();
    return Saved ? 0 : 1;
}
