// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

// Micro-benchmarks of the receive path's pieces, the port parser, the log's append and sending.
#include "AllocationCounter.h"
#include "IntegerText.h"
#include "LineSplitter.h"
#include "LogMemo.h"
#include "RawUdp.h"
#include "ShownLog.h"
#include "UPondel.h"

#include <QApplication>
#include <QBuffer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

namespace {

const QByteArray Datagram64 = QByteArray(30, 'a') + "\r\n" + QByteArray(30, 'b') + "\r\n";

void BM_ReadLine(benchmark::State &State)
{
    QByteArray Data = Datagram64;
    QBuffer Stream(&Data);
    Stream.open(QIODevice::ReadOnly);
    for (auto _ : State) {
        Stream.seek(0);
        while (Stream.pos() < Stream.size()) benchmark::DoNotOptimize(TPondel::ReadLine(Stream, "\r\n"));
    }
    State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_ReadLine);

void BM_LineSplitter(benchmark::State &State)
{
    for (auto _ : State) {
        TLineSplitter Splitter(Datagram64);
        for (QByteArrayView Text; Splitter.Next(Text);) benchmark::DoNotOptimize(Text);
    }
    State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_LineSplitter);

// A burst of datagrams already waiting on loopback, from 64 senders in turn, received and split
// into lines by the endpoint's own drain; with argument 1 each line also goes to a log, as the
// window adds it. Counts datagrams, and the heap allocations per line of the timed part.
void BM_Dispatch(benchmark::State &State)
{
    constexpr int Burst = 64;
    constexpr int Senders = 64;
    // Drawn by nobody, but wired as in the window: the view hears every entry.
    TShownLog Shown;
    TLogModel &Model = Shown.Model;
    const bool ToLog = State.range(0) != 0;
    TPondel Endpoint(0);
    long long Lines = 0;
    Endpoint.SetOnData([&](TPondel &, const TPondelItem &Item) {
        Lines += Item.Text.size() > 0;
        if (ToLog) Model.AddReceivedEntry(Item.IP, Item.Port, Item.Text);
    });
    Endpoint.Listen(0);
    int Sockets[Senders];
    for (int &Sender : Sockets) Sender = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in To{};
    To.sin_family = AF_INET;
    To.sin_port = htons(Endpoint.Port());
    To.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    long long Allocations = 0, TimedLines = 0;
    for (auto _ : State) {
        State.PauseTiming();
        for (int I = 0; I < Burst; ++I)
            ::sendto(Sockets[I % Senders], Datagram64.constData(), Datagram64.size(), 0,
                reinterpret_cast<sockaddr *>(&To), sizeof To);
        const long long Wanted = Lines + 2 * Burst;
        const long long AllocationsBefore = AllocationCount();
        State.ResumeTiming();
        while (Lines < Wanted) QCoreApplication::processEvents();
        State.PauseTiming();
        Allocations += AllocationCount() - AllocationsBefore;
        TimedLines += 2 * Burst;
        if (Model.Count() > 1000000) Model.Clear();
        State.ResumeTiming();
    }
    for (int Sender : Sockets) ::close(Sender);
    State.SetItemsProcessed(State.iterations() * Burst);
    State.counters["allocations_per_line"] = double(Allocations) / double(std::max(TimedLines, 1LL));
}
BENCHMARK(BM_Dispatch)->Arg(0)->Arg(1);

void BM_PortText(benchmark::State &State)
{
    const QByteArray Texts[] = {"19800", "  0x4D58", "-1", "abc"};
    for (auto _ : State)
        for (const QByteArray &Text : Texts) benchmark::DoNotOptimize(IntegerFromText(Text));
    State.SetItemsProcessed(State.iterations() * 4);
}
BENCHMARK(BM_PortText);

// One received line as the window logs it: its received entry, its text and the empty line
// after its CR LF. Argument: lines already in the log.
void BM_LogAppend(benchmark::State &State)
{
    // Drawn by nobody, but wired as in the window: the view hears every entry.
    TShownLog Shown;
    TLogModel &Model = Shown.Model;
    const QByteArray Text = QByteArray(62, 't') + "\r\n";
    // The store's worker reports back through queued calls, run here as often as the
    // program's event loop would run them between receive drains.
    long long Entries = 0;
    const auto Add = [&] {
        Model.AddReceivedEntry("127.0.0.1", "40000", Text);
        if (++Entries % 10000 == 0) QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    };
    while (Model.Count() < State.range(0)) Add();
    for (auto _ : State) Add();
    State.SetItemsProcessed(State.iterations() * 3);
}
BENCHMARK(BM_LogAppend)->Arg(0)->Arg(1000000);

// Keeps the receiver's queue from filling, outside the timed part.
void Empty(const RawUdp &Receiver)
{
    while (Receiver.Receive(0)) {
    }
}

constexpr int SendBatch = 64;

void BM_SendLine(benchmark::State &State)
{
    RawUdp Peer;
    TPondel Endpoint(0);
    Endpoint.Listen(0);
    Endpoint.SetHostText("127.0.0.1");
    Endpoint.SetPortText(QByteArray::number(Peer.Port()));
    const QByteArray Message(62, 'm');
    for (auto _ : State) {
        for (int I = 0; I < SendBatch; ++I) Endpoint.SendLine(Message, "\r\n");
        State.PauseTiming();
        Empty(Peer);
        State.ResumeTiming();
    }
    State.SetItemsProcessed(State.iterations() * SendBatch);
}
BENCHMARK(BM_SendLine);

void BM_RawSendto(benchmark::State &State)
{
    RawUdp Peer;
    const int Sender = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in To{};
    To.sin_family = AF_INET;
    To.sin_port = htons(Peer.Port());
    To.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const QByteArray Message = QByteArray(62, 'm') + "\r\n";
    for (auto _ : State) {
        for (int I = 0; I < SendBatch; ++I)
            ::sendto(Sender, Message.constData(), Message.size(), 0, reinterpret_cast<sockaddr *>(&To), sizeof To);
        State.PauseTiming();
        Empty(Peer);
        State.ResumeTiming();
    }
    ::close(Sender);
    State.SetItemsProcessed(State.iterations() * SendBatch);
}
BENCHMARK(BM_RawSendto);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication Application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
