// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include "ReceiveBatch.h"
#include "SendQueue.h"
#include "SendReport.h"
#include "SourceTexts.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

class QIODevice;
class QSocketNotifier;
class QTimer;
struct in_addr;
struct sockaddr_in;

// One received line with the source of its datagram.
struct TPondelItem {
    QByteArray IP;   // source address, dotted decimal
    QByteArray Port; // source port, decimal
    QByteArray Text; // the line as received, CR LF kept, cut at a zero byte
    // When the system received the datagram (microseconds since the epoch, UTC), its size as
    // received, and the line's place in it: line Part of Parts.
    std::int64_t Time = 0;
    std::uint16_t DatagramSize = 0;
    std::uint16_t Part = 0, Parts = 0;
};

class TPondel;
using TPondelDataEvent = std::function<void(TPondel &Source, const TPondelItem &Item)>;
using TPondelStatusEvent = std::function<void(TPondel &Source, const QString &Text)>;
// Count datagrams were dropped by the system, its receive queue being full, since the last report;
// raised before the datagram that came after them, or once the socket has been emptied when no
// datagram came after them. The counts add up to the system's own.
using TPondelDroppedEvent = std::function<void(TPondel &Source, std::uint32_t Count)>;
using TPondelSentEvent = std::function<void(TPondel &Source, const TSendReport &Report)>;

// One IPv4 UDP socket: sends byte strings as single datagrams and delivers every
// received datagram as CR LF-delimited lines. Failures are recorded, never thrown.
class TPondel {
public:
    // Kept for its name: on Linux the read notifier stands in for this message.
    static constexpr int WM_SOCKET_NOTIFY = 40278;
    static constexpr std::uint16_t DefaultPort = 19800;
    static constexpr int ReceiveBufferSize = 2048;
    static constexpr int ReadChunkSize = 2048;

    explicit TPondel(std::uint16_t APort);
    ~TPondel();
    TPondel(const TPondel &) = delete;
    TPondel &operator=(const TPondel &) = delete;

    std::uint16_t Port() const { return FPort; }
    bool Active() const { return FActive; }
    std::int32_t ErrorCode() const { return FErrorCode; }
    const QByteArray &ErrorText() const { return FErrorText; }

    const QByteArray &HostText() const { return FHostText; }
    void SetHostText(const QByteArray &Value) { FHostText = Value; }
    const QByteArray &PortText() const { return FPortText; }
    void SetPortText(const QByteArray &Value) { FPortText = Value; }
    const TPondelDataEvent &OnData() const { return FOnData; }
    void SetOnData(TPondelDataEvent Value) { FOnData = std::move(Value); }
    const TPondelStatusEvent &OnStatus() const { return FOnStatus; }
    void SetOnStatus(TPondelStatusEvent Value) { FOnStatus = std::move(Value); }
    const TPondelDroppedEvent &OnDropped() const { return FOnDropped; }
    void SetOnDropped(TPondelDroppedEvent Value) { FOnDropped = std::move(Value); }

    // The socket's receive queue in bytes, asked of the system at the next Listen (which caps
    // it at its own maximum); a small one lets tests make the system drop datagrams.
    int ReceiveQueueSize() const { return FReceiveQueueSize; }
    void SetReceiveQueueSize(int Bytes) { FReceiveQueueSize = Bytes; }

    // Raised once with each send's outcome; before it, once with Pending while a name is looked up.
    const TPondelSentEvent &OnSent() const { return FOnSent; }
    void SetOnSent(TPondelSentEvent Value) { FOnSent = std::move(Value); }

    // Opens the socket on 0.0.0.0; port 0 means the one in Port(). See Active(), ErrorCode().
    void Listen(std::uint16_t APort = 0);
    // Harmless at any time and when repeated.
    void Close();

