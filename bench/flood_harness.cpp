// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

// The real window and endpoint under a flood, with what the program cannot show about itself:
// the longest gap between the ticks of a 1 ms timer, how many datagrams were logged, the CPU time and the heap
// allocations that logging them took, and whether the drop notices add up to what the system
// counted as dropped for the socket. usage: flood_harness [IdleSeconds [QueueBytes]]. Prints the
// endpoint's port on a line of its own, then, once no datagram has come for IdleSeconds after
// the first, one JSON object: logged (datagrams), first_to_last_s (from the first logged line
// to the last), longest_gap_ms, rss_kib, user_cpu_ns_per_datagram and kernel_cpu_ns_per_datagram
// (over that span), allocations_per_line, drop_notice_total and kernel_drops.
#include "AllocationCounter.h"
#include "CpuTime.h"
#include "JsonOut.h"
#include "LogMemo.h"
#include "NarrowText.h"
#include "ProcessMemory.h"
#include "RawUdp.h"
#include "TickGaps.h"
#include "UMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QRegularExpression>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The system's count of datagrams dropped for the UDP socket bound at Port (/proc/net/udp).
long long KernelDrops(std::uint16_t Port)
{
    char Local[16];
    std::snprintf(Local, sizeof Local, ":%04X", Port);
    std::ifstream Table("/proc/net/udp");
    std::string Line;
    std::getline(Table, Line);
    while (std::getline(Table, Line)) {
        std::istringstream Fields(Line);
        std::string Slot, Address, Field, Last;
        Fields >> Slot >> Address;
        if (Address.size() < 5 || Address.compare(Address.size() - 5, 5, Local) != 0) continue;
        while (Fields >> Field) Last = Field;
        return std::stoll(Last);
    }
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    const QByteArray Charset = TNarrowText::LocaleCharset();
    QApplication Application(argc, argv);
    const double IdleSeconds = argc > 1 ? std::atof(argv[1]) : 0.5;
    // The receive queue that the endpoint asks for, in bytes; 0 for its own default.
    const int QueueBytes = argc > 2 ? std::atoi(argv[2]) : 0;

    TfmIndex Window(Charset, nullptr, QueueBytes);
    Window.show();
    const std::uint16_t Port = Window.Endpoint().Port();
    std::printf("%d\n", Port);
    std::fflush(stdout);

    struct Sample {
        qint64 Lines = 0;
        CpuTime Cpu;
        long long Allocations = 0;
        static Sample Take(qint64 Lines) { return {Lines, CpuTime::Now(), AllocationCount()}; }
    };
    Sample First, Last;
    qint64 FirstLine = -1, LastLine = 0, LastCount = 0;
    // Ticks measures the gaps from the first logged line on; Watch notices lines and the end.
    TickGaps Ticks(1), Watch;
    Watch.OnTick = [&](qint64 Now) {
        const qsizetype Lines = Window.Log().Count();
        if (Lines != LastCount) {
            if (FirstLine < 0) {
                FirstLine = Now;
                First = Sample::Take(Lines);
                Ticks.Start();
            }
            LastLine = Now;
            LastCount = Lines;
            Last = Sample::Take(Lines);
        }
        const bool Quiet = FirstLine >= 0 && Now - LastLine > IdleSeconds * 1000;
        if (Quiet || (FirstLine < 0 && Now > 30000)) Application.quit();
    };
    Watch.Start();
    Application.exec();
    Watch.Stop();
    Ticks.Stop();
    const qint64 LongestGap = Ticks.LongestMs();
    const long long Resident = ResidentBytes();

    // One datagram more once the flood is over: it carries the count of the flood's last hole.
    RawUdp Marker;
    const qsizetype Before = Window.Log().Count();
    Marker.SendTo(Port, "marker\r\n");
    QElapsedTimer Waited;
    Waited.start();
    while (Window.Log().Count() < Before + 3 && Waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const long long Dropped = KernelDrops(Port);

    const QRegularExpression Notice("^The system dropped (\\d+) datagrams?: ");
    long long NoticeLines = 0, NoticeTotal = 0;
    for (qsizetype Line = 0; Line < Window.Log().Count(); ++Line) {
        const QString Text = Window.Log().LineText(Line);
        if (!Text.startsWith(u"The system dropped ")) continue;
        const QRegularExpressionMatch Match = Notice.match(Text);
        if (!Match.hasMatch()) continue;
        ++NoticeLines;
        NoticeTotal += Match.captured(1).toLongLong();
    }

    // Every datagram logs as a received entry, its text and the empty line after it; the
    // marker is not counted.
    const long long Logged = (Window.Log().Count() - NoticeLines) / 3 - 1;
    const double Datagrams = std::max<double>(1.0, double(Last.Lines - First.Lines) / 3.0);
    const CpuTime Used = Last.Cpu - First.Cpu;
    JsonOut()
        .Int("logged", Logged)
        .Real("first_to_last_s", (LastLine - FirstLine) / 1000.0, "%.6f")
        .Int("longest_gap_ms", LongestGap)
        .Int("rss_kib", Resident / 1024)
        .Real("user_cpu_ns_per_datagram", Used.User * 1e9 / Datagrams, "%.1f")
        .Real("kernel_cpu_ns_per_datagram", Used.Kernel * 1e9 / Datagrams, "%.1f")
        .Real("allocations_per_line",
            double(Last.Allocations - First.Allocations) / std::max<double>(1.0, double(Last.Lines - First.Lines)),
            "%.3f")
        .Int("drop_notice_total", NoticeTotal)
        .Int("kernel_drops", Dropped)
        .Print();
    return 0;
}
