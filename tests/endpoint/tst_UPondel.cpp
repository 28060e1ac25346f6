// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "NoMoreDescriptors.h"
#include "RawUdp.h"
#include "UPondel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <ctime>
#include <memory>
#include <vector>

// Lets a TSendOutcome travel in a QVariant, which is how the outcome column of
// reportsEachOutcome_data reaches its QFETCH.
Q_DECLARE_METATYPE(TSendOutcome)

namespace {

// Listens on a system-chosen port and records every line and status text it raises.
struct RecordingEndpoint {
    // Declared before the endpoint: its destructor still reports status texts.
    QList<TPondelItem> Items;
    QStringList Statuses;
    TPondel Endpoint{0};

    RecordingEndpoint()
    {
        // Both handlers capture this, so a recorder has to stay at its address for as long as its
        // endpoint can call them. A test that sets its own data handler replaces this one and must
        // append to Items itself.
        Endpoint.SetOnData([this](TPondel &, const TPondelItem &Item) { Items << Item; });
        Endpoint.SetOnStatus([this](TPondel &, const QString &Text) { Statuses << Text; });
    }
    QByteArrayList Texts() const
    {
        QByteArrayList Result;
        for (const TPondelItem &Item : Items) Result << Item.Text;
        return Result;
    }
};

// The escape ends at the m because m is no hexadecimal digit; a word starting with a to f would be
// swallowed into it. The text has no CR LF and therefore arrives as one line.
const QByteArray Marker = "\x01marker";

// Sends Datagrams and then a marker, and waits until the marker's line arrives, so that
// whatever was going to be delivered has been.
bool DeliverThenMarker(const RawUdp &Peer, RecordingEndpoint &Receiver, const QByteArrayList &Datagrams)
{
    // Counting the markers already seen, rather than looking for one, lets a test call this
    // repeatedly on the same receiver, as deliversBurstInOrder does ten times.
    const qsizetype MarkersBefore = Receiver.Texts().count(Marker);
    for (const QByteArray &Datagram : Datagrams)
        if (!Peer.SendTo(Receiver.Endpoint.Port(), Datagram)) return false;
    if (!Peer.SendTo(Receiver.Endpoint.Port(), Marker)) return false;
    // Waiting runs the event loop, which is what lets the endpoint read its socket. The marker
    // leaves last and from the same peer, so its arrival means the queue ahead of it has been
    // worked through. False means that five seconds passed without it.
    return QTest::qWaitFor([&] { return Receiver.Texts().count(Marker) > MarkersBefore; }, 5000);
}

} // namespace

// The tests drive a TPondel over real loopback sockets. Ports are chosen by the system, except in
// portTextDefaultsTo19800, which needs the default port to be free on the machine.
class tst_UPondel : public QObject {
    Q_OBJECT
private slots:
    void listenBindsSystemPort();
    void listenTwiceKeepsPort();
    void failedBindLeavesErrorCode();
    void failedSocketReportsError();
    void closeIsHarmless();
    void deliversLines_data();
    void deliversLines();
    void deliversBurstInOrder();
    void arrivalTimesAreTheSystems();
    void manySendersKeepTheirSources();
    void twoEndpointsTalk();
    void closeFromDataHandler();
    void budgetEndsInsideBatch();
    void reportsDroppedBeforeNextDatagram();
    void reportsDroppedWhenQueueGoesIdle();
    void closeFromDroppedHandler();
    void sendsNothingWhileInactive();
    void refusedDestinationRecordsNotAll_data();
    void refusedDestinationRecordsNotAll();
    void reportsEachOutcome_data();
    void reportsEachOutcome();
    void resolvesAddress_data();
    void resolvesAddress();
    void portTextSelectsPort_data();
    void portTextSelectsPort();
    void portTextDefaultsTo19800();
    void statusTextsInLifeOrder();
    void destroyInEveryState_data();
    void destroyInEveryState();
};

void tst_UPondel::listenBindsSystemPort()
{
    TPondel Endpoint(0);
    // Construction alone opens nothing: the endpoint is inactive, with no error recorded, until
    // Listen is called.
    QCOMPARE(Endpoint.Active(), false);
    QCOMPARE(Endpoint.ErrorCode(), 0);
    QCOMPARE(Endpoint.ErrorText(), QByteArray());
    Endpoint.Listen(0);
    QVERIFY(Endpoint.Active());
    QVERIFY(Endpoint.Port() != 0);
    QCOMPARE(Endpoint.LocalPortText(), QByteArray::number(Endpoint.Port()));
    QCOMPARE(Endpoint.ErrorCode(), 0);
}

void tst_UPondel::listenTwiceKeepsPort()
{
    RecordingEndpoint Receiver;
    Receiver.Endpoint.Listen(0);
    const std::uint16_t First = Receiver.Endpoint.Port();
    Receiver.Endpoint.Listen(0);
    // Asking for port 0 again returns to the port already held instead of drawing a new one, so
    // peers that know the number can go on using it.
    QCOMPARE(Receiver.Endpoint.Port(), First);
    QVERIFY(Receiver.Endpoint.Active());

    const QString Listening = "Listing On " + QString::number(First);
    // The second Listen adds the same two texts and nothing about closing, although the first
    // socket gives way to a new one.
    QCOMPARE(Receiver.Statuses, QStringList({"Opening...", Listening, "Opening...", Listening}));

    // The second socket is the one that now receives.
    RawUdp Peer;
    QVERIFY(DeliverThenMarker(Peer, Receiver, {"again\r\n"}));
    QCOMPARE(Receiver.Texts(), QByteArrayList({"again\r\n", Marker}));
}

