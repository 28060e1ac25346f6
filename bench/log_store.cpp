// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

// The log's store at scale, each figure beside its floor in the same run:
//   append cost per line on the appending thread, against the in-memory chunk store that the
//   log used before (kept here only as the floor);
//   resident memory after N lines against the empty store, and the file's bytes per line
//   beside the lines' own bytes;
//   a screenful from the top of the log, and a line found by number, at N lines;
//   save throughput, against plain writes of the same bytes;
//   resident memory and the file after Clear;
//   whether any appended text can be read in the file (as `strings` would find it).
// The lines are appended at most RATE a second (3 million: more than twice the lines of the
// receive path's top flood rate), which the store's worker must keep up with.
// Usage: log_store [LINES [APPEND_LINES [RATE]]]; prints one JSON object of the figures, in six
// significant digits, by the names given below.
#include "JsonOut.h"
#include "LogBlock.h"
#include "LogBlockFile.h"
#include "LogSaver.h"
#include "LogSnapshot.h"
#include "LogStore.h"
#include "ProcessMemory.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The chunk store that the log used before its lines could go to a file: the floor for append.
class TChunkStore {
public:
    void Append(std::initializer_list<QByteArrayView> Parts, TLogEncoding How, TLogKind Kind, const TLogFacts & = {})
    {
        qsizetype Total = 0;
        for (QByteArrayView Part : Parts) Total += Part.size();
        const auto Length = static_cast<std::uint32_t>(Total);
        if (FChunks.empty() || FChunks.back().Capacity - FChunks.back().Used < Length) {
            const std::uint32_t Capacity = std::max<std::uint32_t>(256 * 1024, Length);
            FChunks.push_back(Chunk{std::unique_ptr<char[]>(new char[Capacity]), Capacity, 0});
        }
        Chunk &Last = FChunks.back();
        char *Write = Last.Data.get() + Last.Used;
        FIndex.push_back(Entry{static_cast<std::uint32_t>(FChunks.size() - 1), Last.Used, Length, How, Kind});
        Last.Used += Length;
        for (QByteArrayView Part : Parts) {
            if (Part.size()) std::memcpy(Write, Part.data(), static_cast<std::size_t>(Part.size()));
            Write += Part.size();
        }
    }
    qsizetype Count() const { return static_cast<qsizetype>(FIndex.size()); }

private:
    struct Chunk {
        std::unique_ptr<char[]> Data;
        std::uint32_t Capacity = 0;
        std::uint32_t Used = 0;
    };
    struct Entry {
        std::uint32_t Chunk, Offset, Length;
        TLogEncoding How;
        TLogKind Kind;
    };
    std::vector<Chunk> FChunks;
    std::deque<Entry> FIndex;
};

// The three lines of one received datagram as the window logs them: header, text, and the
// empty line after its CR LF. The text varies as telemetry does, so that compression is not
// flattered by repeats.
struct TDatagram {
    char Port[8];
    char Text[80];
    qsizetype PortSize, TextSize;
    void Make(qint64 N)
    {
        PortSize = std::snprintf(Port, sizeof Port, "%d", 40000 + int(N % 7));
        TextSize = std::snprintf(Text, sizeof Text, "seq=%010lld t=%013lld temp=%+07.2f rpm=%05d ok",
            static_cast<long long>(N), 1767225600000LL + N * 3, ((N * 2654435761LL) % 10000) / 100.0 - 50,
            int((N * 40503) % 90000));
    }
};

// The facts of the N-th datagram as the receive path keeps them, when WithFacts: its arrival
// at the flood's rate (a microsecond apart on average, up to 31 µs late) on the header, its size and
// place on its text.
template <typename Store>
void AppendDatagram(Store &S, const TDatagram &D, qint64 N, bool WithFacts)
{
    constexpr TLogTime Start = 1798156800LL * 1000000;
    const std::uint64_t Mixed = (static_cast<std::uint64_t>(N) * 0x9E3779B97F4A7C15ull) >> 59;
    const TLogFacts Arrival{WithFacts ? Start + N + static_cast<TLogTime>(Mixed) : NoLogTime};
    const TLogFacts Datagram{NoLogTime, WithFacts ? static_cast<std::uint16_t>(D.TextSize + 2) : std::uint16_t(0),
        std::uint16_t(WithFacts), std::uint16_t(WithFacts)};
    S.Append({"FROM: ", "127.0.0.1", ":", QByteArrayView(D.Port, D.PortSize)}, TLogEncoding::Narrow, TLogKind::Header,
        Arrival);
    S.Append({QByteArrayView(D.Text, D.TextSize)}, TLogEncoding::Narrow, TLogKind::Text, Datagram);
    S.Append({QByteArrayView()}, TLogEncoding::Narrow, TLogKind::Text);
}

