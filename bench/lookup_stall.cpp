// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

// What a send to a name that no resolver answers does to the window, in namespaces of its own
// where the only name server reads queries and never answers.
//   usage: lookup_stall SECONDS_PER_TRY TRIES UDP_FLOOD SCRIPTED_SEND [RUNS]
// The look-up lasts TRIES * SECONDS_PER_TRY. During it, a 20,000-a-second stream of 64-byte
// datagrams reaches the window; the same stream with a send to a dotted address is the floor.
// Then the program, closed during a look-up, against the same program closed after a dotted
// send. Prints one JSON object.
#include "CpuTime.h"
#include "LogMemo.h"
#include "PrivateNameService.h"
#include "RawUdp.h"
#include "TestNameServer.h"
#include "TickGaps.h"
#include "UMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int StreamRate = 20000;
constexpr int DatagramSize = 64;

long long ReceiveQueueDrops()
{
    // The namespace's own counters: only this run's datagrams are in them.
    std::ifstream Snmp("/proc/net/snmp");
    std::vector<std::string> Names, Values;
    for (std::string Line; std::getline(Snmp, Line);) {
        if (Line.rfind("Udp:", 0) != 0) continue;
        std::istringstream Fields(Line);
        std::vector<std::string> &Into = Names.empty() ? Names : Values;
        for (std::string Field; Fields >> Field;) Into.push_back(Field);
    }
    for (std::size_t I = 0; I < Names.size() && I < Values.size(); ++I)
        if (Names[I] == "RcvbufErrors") return std::stoll(Values[I]);
    return 0;
}

struct StreamResult {
    long long Sent = 0, Logged = 0, Dropped = 0;
    qint64 LongestGapMs = 0, OutcomeMs = 0;
    double UserUsPerDatagram = 0, SystemUsPerDatagram = 0;
};

// The window sends to Host, and a stream of Seconds reaches it meanwhile.
StreamResult Stream(const QString &Host, double Seconds, const char *FloodPath)
{
    StreamResult Result;
    TfmIndex Window("UTF-8");
    Window.show();
    QElapsedTimer Clock;
    bool Known = false;
    QObject::connect(&Window.Log(), &TLogModel::MarkChanged, [&](qint64 Line) {
        if (Window.Log().SendMarkOf(Line).State == TSendState::Pending) return;
        Known = true;
        Result.OutcomeMs = Clock.elapsed();
    });
    const long long DropsBefore = ReceiveQueueDrops();
    const CpuTime Before = CpuTime::Now();

    QProcess Flood;
    Flood.start(QString::fromLocal8Bit(FloodPath),
        {QString::number(Window.Endpoint().Port()), QString::number(Seconds), QString::number(DatagramSize),
            QString::number(StreamRate)});
    Flood.waitForStarted();
    TickGaps Ticks;
    Ticks.Start();
    Clock.start();
    Window.edtHost->setText(Host);
    Window.edtMessage->setText("into the void");
    Window.btnPondel->click();

    // Until the stream has ended, its last datagram is logged and the outcome is known; bounded.
    const auto Logged = [&] { return (Window.Log().Count() - 2) / 3; };
    QEventLoop Loop;
    QTimer Check;
    QObject::connect(&Check, &QTimer::timeout, [&] {
        if (Clock.elapsed() > 1000 * (Seconds + 30)) Loop.quit();
        if (Flood.state() != QProcess::NotRunning || !Known) return;
        if (Result.Sent == 0) Result.Sent = Flood.readAllStandardOutput().trimmed().toLongLong();
        Result.Dropped = ReceiveQueueDrops() - DropsBefore;
        if (Logged() + Result.Dropped >= Result.Sent) Loop.quit();
    });
    Check.start(20);
    Loop.exec();
    Result.LongestGapMs = Ticks.LongestMs();
    Result.Logged = Logged();
    const double Items = std::max<long long>(1, Result.Logged);
    const CpuTime Used = CpuTime::Now() - Before;
    Result.UserUsPerDatagram = Used.User * 1e6 / Items;
    Result.SystemUsPerDatagram = Used.Kernel * 1e6 / Items;
    return Result;
}

struct CloseResult {
    bool Pending = false; // the send was waiting for its name when the close came
    qint64 StopNoticeMs = -1, EndedMs = -1;
    int StopNotices = 0;
};