void tst_UPondel::failedBindLeavesErrorCode()
{
    RawUdp Holder(0, true);
    QVERIFY(Holder.IsBound());

    auto Receiver = std::make_unique<RecordingEndpoint>();
    TPondel &Endpoint = Receiver->Endpoint;
    // Holder occupies this port, so the socket can be made but not bound. That path leaves
    // "Opening..." as the last status text, whereas a socket that can't be made adds "Error." (see
    // failedSocketReportsError).
    Endpoint.Listen(Holder.Port());
    QCOMPARE(Endpoint.Active(), false);
    QCOMPARE(Endpoint.ErrorCode(), -1);
    QCOMPARE(Endpoint.Port(), std::uint16_t(0));
    QCOMPARE(Receiver->Statuses, QStringList({"Opening..."}));

    Endpoint.Listen(0);
    QVERIFY(Endpoint.Active());
    // The error code outlives the failure: a Listen that succeeds does not set it back to 0.
    // Active is what tells whether the endpoint works now.
    QCOMPARE(Endpoint.ErrorCode(), -1);

    // A later failure keeps the port of the earlier success.
    const std::uint16_t Good = Endpoint.Port();
    Endpoint.Listen(Holder.Port());
    QCOMPARE(Endpoint.Active(), false);
    QCOMPARE(Endpoint.Port(), Good);
}

void tst_UPondel::failedSocketReportsError()
{
    RecordingEndpoint Receiver;
    {
        // Exhausted lives for this block alone, so Listen runs under it and the comparisons that
        // follow do not.
        NoMoreDescriptors Exhausted;
        Receiver.Endpoint.Listen(0);
    }
    QCOMPARE(Receiver.Endpoint.Active(), false);
    QCOMPARE(Receiver.Endpoint.ErrorCode(), -1);
    QCOMPARE(Receiver.Endpoint.Port(), std::uint16_t(0));
    QCOMPARE(Receiver.Statuses, QStringList({"Opening...", "Error."}));
}

void tst_UPondel::closeIsHarmless()
{
    TPondel Never(0);
    // Close is accepted before any Listen and again after itself, so callers need not track
    // whether a socket is open.
    Never.Close();
    Never.Close();
    QCOMPARE(Never.Active(), false);

    TPondel Endpoint(0);
    Endpoint.Listen(0);
    Endpoint.Close();
    Endpoint.Close();
    QCOMPARE(Endpoint.Active(), false);
}

void tst_UPondel::deliversLines_data()
{
    QTest::addColumn<QByteArrayList>("datagrams");
    QTest::addColumn<QByteArrayList>("lines");

    // Built from a count and a character, because a QByteArray made from the literal "\0" would
    // stop at the zero and be empty.
    const QByteArray Z(1, '\0');
    const QByteArray Full(2048, 'F');
    QTest::newRow("two lines") << QByteArrayList{"a\r\nb\r\n"} << QByteArrayList{"a\r\n", "b\r\n"};
    QTest::newRow("no CR LF") << QByteArrayList{"whole text"} << QByteArrayList{"whole text"};
    QTest::newRow("lone LF") << QByteArrayList{"a\nb\r\n"} << QByteArrayList{"a\nb\r\n"};
    QTest::newRow("lone CR") << QByteArrayList{"a\rb"} << QByteArrayList{"a\rb"};
    // A line's text stops at its first zero byte. With the zero in front the text is empty, yet
    // the line is still delivered, and abc is lost.
    QTest::newRow("zero first") << QByteArrayList{Z + "abc"} << QByteArrayList{""};
    // After x and its CR LF two bytes remain, so a second line is cut, and it is empty because it
    // begins with a zero. Without remaining bytes there is no such line: "a\r\nb\r\n" gives two
    // lines, not three.
    QTest::newRow("zeros after last line") << QByteArrayList{"x\r\n" + Z + Z} << QByteArrayList{"x\r\n", ""};
    QTest::newRow("2048 bytes") << QByteArrayList{Full} << QByteArrayList{Full};
    // One byte over the limit loses the whole datagram; no shortened text is delivered. The one
    // behind it must still come through.
    QTest::newRow("2049 bytes dropped whole")
        << QByteArrayList{QByteArray(2049, 'G'), "after"} << QByteArrayList{"after"};
    QTest::newRow("empty between two") << QByteArrayList{"one", "", "two"} << QByteArrayList{"one", "two"};
    // Of seven datagrams, three deliver: "1\r\n" as one line, "2\r\n3" as two, and the full one as
    // one. Empty and oversized ones leave no line and must not end the drain or shift those behind
    // them.
    QTest::newRow("behind empty and oversized, in order") << QByteArrayList{"1\r\n", "", QByteArray(4000, 'X'),
        "2\r\n3", "", QByteArray(2049, 'Y'), Full + ""} << QByteArrayList{"1\r\n", "2\r\n", "3", Full};
}

