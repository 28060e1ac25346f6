// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "AbandonedSends.h"
#include "HostKind.h"
#include "SendQueue.h"
#include "UPondel.h"

#include <QCoreApplication>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <memory>

Q_DECLARE_METATYPE(THostKind)
Q_DECLARE_METATYPE(TSendOutcome)

namespace {

class FakeResolver;

// The look-ups that the queue started, answered by hand. Outlives the resolver that the queue
// owns, so that a test can still try to answer once the queue has gone.
struct FakeNames {
    struct Asked {
        std::uint64_t Lookup;
        QByteArray Host;
    };
    QList<Asked> Started;
    int Made = 0;
    FakeResolver *Living = nullptr;

    QByteArrayList Hosts() const
    {
        QByteArrayList Result;
        for (const Asked &Each : Started) Result << Each.Host;
        return Result;
    }
    // Posts the answer to the Index-th look-up; false when no resolver is left to give it. An
    // empty address is a name not found unless Failure says otherwise.
    bool Post(qsizetype Index, const QByteArray &Address, TLookupFailure Failure = TLookupFailure::NoSuchName);
    // Posts it and lets the event loop deliver it.
    bool Answer(qsizetype Index, const QByteArray &Address, TLookupFailure Failure = TLookupFailure::NoSuchName)
    {
        if (!Post(Index, Address, Failure)) return false;
        QCoreApplication::sendPostedEvents();
        return true;
    }
};

// Answers as the production resolver does: through a queued call on a context of its own, so that
// an answer already posted goes with the resolver.
class FakeResolver final : public TResolver {
public:
    FakeResolver(FakeNames &Names, TAnswerEvent OnAnswer)
        : FNames(Names)
        , FOnAnswer(std::move(OnAnswer))
    {
        ++FNames.Made;
        FNames.Living = this;
    }
    ~FakeResolver() override { FNames.Living = nullptr; }

    std::uint64_t Start(const QByteArray &Host) override
    {
        // Ids that are neither dense nor from 1, so that the queue can only match them.
        FLastLookup += 7;
        FNames.Started.append({FLastLookup, Host});
        return FLastLookup;
    }
    void Post(std::uint64_t Lookup, const QByteArray &Address, TLookupFailure Failure)
    {
        ++FPosted;
        QMetaObject::invokeMethod(
            &FContext,
            [this, Lookup, Address, Failure] {
                --FPosted;
                FOnAnswer(Lookup, Address, Failure);
            },
            Qt::QueuedConnection);
    }
    // Only the test answers, so nothing more comes by waiting: what was posted is raised at once.
    bool AwaitAnswers(std::chrono::steady_clock::time_point) override
    {
        if (FPosted == 0) return false;
        QCoreApplication::sendPostedEvents(&FContext);
        return true;
    }

private:
    FakeNames &FNames;
    TAnswerEvent FOnAnswer;
    std::uint64_t FLastLookup = 100;
    int FPosted = 0;
    QObject FContext;
};

bool FakeNames::Post(qsizetype Index, const QByteArray &Address, TLookupFailure Failure)
{
    if (!Living || Index < 0 || Index >= Started.size()) return false;
    Living->Post(Started[Index].Lookup, Address, Address.isEmpty() ? Failure : TLookupFailure::None);
    return true;
}

// A queue over a fake resolver that records what it hands back. The send with ticket I carries
// the data "dI".
struct RecordingQueue {
    FakeNames Names;
    QList<TSendReport> Ready;
    QList<TLookupFailure> Failures; // beside each of Ready
    std::function<void(const TSendReport &)> OnReady;
    std::unique_ptr<TSendQueue> Queue = std::make_unique<TSendQueue>(
        [this](TResolver::TAnswerEvent OnAnswer) { return std::make_unique<FakeResolver>(Names, std::move(OnAnswer)); },
        [this](TSendReport &Report, const QByteArray &Data, TLookupFailure Failure) {
            QCOMPARE(Data, "d" + QByteArray::number(Report.Ticket));
            Ready << Report;
            Failures << Failure;
            if (OnReady) OnReady(Report);
        });

