// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "UPondel.h"

#include "AbandonedSends.h"
#include "HostKind.h"
#include "IntegerText.h"
#include "LineSplitter.h"
#include "LocalTime.h"
#include "NameLookup.h"

#include <QIODevice>
#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace {

// Room for bursts while the window is busy drawing; the system caps it at its own maximum.
constexpr int ReceiveQueueBytes = 4 * 1024 * 1024;

// A drain hands the event loop back after this long, so a flood cannot freeze the window;
// the level-triggered notifier calls again while datagrams wait.
constexpr auto DrainBudget = std::chrono::milliseconds(4);
// Datagrams plus lines delivered between two looks at the clock: a handful of microseconds of
// work in the window, so the budget holds even for datagrams of a thousand empty lines.
constexpr int WorkBetweenClockReads = 64;

static_assert(TReceiveBatch::DatagramBytes == TPondel::ReceiveBufferSize);

// A name server that stays silent is not one that denies the name.
TSendOutcome RefusalFor(TLookupFailure Failure)
{
    switch (Failure) {
    case TLookupFailure::NoAnswer: return TSendOutcome::NoNameServerAnswer;
    case TLookupFailure::Failed: return TSendOutcome::NameLookupFailed;
    case TLookupFailure::None:
    case TLookupFailure::NoSuchName: break;
    }
    return TSendOutcome::NameNotFound;
}

} // namespace

TPondel::TPondel(std::uint16_t APort)
    : FPort(APort)
    , FReceiveQueueSize(ReceiveQueueBytes)
    , FResume(std::make_unique<QTimer>())
    , FQueue([](TResolver::TAnswerEvent OnAnswer) { return std::make_unique<TNameLookup>(std::move(OnAnswer)); },
          [this](TSendReport &Report, const QByteArray &Data, TLookupFailure Failure) {
              SendAnswered(Report, Data, Failure);
          })
{
    FResume->setSingleShot(true);
    FResume->setInterval(0);
    QObject::connect(FResume.get(), &QTimer::timeout, [this] { WndProc(WM_SOCKET_NOTIFY); });
}

TPondel::~TPondel()
{
    FOnData = nullptr;
    FOnDropped = nullptr;
    Close();
    DoStatus(QStringLiteral("Closing..."));
    // What stands here for the hidden notification window: Close released the notifier.
    FRetiredNotifier.reset();
    DoStatus(QStringLiteral("Closed."));
}

void TPondel::Listen(std::uint16_t APort)
{
    const std::uint16_t Wanted = APort != 0 ? APort : FPort;
    Close();
    DoStatus(QStringLiteral("Opening..."));

    FSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (FSocket < 0) {
        FErrorCode = -1;
        FSocket = -1;
        DoStatus(QStringLiteral("Error."));
        return;
    }

    ::setsockopt(FSocket, SOL_SOCKET, SO_RCVBUF, &FReceiveQueueSize, sizeof FReceiveQueueSize);
    // Each datagram then carries the count of those that the system dropped before it.
    const int On = 1;
    ::setsockopt(FSocket, SOL_SOCKET, SO_RXQ_OVFL, &On, sizeof On);
    // And the moment the kernel received it: the log's times do not wait for the drain.
    ::setsockopt(FSocket, SOL_SOCKET, SO_TIMESTAMPNS, &On, sizeof On);
    FDropCount = 0;

    sockaddr_in Local{};
    Local.sin_family = AF_INET;
    Local.sin_port = htons(Wanted);
    Local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(FSocket, reinterpret_cast<const sockaddr *>(&Local), sizeof Local) != 0) {
        FErrorCode = -1;
        ::close(FSocket);
        FSocket = -1;
        return;
    }

    sockaddr_in Bound{};
    socklen_t BoundLength = sizeof Bound;
    if (::getsockname(FSocket, reinterpret_cast<sockaddr *>(&Bound), &BoundLength) == 0)
        FPort = ntohs(Bound.sin_port);
    else
        FPort = Wanted;
    DoStatus(QStringLiteral("Listing On ") + QString::number(FPort));

    FNotifier = std::make_unique<QSocketNotifier>(FSocket, QSocketNotifier::Read);
    QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [this] { WndProc(WM_SOCKET_NOTIFY); });
    FActive = true;
}