void tst_UPondel::deliversLines()
{
    QFETCH(QByteArrayList, datagrams);
    QFETCH(QByteArrayList, lines);

    RecordingEndpoint Receiver;
    Receiver.Endpoint.Listen(0);
    RawUdp Peer;
    QVERIFY(DeliverThenMarker(Peer, Receiver, datagrams));
    QCOMPARE(Receiver.Texts(), lines + QByteArrayList{Marker});
    for (const TPondelItem &Item : Receiver.Items) {
        QCOMPARE(Item.IP, QByteArray("127.0.0.1"));
        QCOMPARE(Item.Port, QByteArray::number(Peer.Port()));
    }
    // Each line knows its datagram's size as received and its place in it: line k of n.
    QList<qsizetype> Sizes;
    // Works out from the input which datagrams should have been delivered. For the last row this
    // gives the sizes 3, 4, 2048 and 7, the 7 being the marker.
    for (const QByteArray &Datagram : datagrams + QByteArrayList{Marker})
        if (!Datagram.isEmpty() && Datagram.size() <= TReceiveBatch::DatagramBytes) Sizes << Datagram.size();
    // Starts before the first entry, since each line with Part 1 moves on to the next datagram. A
    // first line with any other Part fails the range check below.
    qsizetype Datagram = -1;
    for (const TPondelItem &Item : Receiver.Items) {
        if (Item.Part == 1) ++Datagram;
        QVERIFY(Datagram >= 0 && Datagram < Sizes.size());
        QCOMPARE(Item.DatagramSize, Sizes[Datagram]);
        QVERIFY2(Item.Part >= 1 && Item.Part <= Item.Parts,
            qPrintable(QStringLiteral("%1 of %2").arg(Item.Part).arg(Item.Parts)));
    }
    QCOMPARE(Datagram + 1, Sizes.size());
    // Looks at neighbouring lines: inside a datagram Part rises by one, and before a new datagram
    // starts, the previous line must have been the last of its own. A lost or repeated line breaks
    // one of the two.
    for (qsizetype I = 0; I + 1 < Receiver.Items.size(); ++I)
        if (Receiver.Items[I + 1].Part != 1)
            QCOMPARE(Receiver.Items[I + 1].Part, Receiver.Items[I].Part + 1);
        else
            QCOMPARE(Receiver.Items[I].Part, Receiver.Items[I].Parts);
}

void tst_UPondel::arrivalTimesAreTheSystems()
{
    RecordingEndpoint Receiver;
    Receiver.Endpoint.Listen(0);
    RawUdp Peer;
    // Sent at moments 30 ms apart while the thread is kept from its event loop, as a busy
    // window would be: the times must be those of arrival, not of the drain that comes after.
    auto Now = [] {
        // Gives microseconds since the epoch from the real-time clock, the unit and clock that
        // Item.Time is compared in. The seconds are widened to 64 bits before they are multiplied.
        timespec Time{};
        clock_gettime(CLOCK_REALTIME, &Time);
        return std::int64_t(Time.tv_sec) * 1000000 + Time.tv_nsec / 1000;
    };
    // Each send lies between two readings of the clock; the kernel's time of its arrival must
    // lie between them too (within 2 ms, for loopback and the clocks' grain), whatever the
    // send call itself cost (much, under Valgrind).
    std::vector<std::pair<std::int64_t, std::int64_t>> SentBetween;
    for (int I = 0; I < 5; ++I) {
        const std::int64_t Before = Now();
        // Each datagram holds two lines, the second without CR LF, so five sends give the ten
        // items awaited below.
        QVERIFY(Peer.SendTo(Receiver.Endpoint.Port(), "at " + QByteArray::number(I) + "\r\nsecond line"));
        SentBetween.emplace_back(Before, Now());
        // msleep does not run the event loop, so the datagrams stay in the socket's queue until
        // qWaitFor starts.
        QThread::msleep(30);
    }
    const std::int64_t DrainedAfter = Now();
    QVERIFY(QTest::qWaitFor([&] { return Receiver.Items.size() == 10; }, 5000));
    for (int I = 0; I < 10; ++I) {
        // Two lines per datagram: items 0 and 1 belong to send 0, items 8 and 9 to send 4.
        const auto [Before, After] = SentBetween[static_cast<std::size_t>(I / 2)];
        const std::int64_t Time = Receiver.Items[I].Time;
        // The slack is far below the pauses. A time taken while draining would be at least 30 ms
        // late for the last datagram and about 150 ms late for the first, so it could not pass for
        // an arrival time.
        QVERIFY2(Time >= Before - 1000 && Time <= After + 2000,
            qPrintable(QStringLiteral("line %1: %2 us after the send began, which took %3 us")
                           .arg(I)
                           .arg(Time - Before)
                           .arg(After - Before)));
        QVERIFY(Receiver.Items[I].Time < DrainedAfter);
        // Equal times are allowed, since both lines of one datagram can carry the same one.
        if (I) QVERIFY(Receiver.Items[I].Time >= Receiver.Items[I - 1].Time);
    }
}

void tst_UPondel::deliversBurstInOrder()
{
    RecordingEndpoint Receiver;
    Receiver.Endpoint.Listen(0);
    RawUdp Peer;
    QByteArrayList Expected;
    // Slices small enough for any default receive buffer; each goes out with no event processed.
    for (int Slice = 0; Slice < 10; ++Slice) {
        QByteArrayList Datagrams;
        for (int I = 0; I < 100; ++I) Datagrams << "line " + QByteArray::number(Slice * 100 + I) + "\r\n";
        // Waiting for the marker empties the queue before the next slice is sent; all 1000 at once
        // could overflow it.
        QVERIFY(DeliverThenMarker(Peer, Receiver, Datagrams));
        // The recorder keeps the markers too, so the expected list holds one after each slice:
        // 1010 lines in all.
        Expected << Datagrams << Marker;
    }
    QCOMPARE(Receiver.Texts(), Expected);
}