    // A dotted or refused host is dealt with at once. A name is looked up off the GUI thread and
    // the datagram leaves when the answer comes, after every earlier send to the same host text.
    void SendTo(const QByteArray &Host, std::uint16_t APort, const QByteArray &Data, TSendTicket Ticket = NoSendTicket);
    void SendText(const QByteArray &Data, TSendTicket Ticket = NoSendTicket);
    void SendLine(const QByteArray &Data, const QByteArray &Terminator, TSendTicket Ticket = NoSendTicket);

    // How long FinishSends gives the names still being looked up, in all.
    static constexpr std::chrono::milliseconds FinishSendsLimit{500};
    // For the moment before a close: waits, without an event loop, up to Limit for the names of
    // the sends still waiting. Those whose names come leave, in order; the others are given up
    // as not found, and each of their destinations is named in a line on standard error.
    void FinishSends(std::chrono::milliseconds Limit = FinishSendsLimit);

    // The dotted address that a send to Host uses; empty when the name does not resolve.
    // Blocks while a name is looked up.
    static QByteArray ResolveAddress(const QByteArray &Host);
    QByteArray LocalPortText() const;
    static QByteArray TimeText();

    // Cuts the next Delimiter-terminated piece off Stream (see the line reader's rules:
    // chunks of ReadChunkSize, a zero byte ends a chunk's text).
    static QByteArray ReadLine(QIODevice &Stream, const QByteArray &Delimiter);

private:
    void DoStatus(const QString &Text);
    void DoData(const TPondelItem &Item);
    void DoDropped(std::uint32_t Count);
    // Raises the drop event for what SystemCount, the socket's drop counter, holds beyond FDropCount.
    void ReportDrops(std::uint32_t SystemCount);
    // The drop counter as the socket holds it now (SO_MEMINFO); FDropCount where it cannot say.
    std::uint32_t SocketDropCount() const;
    void WndProc(int Message);
    void Drain();
    // Delivers the datagram's lines through Item; returns how many.
    int DispatchDatagram(QByteArrayView Datagram, const sockaddr_in &From, TPondelItem &Item);

    void Send(TSendReport Report, const QByteArray &Data);
    // A send whose name was looked up, handed back by the queue in its turn.
    void SendAnswered(TSendReport &Report, const QByteArray &Data, TLookupFailure Failure);
    void Transmit(TSendReport &Report, in_addr Address, const QByteArray &Data);
    void Refuse(TSendReport &Report, TSendOutcome Outcome);
    void DoSent(const TSendReport &Report);

    int FSocket = -1;
    std::uint16_t FPort = 0;
    std::int32_t FErrorCode = 0;
    QByteArray FErrorText;
    bool FActive = false;
    std::unique_ptr<QSocketNotifier> FNotifier;
    TPondelDataEvent FOnData;
    QByteArray FPortText;
    QByteArray FHostText;
    TPondelStatusEvent FOnStatus;
    TPondelDroppedEvent FOnDropped;
    int FReceiveQueueSize;

    TReceiveBatch FBatch;
    TSourceTexts FSources;
    // The system's drop counter as last reported, from a datagram or from the socket itself.
    std::uint32_t FDropCount = 0;
    // Counts Close calls, so that a drain sees its socket go from inside a handler.
    std::uint64_t FSocketGeneration = 0;
    // Where each line's text is copied for the item: reused while no handler keeps a copy.
    QByteArray FLineText;
    // Runs the drain again at the next turn of the event loop when the budget ran out with
    // datagrams taken from the socket but not yet delivered.
    std::unique_ptr<QTimer> FResume;

    // A Close from inside a data handler must not free the notifier that is running the drain.
    bool FDraining = false;
    std::unique_ptr<QSocketNotifier> FRetiredNotifier;

    TPondelSentEvent FOnSent;
    // Sends waiting for a name. Last, so that it goes first: going with the endpoint abandons the
    // look-ups still running before anything that their sends would use.
    TSendQueue FQueue;
};