void TPondel::Close()
{
    if (FNotifier) {
        FNotifier->setEnabled(false);
        if (FDraining)
            FRetiredNotifier = std::move(FNotifier);
        else
            FNotifier.reset();
    }
    if (FSocket != -1) ::close(FSocket);
    FSocket = -1;
    FActive = false;
    FBatch.Discard();
    FResume->stop();
    ++FSocketGeneration;
}

QByteArray TPondel::ResolveAddress(const QByteArray &Host)
{
    in_addr Dotted{};
    switch (ClassifyHost(Host, &Dotted)) {
    case THostKind::Empty: return QByteArrayLiteral("0.0.0.0");
    case THostKind::Invalid: return {};
    case THostKind::Dotted:
        // inet_addr's rule, kept: all ones is its error value, so such a text goes to the
        // resolver ("255.255.255.255" comes back as it is, "0xffffffff" as 255.255.255.255).
        if (Dotted.s_addr != INADDR_NONE) return Host;
        break;
    case THostKind::Name: break;
    }
    return TNameLookup::Resolve(Host).Address;
}

void TPondel::SendTo(const QByteArray &Host, std::uint16_t APort, const QByteArray &Data, TSendTicket Ticket)
{
    TSendReport Report;
    Report.Ticket = Ticket;
    Report.Host = Host;
    Report.Port = APort;
    Send(std::move(Report), Data);
}

void TPondel::SendText(const QByteArray &Data, TSendTicket Ticket)
{
    const std::optional<std::int32_t> Number = IntegerFromText(FPortText);
    TSendReport Report;
    Report.Ticket = Ticket;
    Report.Host = FHostText;
    Report.Port = static_cast<std::uint16_t>(static_cast<std::uint32_t>(Number.value_or(DefaultPort)) & 0xFFFFu);
    Report.PortIsNumber = Number.has_value();
    Report.PortAsTyped = Number && *Number >= 0 && *Number <= 0xFFFF;
    Send(std::move(Report), Data);
}

void TPondel::SendLine(const QByteArray &Data, const QByteArray &Terminator, TSendTicket Ticket)
{
    SendText(Data + Terminator, Ticket);
}

void TPondel::FinishSends(std::chrono::milliseconds Limit)
{
    if (!FActive) {
        // Closed: they could not leave whatever the answers, and are reported as any send while inactive.
        for (TSendReport &Report : FQueue.Settle(std::chrono::steady_clock::now())) {
            Report.Outcome = TSendOutcome::Inactive;
            DoSent(Report);
        }
        return;
    }
    std::vector<TSendReport> Abandoned = FQueue.Settle(std::chrono::steady_clock::now() + Limit);
    if (Abandoned.empty()) return;
    const QByteArray Lines = AbandonedSendsText(Abandoned);
    std::fwrite(Lines.constData(), 1, static_cast<std::size_t>(Lines.size()), stderr);
    std::fflush(stderr);
    for (TSendReport &Report : Abandoned) Refuse(Report, TSendOutcome::NameNotFound);
}

void TPondel::Send(TSendReport Report, const QByteArray &Data)
{
    if (!FActive) {
        Report.Outcome = TSendOutcome::Inactive;
        DoSent(Report);
        return;
    }
    in_addr Dotted{};
    switch (ClassifyHost(Report.Host, &Dotted)) {
    case THostKind::Empty: return Refuse(Report, TSendOutcome::EmptyHost);
    case THostKind::Invalid: return Refuse(Report, TSendOutcome::NameNotFound);
    case THostKind::Dotted: return Transmit(Report, Dotted, Data);
    case THostKind::Name: break;
    }
    Report.Outcome = TSendOutcome::Pending;
    // Queued before it is reported, so that a send made by the handler comes after this one.
    const TSendReport Pending = Report;
    FQueue.Add(std::move(Report), Data);
    DoSent(Pending);
}