void tst_UPondel::manySendersKeepTheirSources()
{
    RecordingEndpoint Receiver;
    Receiver.Endpoint.Listen(0);
    std::vector<std::unique_ptr<RawUdp>> Peers;
    // All 64 sockets stay open together, which gives each a port of its own.
    for (int I = 0; I < 64; ++I) Peers.push_back(std::make_unique<RawUdp>());
    QList<QByteArray> Expected;
    for (int Round = 0; Round < 3; ++Round)
        for (const auto &Peer : Peers) {
            // The text is the sender's own port, so a line paired with another datagram's source
            // shows as a mismatch. The sender changes with each datagram, so a source left over
            // from the one before would be wrong.
            QVERIFY(Peer->SendTo(Receiver.Endpoint.Port(), QByteArray::number(Peer->Port()) + "\r\n"));
            Expected << QByteArray::number(Peer->Port());
        }
    QTRY_COMPARE(Receiver.Items.size(), Expected.size());
    for (qsizetype I = 0; I < Expected.size(); ++I) {
        QCOMPARE(Receiver.Items[I].IP, QByteArray("127.0.0.1"));
        QCOMPARE(Receiver.Items[I].Port, Expected[I]);
        QCOMPARE(Receiver.Items[I].Text, Expected[I] + "\r\n");
    }
}

void tst_UPondel::twoEndpointsTalk()
{
    RecordingEndpoint Left, Right;
    Left.Endpoint.Listen(0);
    Right.Endpoint.Listen(0);

    Left.Endpoint.SendTo("127.0.0.1", Right.Endpoint.Port(), "ping\r\n");
    QTRY_COMPARE(Right.Items.size(), 1);
    QCOMPARE(Right.Items[0].Text, QByteArray("ping\r\n"));
    // An endpoint sends from the socket it listens on, so the source port seen by the receiver is
    // the one to answer to.
    QCOMPARE(Right.Items[0].Port, Left.Endpoint.LocalPortText());

    // The answer takes the other way of sending: SendLine uses the stored host and port texts,
    // where SendTo is given both. A received Port is decimal text and can be stored as it is. As
    // localhost is a name, the test waits for delivery and does not expect it on return.
    Right.Endpoint.SetHostText("localhost");
    Right.Endpoint.SetPortText(Right.Items[0].Port);
    Right.Endpoint.SendLine("pong", "\r\n");
    QTRY_COMPARE(Left.Items.size(), 1);
    QCOMPARE(Left.Items[0].Text, QByteArray("pong\r\n"));
    QCOMPARE(Left.Items[0].IP, QByteArray("127.0.0.1"));
    QCOMPARE(Left.Endpoint.ErrorText(), QByteArray());
    QCOMPARE(Right.Endpoint.ErrorText(), QByteArray());
}

void tst_UPondel::closeFromDataHandler()
{
    RecordingEndpoint Receiver;
    Receiver.Endpoint.SetOnData([&](TPondel &Source, const TPondelItem &Item) {
        Receiver.Items << Item;
        Source.Close();
    });
    Receiver.Endpoint.Listen(0);
    RawUdp Peer;
    // Both datagrams are sent before the event loop runs, so the second is already waiting when
    // the handler closes the endpoint.
    QVERIFY(Peer.SendTo(Receiver.Endpoint.Port(), "first\r\nsecond\r\n"));
    QVERIFY(Peer.SendTo(Receiver.Endpoint.Port(), "never"));
    QTRY_VERIFY(!Receiver.Endpoint.Active());
    // Gives a wrongly delivered "never" time to arrive before the texts are compared.
    QTest::qWait(50);
    // The lines already cut from the datagram still arrive; the next datagram does not.
    QCOMPARE(Receiver.Texts(), QByteArrayList({"first\r\n", "second\r\n"}));
}

void tst_UPondel::budgetEndsInsideBatch()
{
    // Datagrams that are slow to handle, all waiting at once: the drain hands the event loop
    // back before it has delivered them all, and delivers the rest afterwards, in order.
    RecordingEndpoint Receiver;
    int Turns = 0;
    QList<int> TurnAtDatagram;
    Receiver.Endpoint.SetOnData([&](TPondel &, const TPondelItem &Item) {
        Receiver.Items << Item;
        // Only a datagram's first line begins with n. The other lines and the marker return here,
        // so the delay is spent once per datagram and TurnAtDatagram gets one entry for each.
        if (!Item.Text.startsWith("n")) return;
        TurnAtDatagram << Turns;
        QElapsedTimer Busy;
        Busy.start();
        // Spins for 0.3 ms without giving the event loop a turn. Over 64 datagrams that is at
        // least 19.2 ms of handling.
        while (Busy.nsecsElapsed() < 300000) {
        }
    });
    Receiver.Endpoint.Listen(0);
    QTimer Turn;
    QObject::connect(&Turn, &QTimer::timeout, [&] { ++Turns; });
    // A timer with interval 0 fires whenever the event loop comes round, so Turns changes only if
    // the drain gives control back.
    Turn.start(0);

    RawUdp Peer;
    constexpr int Count = 64;
    QByteArrayList Expected;
    QByteArrayList Datagrams;
    for (int I = 0; I < Count; ++I) {
        Datagrams << "n" + QByteArray::number(I) + "\r\nsecond\r\nthird";
        Expected << "n" + QByteArray::number(I) + "\r\n"
                 << "second\r\n"
                 << "third";
    }
    QVERIFY(DeliverThenMarker(Peer, Receiver, Datagrams));
    QCOMPARE(Receiver.Texts(), Expected + QByteArrayList{Marker});
    QCOMPARE(TurnAtDatagram.size(), Count);
    // Equal numbers would mean that the whole queue was delivered in one go, with the timer never
    // getting a turn in between.
    QVERIFY2(TurnAtDatagram.first() != TurnAtDatagram.last(), "the event loop ran while the datagrams were delivered");
}