    void Add(const QByteArray &Host, TSendTicket Ticket)
    {
        TSendReport Report;
        Report.Ticket = Ticket;
        Report.Host = Host;
        Report.Port = 4242;
        Report.Outcome = TSendOutcome::Pending;
        Queue->Add(std::move(Report), "d" + QByteArray::number(Ticket));
    }
    QList<int> ReadyTickets(qsizetype From = 0) const
    {
        QList<int> Result;
        for (qsizetype I = From; I < Ready.size(); ++I) Result << int(Ready[I].Ticket);
        return Result;
    }
};

// Stands for a ResolveAddress result that the test does not ask for: it would ask the name service.
const QByteArray AsksNameService = "(asks the name service)";

} // namespace

class tst_SendQueue : public QObject {
    Q_OBJECT
private slots:
    void handsBackInOrder_data();
    void handsBackInOrder();
    void failureReachesEverySendThatJoined();
    void addedFromReadyComesAfter();
    void destroyedWithLookupsRunning();
    void settleDropsWhatIsStillWaiting();
    void abandonedSendsText_data();
    void abandonedSendsText();
    void classifiesHost_data();
    void classifiesHost();
};

void tst_SendQueue::handsBackInOrder_data()
{
    // A script of steps: "+HOST" adds the next send (tickets count from 0) to HOST, "N=ADDRESS"
    // answers the N-th look-up started ("N=" for a name not found). After each step handedBack
    // lists the tickets that came out; lookups lists the hosts looked up, in the order asked, and
    // addresses the address that each send came back with.
    QTest::addColumn<QByteArrayList>("script");
    QTest::addColumn<QList<QList<int>>>("handedBack");
    QTest::addColumn<QByteArrayList>("lookups");
    QTest::addColumn<QByteArrayList>("addresses");
    using Steps = QList<QList<int>>;
    using Texts = QByteArrayList;
    const QByteArray A = "a.test", B = "b.test", L = "127.0.0.1";
    QTest::newRow("one host, one look-up for all its sends")
        << Texts{"+a.test", "+a.test", "+a.test", "0=127.0.0.1"} << Steps{{}, {}, {}, {0, 1, 2}} << Texts{A}
        << Texts{L, L, L};
    QTest::newRow("two hosts do not wait for each other")
        << Texts{"+a.test", "+b.test", "+a.test", "+b.test", "1=127.0.0.2", "0=127.0.0.1"}
        << Steps{{}, {}, {}, {}, {1, 3}, {0, 2}} << Texts{A, B} << Texts{L, "127.0.0.2", L, "127.0.0.2"};
    QTest::newRow("host texts compared as given")
        << Texts{"+a.test", "+A.test", "+a.test.", "2=127.0.0.1", "1=127.0.0.1", "0=127.0.0.1"}
        << Steps{{}, {}, {}, {2}, {1}, {0}} << Texts{A, "A.test", "a.test."} << Texts{L, L, L};
    QTest::newRow("a name not found refuses every send that joined it")
        << Texts{"+a.test", "+a.test", "+b.test", "0=", "1=127.0.0.1"} << Steps{{}, {}, {}, {0, 1}, {2}} << Texts{A, B}
        << Texts{"", "", L};
    QTest::newRow("a send after the answer asks anew")
        << Texts{"+a.test", "0=", "+a.test", "+a.test", "1=127.0.0.2"} << Steps{{}, {0}, {}, {}, {1, 2}} << Texts{A, A}
        << Texts{"", "127.0.0.2", "127.0.0.2"};
}