double ThreadSeconds(bool User)
{
    struct rusage Use {};
    getrusage(RUSAGE_THREAD, &Use);
    const timeval &T = User ? Use.ru_utime : Use.ru_stime;
    return static_cast<double>(T.tv_sec) + static_cast<double>(T.tv_usec) / 1e6;
}

struct TCost {
    double Wall = 0, User = 0, System = 0;
};

// Datagrams made before the clock starts; each block is compressed on its own, so the pool
// repeating every few megabytes flatters nothing.
const std::vector<TDatagram> &Pool()
{
    static const std::vector<TDatagram> Made = [] {
        std::vector<TDatagram> All(1 << 16);
        for (std::size_t I = 0; I < All.size(); ++I) All[I].Make(static_cast<qint64>(I) * 7919);
        return All;
    }();
    return Made;
}

// Appends Lines lines (datagrams of three), at most PerSecond a second when that is set, and
// returns the appending thread's cost.
template <typename Store>
TCost Fill(Store &S, qint64 Lines, qint64 &Made, double PerSecond = 0, bool WithFacts = true)
{
    const std::vector<TDatagram> &Datagrams = Pool();
    const double User = ThreadSeconds(true), System = ThreadSeconds(false);
    const auto Start = Clock::now();
    for (qint64 I = 0; I < Lines; I += 3) {
        AppendDatagram(S, Datagrams[static_cast<std::size_t>(Made) & 0xffff], Made, WithFacts);
        ++Made;
        if (I % 30000 != 0) continue;
        // The store's worker reports back through queued calls, run where the program's
        // event loop would run them between receive drains.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        if (PerSecond > 0)
            std::this_thread::sleep_until(Start
                + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(double(I) / PerSecond)));
    }
    return {std::chrono::duration<double>(Clock::now() - Start).count(), ThreadSeconds(true) - User,
        ThreadSeconds(false) - System};
}

QList<int> DescriptorsInto(const QString &Folder)
{
    QList<int> Found;
    const QDir Fds(QStringLiteral("/proc/self/fd"));
    for (const QString &Name : Fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System))
        if (QFile::symLinkTarget(Fds.filePath(Name)).startsWith(Folder + QLatin1Char('/'))) Found << Name.toInt();
    return Found;
}

long long FileSize(int Descriptor)
{
    struct stat Info {};
    return fstat(Descriptor, &Info) == 0 ? static_cast<long long>(Info.st_size) : -1;
}