void tst_UPondel::reportsDroppedBeforeNextDatagram()
{
    // A queue too small for a burst: the system drops datagrams, and each hole is reported
    // just before the first datagram behind it, with its true size.
    struct Event {
        int Datagram; // -1 for a drop report
        std::uint32_t Dropped;
    };
    QList<Event> Events;
    TPondel Endpoint(0);
    // The text of each datagram is its running number, so the events show exactly which ones are
    // absent.
    Endpoint.SetOnData([&](TPondel &, const TPondelItem &Item) { Events << Event{Item.Text.toInt(), 0}; });
    Endpoint.SetOnDropped([&](TPondel &, std::uint32_t Count) { Events << Event{-1, Count}; });
    // Set before Listen, so that the socket is small from its first datagram on.
    Endpoint.SetReceiveQueueSize(1);
    Endpoint.Listen(0);
    QVERIFY(Endpoint.Active());

    RawUdp Peer;
    int Sent = 0;
    // No event is processed during the burst, so nothing is taken out of the queue while it fills.
    for (; Sent < 300; ++Sent) QVERIFY(Peer.SendTo(Endpoint.Port(), QByteArray::number(Sent)));
    // Then one at a time until one is in, so that the last holes are reported too.
    auto LastIn = [&] { return !Events.isEmpty() && Events.last().Datagram == Sent - 1; };
    for (int Try = 0; Try < 50 && !LastIn(); ++Try) {
        // Sent has moved past this datagram once it is out, which is why LastIn looks for Sent -
        // 1. If it was dropped as well, the wait ends after 200 ms and the next number is tried.
        QVERIFY(Peer.SendTo(Endpoint.Port(), QByteArray::number(Sent++)));
        if (QTest::qWaitFor(LastIn, 200)) break;
    }
    QVERIFY(LastIn());

    long long Dropped = 0, Delivered = 0;
    int Expected = 0;
    std::uint32_t Hole = 0;
    for (const Event &E : Events) {
        if (E.Datagram < 0) {
            QVERIFY(E.Dropped > 0);
            Hole += E.Dropped;
            Dropped += E.Dropped;
            continue;
        }
        // Expected is the number that would come next without losses. If 0 to 4 arrived and 295
        // drops were then reported, the next datagram has to be 5 + 295 = 300. A report that came
        // late or with a wrong count breaks this equality.
        QCOMPARE(static_cast<long long>(E.Datagram), static_cast<long long>(Expected) + Hole);
        Expected = E.Datagram + 1;
        // The hole is accounted for; the next one is counted from zero.
        Hole = 0;
        ++Delivered;
    }
    QVERIFY(Dropped > 0);
    // The last event is the last datagram sent, so no hole is left open at the end and the two
    // totals must make up everything sent.
    QCOMPARE(Dropped + Delivered, static_cast<long long>(Sent));
}

void tst_UPondel::reportsDroppedWhenQueueGoesIdle()
{
    // A burst into a queue too small for it, and then silence: the datagrams that got in came
    // before the drops, so none of them carries the count, and no datagram follows to carry it.
    QList<int> Events; // a datagram's number, or minus the count of a drop report
    TPondel Endpoint(0);
    Endpoint.SetOnData([&](TPondel &, const TPondelItem &Item) { Events << Item.Text.toInt(); });
    // Converted to int before the minus, because negating the unsigned count would wrap round.
    Endpoint.SetOnDropped([&](TPondel &, std::uint32_t Count) { Events << -int(Count); });
    Endpoint.SetReceiveQueueSize(1);
    Endpoint.Listen(0);
    QVERIFY(Endpoint.Active());
    RawUdp Peer;
    constexpr int Sent = 300;
    // Numbering starts at 1, so that a datagram is positive and can't be confused with a drop
    // report.
    for (int I = 0; I < Sent; ++I) QVERIFY(Peer.SendTo(Endpoint.Port(), QByteArray::number(I + 1)));

    // The report comes as the endpoint finds its queue empty; what it counts and what arrived
    // make up every datagram sent, so the count is the system's.
    QVERIFY(QTest::qWaitFor([&] { return !Events.isEmpty() && Events.last() < 0; }, 5000));
    // Leaves time for a second report to appear; it would upset the sums below.
    QTest::qWait(50);
    // All events but the last are datagrams, the last being the report.
    const qsizetype Delivered = Events.size() - 1;
    QVERIFY(Delivered > 0 && Delivered < Sent);
    // The queue fills once and then refuses the rest, so what got in is an unbroken run from 1.
    for (qsizetype I = 0; I < Delivered; ++I) QCOMPARE(Events[I], int(I) + 1);
    // With 5 datagrams delivered, for instance, the report has to say 295.
    QCOMPARE(-Events.last(), Sent - int(Delivered));

    // The next datagram carries the counter already reported: no second report for the same drops.
    QVERIFY(Peer.SendTo(Endpoint.Port(), "1000"));
    QTRY_COMPARE(Events.last(), 1000);
    // The delivered ones, the single report and the datagram just sent.
    QCOMPARE(Events.size(), Delivered + 2);
}