void tst_SendQueue::handsBackInOrder()
{
    QFETCH(QByteArrayList, script);
    QFETCH(QList<QList<int>>, handedBack);
    QFETCH(QByteArrayList, lookups);
    QFETCH(QByteArrayList, addresses);
    RecordingQueue Q;
    // Nothing of the resolver exists before the first name.
    QCOMPARE(Q.Names.Made, 0);
    QByteArrayList Hosts;
    for (qsizetype Step = 0; Step < script.size(); ++Step) {
        const QByteArray &Action = script[Step];
        const qsizetype Before = Q.Ready.size();
        if (Action.startsWith('+')) {
            Hosts << Action.mid(1);
            Q.Add(Hosts.last(), TSendTicket(Hosts.size() - 1));
        } else {
            const qsizetype Equals = Action.indexOf('=');
            QVERIFY(Q.Names.Answer(Action.left(Equals).toInt(), Action.mid(Equals + 1)));
        }
        QCOMPARE(Q.ReadyTickets(Before), handedBack[Step]);
    }
    QCOMPARE(Q.Names.Hosts(), lookups);
    QCOMPARE(Q.Names.Made, 1);
    // Each comes back as it went in, with the answer of the look-up that it waited for.
    QCOMPARE(Q.Ready.size(), Hosts.size());
    for (const TSendReport &Report : Q.Ready) {
        QCOMPARE(Report.Host, Hosts[qsizetype(Report.Ticket)]);
        QCOMPARE(Report.Address, addresses[qsizetype(Report.Ticket)]);
        QCOMPARE(Report.Port, std::uint16_t(4242));
    }
}

void tst_SendQueue::failureReachesEverySendThatJoined()
{
    using F = TLookupFailure;
    RecordingQueue Q;
    Q.Add("a.test", 0);
    Q.Add("b.test", 1);
    Q.Add("a.test", 2);
    Q.Add("c.test", 3);
    QVERIFY(Q.Names.Answer(1, "", F::Failed));
    QVERIFY(Q.Names.Answer(0, "", F::NoAnswer));
    QVERIFY(Q.Names.Answer(2, "127.0.0.1"));
    QCOMPARE(Q.ReadyTickets(), QList<int>({1, 0, 2, 3}));
    QCOMPARE(Q.Failures, QList<F>({F::Failed, F::NoAnswer, F::NoAnswer, F::None}));
}

void tst_SendQueue::addedFromReadyComesAfter()
{
    RecordingQueue Q;
    Q.OnReady = [&](const TSendReport &Report) {
        if (Report.Ticket == 0) Q.Add("a.test", 2);
    };
    Q.Add("a.test", 0);
    Q.Add("a.test", 1);
    QCOMPARE(Q.Names.Hosts(), QByteArrayList({"a.test"}));

    // Send 2 is made while send 0 is handed back: send 1 still leaves before it, and send 2
    // asks for the name again rather than take the answer that came before it was made.
    QVERIFY(Q.Names.Answer(0, "127.0.0.1"));
    QCOMPARE(Q.ReadyTickets(), QList<int>({0, 1}));
    QCOMPARE(Q.Names.Hosts(), QByteArrayList({"a.test", "a.test"}));
    QVERIFY(Q.Names.Answer(1, "127.0.0.2"));
    QCOMPARE(Q.ReadyTickets(), QList<int>({0, 1, 2}));
    QCOMPARE(Q.Ready.last().Address, QByteArray("127.0.0.2"));
}

void tst_SendQueue::destroyedWithLookupsRunning()
{
    RecordingQueue Q;
    Q.Add("a.test", 0);
    Q.Add("b.test", 1);
    Q.Add("c.test", 2);
    QVERIFY(Q.Names.Answer(0, "127.0.0.1"));
    QCOMPARE(Q.ReadyTickets(), QList<int>({0}));

    // Answers already on their way when the queue goes, and one that comes later: none arrives.
    QVERIFY(Q.Names.Post(1, "127.0.0.1"));
    QVERIFY(Q.Names.Post(2, "127.0.0.1"));
    Q.Queue.reset();
    QCOMPARE(Q.Names.Living, nullptr);
    QCoreApplication::sendPostedEvents();
    QVERIFY(!Q.Names.Answer(1, "127.0.0.1"));
    QCOMPARE(Q.ReadyTickets(), QList<int>({0}));
}