// Runs of four or more printable characters, as `strings` prints them, that hold a piece of
// what was appended.
long long ReadableTexts(int Descriptor)
{
    // Pieces of six characters or more: shorter ones turn up by chance in any long run of
    // random bytes, encrypted or not.
    const char *Pieces[] = {"FROM: ", ".0.0.1:", "seq=00", " temp=", " rpm="};
    long long Found = 0, Run = 0;
    std::string Current;
    std::vector<char> Buffer(1 << 20);
    off_t At = 0;
    for (;;) {
        const ssize_t Got = pread(Descriptor, Buffer.data(), Buffer.size(), At);
        if (Got <= 0) break;
        At += Got;
        for (ssize_t I = 0; I < Got; ++I) {
            const unsigned char C = static_cast<unsigned char>(Buffer[std::size_t(I)]);
            if (C >= 0x20 && C < 0x7f) {
                Current += static_cast<char>(C);
                continue;
            }
            if (Current.size() >= 4) {
                ++Run;
                for (const char *Piece : Pieces)
                    if (Current.find(Piece) != std::string::npos) ++Found;
            }
            Current.clear();
        }
    }
    return Found;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication Application(argc, argv);
    const qint64 Lines = argc > 1 ? std::atoll(argv[1]) : 100000000;
    const qint64 AppendLines = argc > 2 ? std::atoll(argv[2]) : std::min<qint64>(Lines, 6000000);
    const double Rate = argc > 3 ? std::atof(argv[3]) : 3e6;
    const QString Folder = QFile::decodeName(TLogBlockFile::CacheFolder());
    Pool();
    JsonOut Report;

    // 1. Append, side by side: the floor and the store, each on a fresh store, three rounds.
    double OldBest = 1e9, NewBest = 1e9;
    TCost OldCost, NewCost;
    for (int Round = 0; Round < 3; ++Round) {
        qint64 Made = 0;
        {
            TChunkStore Old;
            const TCost C = Fill(Old, AppendLines, Made);
            if (C.User + C.System < OldBest) OldBest = C.User + C.System, OldCost = C;
        }
        {
            TLogStore New;
            Made = 0;
            const auto Start = Clock::now();
            const TCost C = Fill(New, AppendLines, Made);
            if (C.User + C.System < NewBest) NewBest = C.User + C.System, NewCost = C;
            New.Settle();
            if (Round == 2)
                Report.Real("worker_lines_per_s",
                    double(AppendLines) / std::chrono::duration<double>(Clock::now() - Start).count());
        }
    }
    Report.Real("append_lines", double(AppendLines));
    Report.Real("append_old_ns", OldCost.Wall * 1e9 / double(AppendLines));
    Report.Real("append_old_user_ns", OldCost.User * 1e9 / double(AppendLines));
    Report.Real("append_old_sys_ns", OldCost.System * 1e9 / double(AppendLines));
    Report.Real("append_new_ns", NewCost.Wall * 1e9 / double(AppendLines));
    Report.Real("append_new_user_ns", NewCost.User * 1e9 / double(AppendLines));
    Report.Real("append_new_sys_ns", NewCost.System * 1e9 / double(AppendLines));

    // 2a. What the lines' facts cost: in memory, the four bytes by which each line's entry grew
    // for them (from 8); in the file, two stores of the same lines at the flood's rate, with
    // facts and without.
    {
        const qint64 FactLines = std::min<qint64>(Lines, 6000000);
        long long FileBytes[2] = {0, 0};
        for (const bool WithFacts : {false, true}) {
            TLogStore Measured;
            qint64 Count = 0;
            Fill(Measured, FactLines, Count, Rate, WithFacts);
            Measured.Settle();
            FileBytes[WithFacts] = static_cast<long long>(Measured.FileBytes());
        }
        Report.Real("facts_memory_bytes_per_line", double(TLogBlock::Needed(1, 0)) - 8);
        Report.Real("facts_file_bytes_per_line", double(FileBytes[1] - FileBytes[0]) / double(FactLines));
        Report.Real("file_bytes_per_line_without_facts", double(FileBytes[0]) / double(FactLines));
    }

    // 2. Memory and disk at Lines lines.
    TLogStore Store;
    const long long Empty = ResidentBytes();
    qint64 Made = 0;
    const TCost Filled = Fill(Store, Lines, Made, Rate);
    Store.Settle();
    const long long Full = ResidentBytes();
    const QList<int> Files = DescriptorsInto(Folder);
    const long long Disk = Files.isEmpty() ? 0 : FileSize(Files.front());
    long long TextBytes = 0;
    {
        for (const TDatagram &D : Pool()) TextBytes += 6 + 9 + 1 + D.PortSize + D.TextSize;
    }
    Report.Real("lines", double(Store.Count()));
    Report.Real("fill_lines_per_s", double(Lines) / Filled.Wall);
    Report.Real("dropped", double(Store.Dropped()));
    Report.Real("file_on_disk", Store.HasFile() ? 1 : 0);
    Report.Real("rss_empty_mib", double(Empty) / 1048576);
    Report.Real("rss_growth_mib", double(Full - Empty) / 1048576);
    Report.Real("disk_bytes_per_line", double(Disk) / double(Store.Count()));
    Report.Real("text_bytes_per_line", double(TextBytes) / double(3 * Pool().size()));

    // 3. The top screenful, read cold, and lines found by number.
    {
        const auto Start = Clock::now();
        const std::vector<TLogLine> Top = Store.Lines(0, 40);
        Report.Real("top_screen_ms", std::chrono::duration<double, std::milli>(Clock::now() - Start).count());
        const int Probes = 200;
        const auto ProbeStart = Clock::now();
        qsizetype Sum = 0;
        for (int I = 0; I < Probes; ++I)
            Sum += Store.Line(static_cast<qsizetype>((I * 2654435761LL) % Store.Count())).Bytes.size();
        Report.Real(
            "random_line_ms", std::chrono::duration<double, std::milli>(Clock::now() - ProbeStart).count() / Probes);
        if (Top.size() != 40 || Sum < 0) return 1;
    }

    // 6. No appended text readable in the file: by the same rule as `strings`, and by `strings`
    // itself where it is installed.
    if (!Files.isEmpty()) {
        Report.Real("readable_texts_in_file", double(ReadableTexts(Files.front())));
        const QByteArray Command = "strings -n 4 /proc/" + QByteArray::number(getpid()) + "/fd/"
            + QByteArray::number(Files.front())
            + " 2>/dev/null | awk '/FROM: |[.]0[.]0[.]1:|seq=00| temp=| rpm=/ { found++ } END { print NR, found + 0 }'";
        if (FILE *Strings = popen(Command.constData(), "r")) {
            long long All = 0, Found = -1;
            if (std::fscanf(Strings, "%lld %lld", &All, &Found) == 2 && All > 0) {
                Report.Real("strings_printed", double(All));
                Report.Real("strings_found_texts", double(Found));
            }
            pclose(Strings);
        }
    }

    // 4. Save, against plain writes of the same number of bytes.
    const QString Target = QDir::currentPath() + QStringLiteral("/log_store_save.txt");
    long long Saved = 0;
    {
        TLogSaver Saver(
            Store.Snapshot(0, Store.Count()), Target, [](QByteArrayView Bytes) { return QString::fromLatin1(Bytes); });
        QEventLoop Wait;
        bool Ok = false;
        QObject::connect(&Saver, &TLogSaver::Finished, &Wait, [&](bool Done, const QString &Why) {
            Ok = Done;
            if (!Done) std::fprintf(stderr, "save failed: %s\n", qPrintable(Why));
            Wait.quit();
        });
        const auto Start = Clock::now();
        Saver.Start();
        Wait.exec();
        const double Seconds = std::chrono::duration<double>(Clock::now() - Start).count();
        Saved = QFileInfo(Target).size();
        QFile::remove(Target);
        if (!Ok) return 1;
        Report.Real("save_mb_per_s", double(Saved) / 1e6 / Seconds);
        Report.Real("saved_bytes", double(Saved));
    }
    {
        const int Out = open(QFile::encodeName(Target).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        std::vector<char> Buffer(1 << 20, 'x');
        const auto Start = Clock::now();
        for (long long Left = Saved; Left > 0;) {
            const ssize_t Wrote = write(
                Out, Buffer.data(), static_cast<std::size_t>(std::min<long long>(Left, 1 << 20)));
            if (Wrote <= 0) break;
            Left -= Wrote;
        }
        fsync(Out);
        close(Out);
        const double Seconds = std::chrono::duration<double>(Clock::now() - Start).count();
        QFile::remove(Target);
        Report.Real("plain_write_mb_per_s", double(Saved) / 1e6 / Seconds);
    }

    // 5. F9: memory back, the file gone.
    Store.Clear();
    const auto Start = Clock::now();
    while (!DescriptorsInto(Folder).isEmpty() && Clock::now() - Start < std::chrono::seconds(30)) usleep(1000);
    Report.Real("clear_file_ms", std::chrono::duration<double, std::milli>(Clock::now() - Start).count());
    Report.Real("files_after_clear", double(DescriptorsInto(Folder).size()));
    Report.Real("rss_after_clear_mib", double(ResidentBytes() - Empty) / 1048576);
    Report.Print();
    return 0;
}