void tst_UPondel::closeFromDroppedHandler()
{
    TPondel Endpoint(0);
    int Lines = 0, Reports = 0;
    Endpoint.SetOnData([&](TPondel &, const TPondelItem &) { ++Lines; });
    Endpoint.SetOnDropped([&](TPondel &Source, std::uint32_t) {
        ++Reports;
        // Closes the endpoint while its drain is still running; the drain must then stop before it
        // hands over the datagram that carried the count.
        Source.Close();
    });
    Endpoint.SetReceiveQueueSize(1);
    Endpoint.Listen(0);
    RawUdp Peer;
    for (int I = 0; I < 300; ++I) QVERIFY(Peer.SendTo(Endpoint.Port(), "x"));
    // The hole is reported with the first datagram that gets in behind it.
    int Sent = 300;
    for (int Try = 0; Try < 50 && Endpoint.Active(); ++Try, ++Sent) {
        QVERIFY(Peer.SendTo(Endpoint.Port(), "x"));
        if (QTest::qWaitFor([&] { return !Endpoint.Active(); }, 200)) break;
    }
    QVERIFY(!Endpoint.Active());
    // Taken before one more datagram is sent, so that a line delivered after the close shows as a
    // difference.
    const int LinesAtClose = Lines;
    QVERIFY(Peer.SendTo(Endpoint.Port(), "x"));
    QTest::qWait(20);
    QCOMPARE(Reports, 1);
    QCOMPARE(Lines, LinesAtClose);
    // The datagram that carried the report was not delivered.
    QVERIFY(Lines < Sent);
}

void tst_UPondel::sendsNothingWhileInactive()
{
    RawUdp Peer;
    TPondel Never(0);
    // Must leave neither a datagram nor an error text.
    Never.SendTo("127.0.0.1", Peer.Port(), "never listened");

    TPondel Closed(0);
    Closed.Listen(0);
    Closed.Close();
    Closed.SetHostText("127.0.0.1");
    Closed.SetPortText(QByteArray::number(Peer.Port()));
    Closed.SendLine("closed", "\r\n");

    // This endpoint hides the constant of the same name. It sends to the same peer after the two
    // inactive ones.
    TPondel Marker(0);
    Marker.Listen(0);
    Marker.SendTo("127.0.0.1", Peer.Port(), "marker");
    // Had either inactive endpoint sent anything, that would have been received ahead of the
    // marker. This spares waiting for a silence.
    const auto First = Peer.Receive();
    QVERIFY(First);
    QCOMPARE(First->Data, QByteArray("marker"));
    // Sending while inactive leaves the error text empty, unlike a refused destination, which sets
    // "NOT ALL".
    QCOMPARE(Never.ErrorText(), QByteArray());
    QCOMPARE(Closed.ErrorText(), QByteArray());
}

void tst_UPondel::refusedDestinationRecordsNotAll_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<bool>("portZero");
    QTest::addColumn<int>("length");
    QTest::newRow("empty host") << QByteArray() << false << 7;
    // Names under .invalid are reserved and never resolve.
    QTest::newRow("unresolvable name") << QByteArray("no-such-host.invalid") << false << 7;
    QTest::newRow("0.0.0.0") << QByteArray("0.0.0.0") << false << 7;
    QTest::newRow("zero in short form") << QByteArray("0") << false << 7;
    // The explicit length of 14 keeps the zero and what follows it. Cut at the zero, the host
    // would be a valid address and the send would succeed.
    QTest::newRow("zero byte in host") << QByteArray("127.0.0.1\0junk", 14) << false << 7;
    QTest::newRow("port 0") << QByteArray("127.0.0.1") << true << 7;
    // One byte more than UDP over IPv4 can carry: 65535 less 20 for the IP header and 8 for the
    // UDP header is 65507.
    QTest::newRow("longer than a datagram") << QByteArray("127.0.0.1") << false << 65508;
}

void tst_UPondel::refusedDestinationRecordsNotAll()
{
    QFETCH(QByteArray, host);
    QFETCH(bool, portZero);
    QFETCH(int, length);
    RawUdp Peer;
    TPondel Sender(0);
    Sender.Listen(0);
    Sender.SendTo(host, portZero ? 0 : Peer.Port(), QByteArray(length, 'r'));
    // A name's refusal comes when its look-up ends.
    QTRY_COMPARE(Sender.ErrorText(), QByteArray("NOT ALL"));
    // A refusal concerns that one send; the endpoint stays open, and the marker below goes out
    // through it.
    QVERIFY(Sender.Active());

    Sender.SendTo("127.0.0.1", Peer.Port(), "marker");
    const auto First = Peer.Receive();
    QVERIFY(First);
    QCOMPARE(First->Data, QByteArray("marker"));
}