void tst_SendQueue::settleDropsWhatIsStillWaiting()
{
    RecordingQueue Q;
    // Nothing waits: nothing of the resolver is made.
    QVERIFY(Q.Queue->Settle(std::chrono::steady_clock::now()).empty());
    QCOMPARE(Q.Names.Made, 0);

    Q.Add("a.test", 0);
    Q.Add("b.test", 1);
    Q.Add("a.test", 2);
    Q.Add("c.test", 3);
    // The answer for a.test has come but not been raised: Settle raises it, with no event loop.
    QVERIFY(Q.Names.Post(0, "127.0.0.1"));
    const std::vector<TSendReport> Dropped = Q.Queue->Settle(std::chrono::steady_clock::now());
    QCOMPARE(Q.ReadyTickets(), QList<int>({0, 2}));
    QCOMPARE(Dropped.size(), std::size_t(2));
    QCOMPARE(Dropped[0].Ticket, TSendTicket(1));
    QCOMPARE(Dropped[0].Host, QByteArray("b.test"));
    QCOMPARE(Dropped[1].Ticket, TSendTicket(3));

    // A late answer finds nothing; the queue still takes new sends.
    QVERIFY(Q.Names.Answer(1, "127.0.0.1"));
    QCOMPARE(Q.ReadyTickets(), QList<int>({0, 2}));
    Q.Add("b.test", 4);
    QVERIFY(Q.Names.Answer(3, "127.0.0.1"));
    QCOMPARE(Q.ReadyTickets(), QList<int>({0, 2, 4}));
}

void tst_SendQueue::abandonedSendsText_data()
{
    // Each send as "HOST:PORT", and the text for standard error.
    QTest::addColumn<QByteArrayList>("sends");
    QTest::addColumn<QByteArray>("text");
    const QByteArray Why = ": its name was not found in time\n";
    QTest::newRow("none") << QByteArrayList{} << QByteArray();
    QTest::newRow("one") << QByteArrayList{"a.test:7"} << "kestrune: a message to a.test:7 was not sent" + Why;
    QTest::newRow("one line for each destination, in the order first sent to")
        << QByteArrayList{"b.test:7", "a.test:7", "b.test:7", "b.test:8", "b.test:7"}
        << "kestrune: 3 messages to b.test:7 were not sent" + Why + "kestrune: a message to a.test:7 was not sent" + Why
            + "kestrune: a message to b.test:8 was not sent" + Why;
    QTest::newRow("control characters cannot break the line") << QByteArrayList{
        QByteArray("x\ny\x7f\x1b.test:7")} << "kestrune: a message to x\\x0ay\\x7f\\x1b.test:7 was not sent" + Why;
}

void tst_SendQueue::abandonedSendsText()
{
    QFETCH(QByteArrayList, sends);
    QFETCH(QByteArray, text);
    std::vector<TSendReport> Reports;
    for (const QByteArray &Send : sends) {
        TSendReport Report;
        const qsizetype Colon = Send.lastIndexOf(':');
        Report.Host = Send.left(Colon);
        Report.Port = Send.mid(Colon + 1).toUShort();
        Reports.push_back(Report);
    }
    QCOMPARE(AbandonedSendsText(Reports), text);
}