// The program sends to Host, and is closed as soon as its send is under way.
CloseResult CloseDuring(const QString &Host, const char *ProgramPath, const RawUdp &Collector)
{
    CloseResult Result;
    while (Collector.Receive(0)) {
    }
    QProcess Program;
    QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
    Environment.insert("QT_QPA_PLATFORM", "offscreen");
    Program.setProcessEnvironment(Environment);
    Program.start(QString::fromLocal8Bit(ProgramPath), {Host, "19800"});
    if (!Program.waitForStarted() || !Collector.Receive(10000) || !Program.waitForReadyRead(10000)) return Result;
    Result.Pending = Program.readLine().startsWith("pending");
    QElapsedTimer Clock;
    Clock.start();
    ::kill(static_cast<pid_t>(Program.processId()), SIGTERM);
    if (Collector.Receive(10000)) {
        Result.StopNoticeMs = Clock.elapsed();
        ++Result.StopNotices;
    }
    if (Program.waitForFinished(10000)) Result.EndedMs = Clock.elapsed();
    while (Collector.Receive(0)) ++Result.StopNotices;
    return Result;
}

qint64 Median(std::vector<qint64> Values)
{
    if (Values.empty()) return -1;
    std::sort(Values.begin(), Values.end());
    return Values[Values.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s SECONDS_PER_TRY TRIES UDP_FLOOD SCRIPTED_SEND [RUNS]\n", argv[0]);
        return 2;
    }
    const int PerTry = std::clamp(std::atoi(argv[1]), 1, 30);
    const int Tries = std::clamp(std::atoi(argv[2]), 1, 5);
    const int Runs = argc > 5 ? std::clamp(std::atoi(argv[5]), 1, 20) : 5;
    const QByteArray Options = "timeout:" + QByteArray::number(PerTry) + " attempts:" + QByteArray::number(Tries);
    QString Why;
    if (!EnterPrivateNameService(Options, Why)) {
        std::fprintf(stderr, "no private namespaces: %s\n", qPrintable(Why));
        return 1;
    }
    QApplication Application(argc, argv);
    TestNameServer Silent(NameServerAddress);
    RawUdp Collector(TPondel::DefaultPort);
    if (!Silent.IsBound() || !Collector.IsBound()) return 1;

    const double Seconds = PerTry * Tries;
    const StreamResult Floor = Stream("127.0.0.1", Seconds, argv[3]);
    const StreamResult Lookup = Stream("nohost.example", Seconds, argv[3]);
    const qsizetype Queries = Silent.Queries().size();

    std::vector<qint64> NoticeFloor, EndFloor, Notice, End;
    int Notices = 0;
    bool AllPending = true;
    for (int Run = 0; Run < Runs; ++Run) {
        const CloseResult Dotted = CloseDuring("127.0.0.1", argv[4], Collector);
        const CloseResult Named = CloseDuring("nohost.example", argv[4], Collector);
        NoticeFloor.push_back(Dotted.StopNoticeMs);
        EndFloor.push_back(Dotted.EndedMs);
        Notice.push_back(Named.StopNoticeMs);
        End.push_back(Named.EndedMs);
        Notices = std::max(Notices, Named.StopNotices);
        AllPending = AllPending && Named.Pending;
    }

    const auto Json = [](const StreamResult &R) {
        return QString("{\"sent\": %1, \"logged\": %2, \"dropped\": %3, \"stall_ms\": %4, \"outcome_ms\": %5, "
                       "\"user_us\": %6, \"system_us\": %7}")
            .arg(R.Sent)
            .arg(R.Logged)
            .arg(R.Dropped)
            .arg(R.LongestGapMs)
            .arg(R.OutcomeMs)
            .arg(R.UserUsPerDatagram, 0, 'f', 3)
            .arg(R.SystemUsPerDatagram, 0, 'f', 3);
    };
    std::printf("{\"lookup_seconds\": %g, \"queries\": %lld, \"floor\": %s, \"lookup\": %s, "
                "\"close\": {\"notice_ms\": %lld, \"ended_ms\": %lld, \"ended_max_ms\": %lld, \"notices\": %d, "
                "\"pending\": %s, "
                "\"floor_notice_ms\": %lld, \"floor_ended_ms\": %lld}}\n",
        Seconds, static_cast<long long>(Queries), qPrintable(Json(Floor)), qPrintable(Json(Lookup)),
        static_cast<long long>(Median(Notice)), static_cast<long long>(Median(End)),
        static_cast<long long>(*std::max_element(End.begin(), End.end())), Notices, AllPending ? "true" : "false",
        static_cast<long long>(Median(NoticeFloor)), static_cast<long long>(Median(EndFloor)));
    return 0;
}