void TPondel::SendAnswered(TSendReport &Report, const QByteArray &Data, TLookupFailure Failure)
{
    if (!FActive) {
        // Closed while the name was looked up: as for any send while inactive.
        Report.Outcome = TSendOutcome::Inactive;
        DoSent(Report);
    } else if (in_addr Found{}; ::inet_aton(Report.Address.constData(), &Found) != 0) {
        Transmit(Report, Found, Data);
    } else {
        Refuse(Report, RefusalFor(Failure));
    }
}

void TPondel::Transmit(TSendReport &Report, in_addr Address, const QByteArray &Data)
{
    // Only a listener needs the address as text.
    if (FOnSent) {
        char Dotted[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &Address, Dotted, sizeof Dotted);
        Report.Address = QByteArray(Dotted);
    }
    // Refused here, as the socket layer would on other systems; Linux would take 0.0.0.0 as this host.
    if (Address.s_addr == htonl(INADDR_ANY)) return Refuse(Report, TSendOutcome::AnyAddress);
    if (Report.Port == 0) return Refuse(Report, TSendOutcome::PortZero);

    sockaddr_in Destination{};
    Destination.sin_family = AF_INET;
    Destination.sin_port = htons(Report.Port);
    Destination.sin_addr = Address;
    const ssize_t Sent = ::sendto(FSocket, Data.constData(), static_cast<size_t>(Data.size()), MSG_NOSIGNAL,
        reinterpret_cast<const sockaddr *>(&Destination), sizeof Destination);
    if (Sent == Data.size()) {
        Report.Outcome = TSendOutcome::Sent;
        DoSent(Report);
        return;
    }
    Refuse(Report, Sent < 0 && errno == EMSGSIZE ? TSendOutcome::TooLong : TSendOutcome::SendFailed);
}

void TPondel::Refuse(TSendReport &Report, TSendOutcome Outcome)
{
    FErrorText = QByteArrayLiteral("NOT ALL");
    Report.Outcome = Outcome;
    DoSent(Report);
}

void TPondel::DoSent(const TSendReport &Report)
{
    if (FOnSent) FOnSent(*this, Report);
}

QByteArray TPondel::LocalPortText() const
{
    return QByteArray::number(FPort);
}

QByteArray TPondel::TimeText()
{
    return LocalDateTimeText();
}

QByteArray TPondel::ReadLine(QIODevice &Stream, const QByteArray &Delimiter)
{
    QByteArray Result;
    std::array<char, ReadChunkSize> Buffer;
    for (;;) {
        Buffer.fill('\0');
        const qint64 Start = Stream.pos();
        qint64 Count = Stream.read(Buffer.data(), ReadChunkSize);
        if (Count <= 0) return Result;

        // The chunk is read as zero-terminated text: the search stops at its first zero byte.
        const char *Begin = Buffer.data();
        const char *TextEnd = std::find(Begin, Begin + Count, '\0');
        const char *Found = std::search(Begin, TextEnd, Delimiter.cbegin(), Delimiter.cend());
        const bool Delimited = Found != TextEnd && !Delimiter.isEmpty();
        if (Delimited) Count = (Found - Begin) + Delimiter.size();

        Stream.seek(Start + Count);
        Result.append(Begin, std::min<qint64>(Count, TextEnd - Begin));
        if (Delimited) return Result;
    }
}

void TPondel::DoStatus(const QString &Text)
{
    if (FOnStatus) FOnStatus(*this, Text);
}

void TPondel::DoData(const TPondelItem &Item)
{
    if (FOnData) FOnData(*this, Item);
}

void TPondel::DoDropped(std::uint32_t Count)
{
    if (FOnDropped) FOnDropped(*this, Count);
}

void TPondel::WndProc(int Message)
{
    if (Message == WM_SOCKET_NOTIFY) Drain();
}