void tst_SendQueue::classifiesHost_data()
{
    // What a send to port 0 reports (the address is refused or port 0 is, so nothing leaves the
    // endpoint), and what ResolveAddress gives. For a name neither is asked: both would look it up.
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<THostKind>("kind");
    QTest::addColumn<QByteArray>("dotted"); // the address that a send uses
    QTest::addColumn<TSendOutcome>("outcome");
    QTest::addColumn<QByteArray>("resolved");
    using K = THostKind;
    using O = TSendOutcome;
    const QByteArray None;
    struct Case {
        const char *Name;
        QByteArray Host;
        K Kind;
        QByteArray Dotted;
        O Outcome;
        QByteArray Resolved;
    };
    const Case Cases[] = {
        {"empty", "", K::Empty, None, O::EmptyHost, "0.0.0.0"},
        {"dotted", "127.0.0.1", K::Dotted, "127.0.0.1", O::PortZero, "127.0.0.1"},
        {"any address", "0.0.0.0", K::Dotted, "0.0.0.0", O::AnyAddress, "0.0.0.0"},
        {"any address, short form", "0", K::Dotted, "0.0.0.0", O::AnyAddress, "0"},
        {"two parts", "127.1", K::Dotted, "127.0.0.1", O::PortZero, "127.1"},
        {"three parts", "10.1.2", K::Dotted, "10.1.0.2", O::PortZero, "10.1.2"},
        {"hex and octal parts", "0x7f.01", K::Dotted, "127.0.0.1", O::PortZero, "0x7f.01"},
        {"one number", "2130706433", K::Dotted, "127.0.0.1", O::PortZero, "2130706433"},
        // The system's reader stops at a blank; ResolveAddress keeps the text as given.
        {"trailing spaces", "127.0.0.1  ", K::Dotted, "127.0.0.1", O::PortZero, "127.0.0.1  "},
        {"text after a blank", "127.0.0.1 x", K::Dotted, "127.0.0.1", O::PortZero, "127.0.0.1 x"},
        {"leading space", " 127.0.0.1", K::Name, None, O::Pending, AsksNameService},
        {"name", "localhost", K::Name, None, O::Pending, AsksNameService},
        {"part too large", "256.1.1.1", K::Name, None, O::Pending, AsksNameService},
        {"five parts", "1.2.3.4.5", K::Name, None, O::Pending, AsksNameService},
        {"zero byte", QByteArray("127.0.0.1\0junk", 14), K::Invalid, None, O::NameNotFound, None},
        {"zero byte alone", QByteArray(1, '\0'), K::Invalid, None, O::NameNotFound, None},
        // All ones is inet_addr's error value: ResolveAddress hands such a text to the resolver,
        // which reads it as a number without asking anyone; a send takes it as dotted.
        {"broadcast", "255.255.255.255", K::Dotted, "255.255.255.255", O::PortZero, "255.255.255.255"},
        {"broadcast as one number", "0xffffffff", K::Dotted, "255.255.255.255", O::PortZero, "255.255.255.255"},
        {"broadcast, trailing space", "255.255.255.255 ", K::Dotted, "255.255.255.255", O::PortZero, AsksNameService},
    };
    for (const Case &C : Cases) QTest::newRow(C.Name) << C.Host << C.Kind << C.Dotted << C.Outcome << C.Resolved;
}

void tst_SendQueue::classifiesHost()
{
    QFETCH(QByteArray, host);
    QFETCH(THostKind, kind);
    QFETCH(QByteArray, dotted);
    QFETCH(TSendOutcome, outcome);
    QFETCH(QByteArray, resolved);

    in_addr Address{};
    Address.s_addr = htonl(0x01020304);
    QCOMPARE(ClassifyHost(host, &Address), kind);
    QCOMPARE(ClassifyHost(host), kind);
    if (kind == THostKind::Dotted) {
        char Text[INET_ADDRSTRLEN] = {};
        QVERIFY(::inet_ntop(AF_INET, &Address, Text, sizeof Text));
        QCOMPARE(QByteArray(Text), dotted);
    } else {
        // Left as it was.
        QCOMPARE(Address.s_addr, htonl(0x01020304));
    }

    if (resolved != AsksNameService) QCOMPARE(TPondel::ResolveAddress(host), resolved);
    if (kind == THostKind::Name) return;
    TPondel Endpoint(0);
    QList<TSendReport> Reports;
    Endpoint.SetOnSent([&](TPondel &, const TSendReport &Report) { Reports << Report; });
    Endpoint.Listen(0);
    QVERIFY(Endpoint.Active());
    Endpoint.SendTo(host, 0, "x");
    QCOMPARE(Reports.size(), 1);
    QCOMPARE(Reports[0].Outcome, outcome);
    QCOMPARE(Reports[0].Address, dotted);
}

QTEST_GUILESS_MAIN(tst_SendQueue)
#include "tst_SendQueue.moc"