void tst_UPondel::reportsEachOutcome_data()
{
    QTest::addColumn<bool>("listening");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QByteArray>("portText"); // P: the peer's port
    QTest::addColumn<int>("length");
    QTest::addColumn<TSendOutcome>("outcome");
    QTest::addColumn<bool>("portIsNumber");
    QTest::newRow("sent") << true << QByteArray("127.0.0.1") << QByteArray("P") << 5 << TSendOutcome::Sent << true;
    // Text that is no number falls back to the default port, and the send goes ahead. The outcome
    // is therefore Sent, and only PortIsNumber tells that the typed port was not used.
    QTest::newRow("port text not a number")
        << true << QByteArray("127.0.0.1") << QByteArray("abc") << 5 << TSendOutcome::Sent << false;
    QTest::newRow("inactive") << false << QByteArray("127.0.0.1") << QByteArray("P") << 5 << TSendOutcome::Inactive
                              << true;
    QTest::newRow("empty host") << true << QByteArray() << QByteArray("P") << 5 << TSendOutcome::EmptyHost << true;
    // A host with a zero byte is refused as a name not found, and at once, since the test expects
    // its report on return.
    QTest::newRow("zero byte in host") << true << QByteArray("127.0.0.1\0junk", 14) << QByteArray("P") << 5
                                       << TSendOutcome::NameNotFound << true;
    QTest::newRow("0.0.0.0") << true << QByteArray("0.0.0.0") << QByteArray("P") << 5 << TSendOutcome::AnyAddress
                             << true;
    QTest::newRow("port 0") << true << QByteArray("127.0.0.1") << QByteArray("0") << 5 << TSendOutcome::PortZero
                            << true;
    QTest::newRow("too long") << true << QByteArray("127.0.0.1") << QByteArray("P") << 65508 << TSendOutcome::TooLong
                              << true;
}

void tst_UPondel::reportsEachOutcome()
{
    QFETCH(bool, listening);
    QFETCH(QByteArray, host);
    QFETCH(QByteArray, portText);
    QFETCH(int, length);
    QFETCH(TSendOutcome, outcome);
    QFETCH(bool, portIsNumber);
    RawUdp Peer;
    TPondel Sender(0);
    QList<TSendReport> Reports;
    Sender.SetOnSent([&](TPondel &, const TSendReport &Report) { Reports << Report; });
    if (listening) Sender.Listen(0);
    Sender.SetHostText(host);
    // Replaces in a copy, so portText keeps its placeholder form. Rows without a P pass through
    // unchanged.
    Sender.SetPortText(QByteArray(portText).replace("P", QByteArray::number(Peer.Port())));
    // The ticket is the caller's own number; it comes back in the report, which ties the report to
    // its send.
    Sender.SendText(QByteArray(length, 'o'), 42);

    // Without a name to look up, the outcome is known before the send returns.
    QCOMPARE(Reports.size(), 1);
    QCOMPARE(Reports[0].Ticket, TSendTicket(42));
    QCOMPARE(Reports[0].Outcome, outcome);
    QCOMPARE(Reports[0].Host, host);
    QCOMPARE(Reports[0].PortIsNumber, portIsNumber);
    if (!portIsNumber) QCOMPARE(Reports[0].Port, TPondel::DefaultPort);
    // Inactive is no refusal here: it is reported, but does not set the error text.
    const bool Refused = outcome != TSendOutcome::Sent && outcome != TSendOutcome::Inactive;
    QCOMPARE(Sender.ErrorText(), QByteArray(Refused ? "NOT ALL" : ""));
    // In the row with port text abc the datagram goes to the default port and not to this peer, so
    // there is nothing to receive.
    if (outcome == TSendOutcome::Sent && portIsNumber) {
        QCOMPARE(Reports[0].Address, QByteArray("127.0.0.1"));
        QVERIFY(Peer.Receive());
    }
}

void tst_UPondel::resolvesAddress_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QByteArray>("address");
    // No host gives the any-address, whereas a name that can't be resolved gives an empty text.
    // Callers can tell the two apart.
    QTest::newRow("empty") << QByteArray() << QByteArray("0.0.0.0");
    QTest::newRow("dotted") << QByteArray("10.0.0.5") << QByteArray("10.0.0.5");
    // Text that already is an address comes back as typed and is not rewritten as 127.0.0.1.
    QTest::newRow("short dotted form kept") << QByteArray("127.1") << QByteArray("127.1");
    QTest::newRow("name") << QByteArray("localhost") << QByteArray("127.0.0.1");
    QTest::newRow("unresolvable") << QByteArray("no-such-host.invalid") << QByteArray();
    QTest::newRow("broadcast") << QByteArray("255.255.255.255") << QByteArray("255.255.255.255");
}

void tst_UPondel::resolvesAddress()
{
    QFETCH(QByteArray, host);
    QFETCH(QByteArray, address);
    QCOMPARE(TPondel::ResolveAddress(host), address);
}

void tst_UPondel::portTextSelectsPort_data()
{
    QTest::addColumn<QByteArray>("form");
    QTest::addColumn<bool>("asTyped"); // the text names the port itself, not one that it wraps to
    // P is the receiving port, H the same in hexadecimal, W it plus 3 * 65536, N 65536 less it.
    QTest::newRow("decimal") << QByteArray("P") << true;
    QTest::newRow("leading blanks") << QByteArray("  P") << true;
    QTest::newRow("plus sign") << QByteArray("+P") << true;
    QTest::newRow("$ hex") << QByteArray("$H") << true;
    QTest::newRow("0x hex") << QByteArray("0xH") << true;
    QTest::newRow("X hex") << QByteArray("XH") << true;
    // With port 40000, W is 236608, and its low 16 bits are 40000 again.
    QTest::newRow("low 16 bits") << QByteArray("+W") << false;
    // With port 40000, N is 25536, and -25536 wraps to 65536 - 25536 = 40000.
    QTest::newRow("negative wraps") << QByteArray("-N") << false;
}