void TPondel::Drain()
{
    // A handler that runs the event loop must not start a second drain over the same batch.
    if (FDraining || FSocket == -1) return;
    FDraining = true;
    using Clock = std::chrono::steady_clock;
    const auto Deadline = Clock::now() + DrainBudget;
    const std::uint64_t Generation = FSocketGeneration;
    TPondelItem Item;
    Item.Text = std::move(FLineText);
    bool OutOfTime = false;
    while (!OutOfTime && FSocketGeneration == Generation && (FBatch.Pending() || FBatch.Receive(FSocket))) {
        int Work = 0;
        while (FBatch.Pending() && FSocketGeneration == Generation) {
            const TReceiveBatch::TDatagram Datagram = FBatch.Take();
            if (Datagram.HasDropCount) {
                ReportDrops(Datagram.DropCount);
                if (FSocketGeneration != Generation) break;
            }
            // An empty or oversized datagram delivers nothing; the ones behind it in the batch
            // have left the system's queue already, and are delivered in order.
            Work += 1;
            if (!Datagram.Bytes.isEmpty()) {
                Item.Time = Datagram.Time;
                Work += DispatchDatagram(Datagram.Bytes, *Datagram.From, Item);
            }
            if (Work >= WorkBetweenClockReads) {
                Work = 0;
                if (Clock::now() >= Deadline) {
                    OutOfTime = true;
                    break;
                }
            }
        }
        if (Clock::now() >= Deadline) OutOfTime = true;
    }
    // The drops after the last datagram queued are carried by none: with nothing more to come,
    // the socket's own counter tells them.
    if (!OutOfTime && FSocketGeneration == Generation && FBatch.Emptied()) ReportDrops(SocketDropCount());
    FLineText = std::move(Item.Text);
    FDraining = false;
    FRetiredNotifier.reset();
    // The notifier calls again while the socket holds datagrams, but not for those already taken.
    if (FSocketGeneration == Generation && FBatch.Pending()) FResume->start();
}

std::uint32_t TPondel::SocketDropCount() const
{
    std::uint32_t Memory[SK_MEMINFO_VARS] = {};
    socklen_t Length = sizeof Memory;
    if (::getsockopt(FSocket, SOL_SOCKET, SO_MEMINFO, Memory, &Length) != 0
        || Length < (SK_MEMINFO_DROPS + 1) * sizeof Memory[0])
        return FDropCount;
    return Memory[SK_MEMINFO_DROPS];
}

void TPondel::ReportDrops(std::uint32_t SystemCount)
{
    // Signed, as the counter wraps: a datagram queued before the last look at the socket's
    // counter carries a figure already reported.
    const auto Dropped = static_cast<std::int32_t>(SystemCount - FDropCount);
    if (Dropped <= 0) return;
    FDropCount = SystemCount;
    DoDropped(static_cast<std::uint32_t>(Dropped));
}

int TPondel::DispatchDatagram(QByteArrayView Datagram, const sockaddr_in &From, TPondelItem &Item)
{
    const TSourceTexts::TTexts &Source = FSources.Of(From.sin_addr.s_addr, From.sin_port);
    if (!Item.IP.isSharedWith(Source.IP)) Item.IP = Source.IP;
    if (!Item.Port.isSharedWith(Source.Port)) Item.Port = Source.Port;

    Item.DatagramSize = static_cast<std::uint16_t>(Datagram.size());
    TLineSplitter Splitter(Datagram);
    QByteArrayView Text;
    if (!Splitter.Next(Text)) return 0;
    // Most datagrams are one line; the others are counted before their first line goes out.
    int Lines = 1;
    if (!Splitter.Done()) {
        TLineSplitter Counter = Splitter;
        for (QByteArrayView Rest; Counter.Next(Rest);) ++Lines;
    }
    Item.Parts = static_cast<std::uint16_t>(Lines);
    std::uint16_t Part = 1;
    do {
        Item.Part = Part++;
        // Copied into a buffer that the endpoint reuses: nothing is allocated per line, and a
        // handler that keeps the item makes the next line go to a buffer of its own.
        Item.Text.resize(Text.size());
        if (!Text.isEmpty()) std::memcpy(Item.Text.data(), Text.data(), static_cast<std::size_t>(Text.size()));
        DoData(Item);
    } while (Splitter.Next(Text));
    return Lines;
}
