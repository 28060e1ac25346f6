#include "UPondel.h"

#include "IntegerText.h"
#include "LocalTime.h"
#include "NameLookup.h"

#include <QBuffer>
#include <QSocketNotifier>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <optional>

namespace {

// Room for bursts while the window is busy drawing; the system caps it at its own maximum.
constexpr int ReceiveQueueBytes = 4 * 1024 * 1024;

// A drain hands the event loop back after this long, so a flood cannot freeze the window;
// the level-triggered notifier calls again while datagrams wait.
constexpr auto DrainBudget = std::chrono::milliseconds(4);

const QByteArray CRLF = QByteArrayLiteral("\r\n");

} // namespace

TPondel::TPondel(std::uint16_t APort)
    : FPort(APort)
{
}

TPondel::~TPondel()
{
    FOnData = nullptr;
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

    ::setsockopt(FSocket, SOL_SOCKET, SO_RCVBUF, &ReceiveQueueBytes, sizeof ReceiveQueueBytes);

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
}

QByteArray TPondel::ResolveAddress(const QByteArray &Host)
{
    if (Host.isEmpty()) return QByteArrayLiteral("0.0.0.0");
    // The socket layer reads C strings: a host with a zero byte would name another host.
    if (Host.contains('\0')) return {};
    if (::inet_addr(Host.constData()) != INADDR_NONE) return Host;
    return TNameLookup::Resolve(Host);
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
    Send(std::move(Report), Data);
}

void TPondel::SendLine(const QByteArray &Data, const QByteArray &Terminator, TSendTicket Ticket)
{
    SendText(Data + Terminator, Ticket);
}

void TPondel::Send(TSendReport Report, const QByteArray &Data)
{
    if (!FActive) {
        Report.Outcome = TSendOutcome::Inactive;
        DoSent(Report);
        return;
    }
    const QByteArray &Host = Report.Host;
    if (Host.isEmpty()) return Refuse(Report, TSendOutcome::EmptyHost);
    if (Host.contains('\0')) return Refuse(Report, TSendOutcome::NameNotFound);
    in_addr Dotted{};
    if (::inet_aton(Host.constData(), &Dotted) != 0) return Transmit(Report, Dotted, Data);

    if (!FLookup)
        FLookup = std::make_unique<TNameLookup>(
            [this](std::uint64_t Lookup, const QByteArray &Address) { NameAnswered(Lookup, Address); });
    // Each send looks its name up afresh; the answers may come in any order, the sends leave in theirs.
    const std::uint64_t Lookup = FLookup->Start(Host);
    FLookupHost.emplace(Lookup, Host);
    Report.Outcome = TSendOutcome::Pending;
    // Queued before it is reported, so that a send made by the handler comes after this one.
    const TSendReport Pending = Report;
    FWaiting[Pending.Host].push_back(TWaitingSend{Lookup, false, std::move(Report), Data});
    DoSent(Pending);
}

void TPondel::NameAnswered(std::uint64_t Lookup, const QByteArray &Address)
{
    const auto Host = FLookupHost.find(Lookup);
    if (Host == FLookupHost.end()) return;
    const QByteArray HostText = Host->second;
    FLookupHost.erase(Host);
    const auto Queue = FWaiting.find(HostText);
    if (Queue == FWaiting.end()) return;
    for (TWaitingSend &Waiting : Queue->second)
        if (Waiting.Lookup == Lookup) {
            Waiting.Answered = true;
            Waiting.Report.Address = Address;
        }
    SendWaiting(HostText);
}

void TPondel::SendWaiting(const QByteArray &Host)
{
    // A handler may send again, to this host too: the queue is looked up anew each time.
    for (;;) {
        const auto Queue = FWaiting.find(Host);
        if (Queue == FWaiting.end()) return;
        if (Queue->second.empty()) {
            FWaiting.erase(Queue);
            return;
        }
        if (!Queue->second.front().Answered) return;
        TWaitingSend Next = std::move(Queue->second.front());
        Queue->second.pop_front();
        if (!FActive) {
            // Closed while the name was looked up: as for any send while inactive.
            Next.Report.Outcome = TSendOutcome::Inactive;
            DoSent(Next.Report);
        } else if (in_addr Found{}; ::inet_aton(Next.Report.Address.constData(), &Found) != 0) {
            Transmit(Next.Report, Found, Next.Data);
        } else {
            Refuse(Next.Report, TSendOutcome::NameNotFound);
        }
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

void TPondel::WndProc(int Message)
{
    if (Message == WM_SOCKET_NOTIFY) Drain();
}

void TPondel::Drain()
{
    FDraining = true;
    const auto Deadline = std::chrono::steady_clock::now() + DrainBudget;
    std::array<char, ReceiveBufferSize> Buffer;
    sockaddr_in From{};
    // One stream for the whole drain, over the receive buffer itself: nothing is copied.
    QBuffer Stream;
    do {
        socklen_t FromLength = sizeof From;
        // MSG_TRUNC makes the count the datagram's true length, so a cut datagram is seen.
        const ssize_t Count = ::recvfrom(FSocket, Buffer.data(), Buffer.size(), MSG_TRUNC,
            reinterpret_cast<sockaddr *>(&From), &FromLength);
        if (Count <= 0 || Count > ReceiveBufferSize) break;

        Stream.close();
        Stream.setData(QByteArray::fromRawData(Buffer.data(), static_cast<qsizetype>(Count)));
        Stream.open(QIODevice::ReadOnly);
        DispatchDatagram(Stream, From);
    } while (FSocket != -1 && std::chrono::steady_clock::now() < Deadline);
    FDraining = false;
    FRetiredNotifier.reset();
}

void TPondel::DispatchDatagram(QBuffer &Stream, const sockaddr_in &From)
{
    // A flood comes from few sources: their texts are made once and shared.
    if (!FLastSource.Known || FLastSource.Address != From.sin_addr.s_addr || FLastSource.Port != From.sin_port) {
        char Dotted[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &From.sin_addr, Dotted, sizeof Dotted);
        FLastSource = {true, From.sin_addr.s_addr, From.sin_port, QByteArray(Dotted), QByteArray::number(ntohs(From.sin_port))};
    }
    TPondelItem Item{FLastSource.IP, FLastSource.PortText, {}};

    Stream.seek(0);
    while (Stream.pos() < Stream.size()) {
        Item.Text = ReadLine(Stream, CRLF);
        DoData(Item);
    }
}