void tst_UPondel::portTextSelectsPort()
{
    QFETCH(QByteArray, form);
    QFETCH(bool, asTyped);
    RawUdp Peer;
    const int Port = Peer.Port();
    // Capital letters are safe as placeholders: the replacement is case-sensitive, and
    // QString::number writes hexadecimal digits in lower case, so no inserted text is replaced
    // again.
    const QString Text = QString::fromLatin1(form)
                             .replace('P', QString::number(Port))
                             .replace('H', QString::number(Port, 16))
                             .replace('W', QString::number(Port + 65536 * 3))
                             .replace('N', QString::number(65536 - Port));
    TPondel Sender(0);
    Sender.Listen(0);
    QList<TSendReport> Reports;
    Sender.SetOnSent([&](TPondel &, const TSendReport &Report) { Reports << Report; });
    Sender.SetHostText("127.0.0.1");
    Sender.SetPortText(Text.toLatin1());
    Sender.SendLine("to " + Text.toLatin1(), "\r\n", 7);
    const auto Got = Peer.Receive();
    QVERIFY2(Got, qPrintable("nothing arrived for port text " + Text));
    QCOMPARE(Got->Data, "to " + Text.toLatin1() + "\r\n");
    QCOMPARE(Got->SourcePort, Sender.Port());
    QCOMPARE(Reports.size(), 1);
    // The report names the port really used, after any wrapping; PortAsTyped says whether the text
    // itself named it.
    QCOMPARE(Reports[0].Port, Port);
    QCOMPARE(Reports[0].PortAsTyped, asTyped);
}

void tst_UPondel::portTextDefaultsTo19800()
{
    // The default port can't be chosen by the system, so the test needs it free and says so if it
    // is not.
    RawUdp Collector(TPondel::DefaultPort);
    QVERIFY2(Collector.IsBound(), "127.0.0.1:19800 is taken by another program");
    TPondel Sender(0);
    Sender.Listen(0);
    Sender.SetHostText("127.0.0.1");
    // Each text fails as a number in its own way: letters, nothing at all, a trailing blank
    // (leading ones are accepted), 2 to the power 31, which is one above the largest 32-bit int,
    // and a prefix without digits.
    for (const QByteArray Text : {"abc", "", "80 ", "2147483648", "0x"}) {
        Sender.SetPortText(Text);
        // The brackets keep the datagram from being empty when the port text is, and show which
        // text it belongs to.
        Sender.SendText("[" + Text + "]");
        const auto Got = Collector.Receive();
        QVERIFY2(Got, Text.constData());
        QCOMPARE(Got->Data, "[" + Text + "]");
    }
}

void tst_UPondel::statusTextsInLifeOrder()
{
    QStringList Statuses;
    auto Endpoint = std::make_unique<TPondel>(0);
    Endpoint->SetOnStatus([&](TPondel &, const QString &Text) { Statuses << Text; });
    Endpoint->Listen(0);
    // Read while the endpoint still exists; the reset below destroys it.
    const QString Listening = "Listing On " + Endpoint->LocalPortText();
    Endpoint.reset();
    // The destructor adds the last two texts, so a status handler and what it captures must
    // outlive the endpoint. Statuses is declared first for that reason.
    QCOMPARE(Statuses, QStringList({"Opening...", Listening, "Closing...", "Closed."}));
}

void tst_UPondel::destroyInEveryState_data()
{
    QTest::addColumn<QString>("state");
    for (const char *State : {"never listened", "listening", "closed", "bind failed", "socket failed", "closed twice"})
        QTest::newRow(State) << QString(State);
}

void tst_UPondel::destroyInEveryState()
{
    QFETCH(QString, state);
    QStringList Statuses;
    int Lines = 0;
    // Serves twice: it occupies the port for the failed bind and sends the late datagram.
    RawUdp Holder(0, true);
    {
        TPondel Endpoint(0);
        Endpoint.SetOnStatus([&](TPondel &, const QString &Text) { Statuses << Text; });
        Endpoint.SetOnData([&](TPondel &, const TPondelItem &) { ++Lines; });
        if (state == "listening" || state == "closed" || state == "closed twice") Endpoint.Listen(0);
        if (state == "closed" || state == "closed twice") Endpoint.Close();
        if (state == "closed twice") Endpoint.Close();
        if (state == "bind failed") Endpoint.Listen(Holder.Port());
        if (state == "socket failed") {
            NoMoreDescriptors Exhausted;
            Endpoint.Listen(0);
        }
        // A datagram waiting at destruction is never delivered.
        if (Endpoint.Active()) QVERIFY(Holder.SendTo(Endpoint.Port(), "late\r\n"));
        // Drops the texts of the life so far, leaving just those of the destructor, which must be
        // the same two in all six states.
        Statuses.clear();
    }
    QCOMPARE(Statuses, QStringList({"Closing...", "Closed."}));
    // Runs the event loop after the endpoint is gone, so that a read still scheduled for it would
    // show.
    QTest::qWait(20);
    QCOMPARE(Lines, 0);
}

// Makes a QCoreApplication, which the event loop, the timers and the socket notifications depend
// on, but needs no display.
QTEST_GUILESS_MAIN(tst_UPondel)
#include "tst_UPondel.moc"
