// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogMemo.h"
#include "LogTexts.h"
#include "NameLookup.h"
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
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include <chrono>
#include <csignal>
#include <memory>
#include <thread>

// Sends whose names are looked up, against a name server of the test's own that answers only
// when told to, in namespaces of the test's own (entered before anything else runs).
namespace {

// Long enough that a look-up that is not answered outlasts every check made during it; the
// test of a resolver that gives up shortens it.
constexpr const char *ResolverOptions = "timeout:30 attempts:1";
constexpr const char *GivingUpSoon = "timeout:2 attempts:1";

QString PrivateWhy;
bool InPrivateNetwork = false;

struct RecordingSender {
    QList<TSendReport> Reports;
    TPondel Endpoint{0};
    RecordingSender()
    {
        Endpoint.SetOnSent([this](TPondel &, const TSendReport &Report) { Reports << Report; });
        Endpoint.Listen(0);
    }
    QList<TSendOutcome> Outcomes(TSendTicket Ticket) const
    {
        QList<TSendOutcome> Result;
        for (const TSendReport &Report : Reports)
            if (Report.Ticket == Ticket) Result << Report.Outcome;
        return Result;
    }
};

// The next datagram at Peer, while the event loop runs (answers reach the endpoint through it).
std::optional<RawUdp::Datagram> ReceiveWhileRunning(const RawUdp &Peer, int TimeoutMs = 5000)
{
    std::optional<RawUdp::Datagram> Got;
    if (!QTest::qWaitFor([&] { return (Got = Peer.Receive(0)).has_value(); }, TimeoutMs)) return std::nullopt;
    return Got;
}

bool WaitForQueries(TestNameServer &Server, qsizetype Count, int TimeoutMs = 5000)
{
    return QTest::qWaitFor([&] { return Server.Queries().size() >= Count; }, TimeoutMs);
}

} // namespace

class tst_NameLookup : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void unansweredNameKeepsEndpointWorking();
    void sendsToOneHostLeaveInOrder();
    void sendFromPendingReportComesAfter();
    void hangingNameHoldsUpNoOtherHost();
    void moreNamesThanWorkers();
    void closedDuringLookupSendsNothing();
    void destroyedDuringLookup();
    void windowMarksTheOutcome_data();
    void windowMarksTheOutcome();
    void windowLogsEverythingDuringLookup();
    void clearedLogTakesNoLateMark();
    void finishSendsGivesNamesAMoment();
    void closingDuringLookup_data();
    void closingDuringLookup();

private:
    std::unique_ptr<TestNameServer> Server;
};

void tst_NameLookup::initTestCase()
{
    if (!InPrivateNetwork) QSKIP(qPrintable("no private network namespace: " + PrivateWhy));
    Server = std::make_unique<TestNameServer>(NameServerAddress);
    QVERIFY(Server->IsBound());
}

void tst_NameLookup::unansweredNameKeepsEndpointWorking()
{
    QVERIFY(SetResolverOptions(GivingUpSoon));
    const auto Restore = qScopeGuard([] { SetResolverOptions(ResolverOptions); });
    RecordingSender Sender;
    RawUdp Peer;
    Sender.Endpoint.SendTo("nohost.example", Peer.Port(), "never", 1);
    QCOMPARE(Sender.Outcomes(1), QList<TSendOutcome>({TSendOutcome::Pending}));
    const qsizetype Asked = Server->Queries().size();
    QVERIFY(WaitForQueries(*Server, Asked + 1));
    QCOMPARE(Server->Queries().last().Name, QByteArray("nohost.example"));

    // Meanwhile a dotted address goes out at once and datagrams keep arriving.
    Sender.Endpoint.SendTo("127.0.0.1", Peer.Port(), "dotted", 2);
    QCOMPARE(Sender.Outcomes(2), QList<TSendOutcome>({TSendOutcome::Sent}));
    const auto Dotted = Peer.Receive();
    QVERIFY(Dotted);
    QCOMPARE(Dotted->Data, QByteArray("dotted"));
    int Lines = 0;
    Sender.Endpoint.SetOnData([&](TPondel &, const TPondelItem &) { ++Lines; });
    for (int I = 0; I < 100; ++I) QVERIFY(Peer.SendTo(Sender.Endpoint.Port(), "during\r\n"));
    QTRY_COMPARE(Lines, 100);
    QCOMPARE(Sender.Outcomes(1), QList<TSendOutcome>({TSendOutcome::Pending}));
    QCOMPARE(Sender.Endpoint.ErrorText(), QByteArray());

    // The resolver gives up: the name server did not answer, which is not a name that was not
    // found, and that is recorded like any refusal.
    QTRY_COMPARE_WITH_TIMEOUT(Sender.Outcomes(1).size(), 2, 20000);
    QCOMPARE(Sender.Outcomes(1).last(), TSendOutcome::NoNameServerAnswer);
    QCOMPARE(Sender.Endpoint.ErrorText(), QByteArray("NOT ALL"));
    QVERIFY(!Peer.Receive(0));
}

void tst_NameLookup::sendsToOneHostLeaveInOrder()
{
    RecordingSender Sender;
    RawUdp Peer;
    const qsizetype Asked = Server->Queries().size();
    Sender.Endpoint.SendTo("slow.test", Peer.Port(), "first", 1);
    QVERIFY(WaitForQueries(*Server, Asked + 1));
    // Joins the look-up that is running: the name is not asked again.
    Sender.Endpoint.SendTo("slow.test", Peer.Port(), "second", 2);
    Sender.Endpoint.SendTo("other.test", Peer.Port(), "other", 3);
    QVERIFY(WaitForQueries(*Server, Asked + 2));
    const QList<TestNameServer::Query> Queries = Server->Queries().mid(Asked);
    QCOMPARE(Queries[0].Name, QByteArray("slow.test"));
    QCOMPARE(Queries[1].Name, QByteArray("other.test"));

    // Another host text is not held up by the first one's look-up.
    QVERIFY(Server->Answer(Queries[1], QByteArray("127.0.0.1")));
    const auto Other = ReceiveWhileRunning(Peer);
    QVERIFY(Other);
    QCOMPARE(Other->Data, QByteArray("other"));
    QCOMPARE(Sender.Outcomes(2), QList<TSendOutcome>({TSendOutcome::Pending}));

    QVERIFY(Server->Answer(Queries[0], QByteArray("127.0.0.1")));
    const auto First = ReceiveWhileRunning(Peer);
    const auto Second = ReceiveWhileRunning(Peer);
    QVERIFY(First && Second);
    QCOMPARE(First->Data, QByteArray("first"));
    QCOMPARE(Second->Data, QByteArray("second"));
    QCOMPARE(Sender.Outcomes(1), QList<TSendOutcome>({TSendOutcome::Pending, TSendOutcome::Sent}));
    QCOMPARE(Sender.Outcomes(2), QList<TSendOutcome>({TSendOutcome::Pending, TSendOutcome::Sent}));
    QCOMPARE(Sender.Reports.last().Address, QByteArray("127.0.0.1"));
    QCOMPARE(Sender.Endpoint.ErrorText(), QByteArray());
    QCOMPARE(Server->Queries().size(), Asked + 2);
}

void tst_NameLookup::sendFromPendingReportComesAfter()
{
    RawUdp Peer;
    TPondel Endpoint(0);
    Endpoint.SetOnSent([&](TPondel &Source, const TSendReport &Report) {
        if (Report.Ticket == 1 && Report.Outcome == TSendOutcome::Pending)
            Source.SendTo("twice.test", Peer.Port(), "second", 2);
    });
    Endpoint.Listen(0);
    const qsizetype Asked = Server->Queries().size();
    Endpoint.SendTo("twice.test", Peer.Port(), "first", 1);
    QVERIFY(WaitForQueries(*Server, Asked + 1));
    QVERIFY(Server->Answer(Server->Queries().last(), QByteArray("127.0.0.1")));
    const auto First = ReceiveWhileRunning(Peer);
    const auto Second = ReceiveWhileRunning(Peer);
    QVERIFY(First && Second);
    QCOMPARE(First->Data, QByteArray("first"));
    QCOMPARE(Second->Data, QByteArray("second"));
    QCOMPARE(Server->Queries().size(), Asked + 1);
}

void tst_NameLookup::hangingNameHoldsUpNoOtherHost()
{
    // More sends to a name that is never answered than there are workers to look names up.
    RecordingSender Sender;
    RawUdp Peer;
    const qsizetype Asked = Server->Queries().size();
    const int Hanging = 2 * TNameLookup::MaxWorkers;
    for (int I = 0; I < Hanging; ++I)
        Sender.Endpoint.SendTo("hang.test", Peer.Port(), "h" + QByteArray::number(I), TSendTicket(I));
    QVERIFY(WaitForQueries(*Server, Asked + 1));

    // A name sent to after them is still asked, and its send leaves at its answer.
    Sender.Endpoint.SendTo("next.test", Peer.Port(), "next", 100);
    QVERIFY(WaitForQueries(*Server, Asked + 2));
    const QList<TestNameServer::Query> Queries = Server->Queries().mid(Asked);
    QCOMPARE(Queries[0].Name, QByteArray("hang.test"));
    QCOMPARE(Queries[1].Name, QByteArray("next.test"));
    QVERIFY(Server->Answer(Queries[1], QByteArray("127.0.0.1")));
    const auto Next = ReceiveWhileRunning(Peer);
    QVERIFY(Next);
    QCOMPARE(Next->Data, QByteArray("next"));

    // The one look-up answers at last, and every send that joined it leaves, in order.
    QVERIFY(Server->Answer(Queries[0], QByteArray("127.0.0.1")));
    for (int I = 0; I < Hanging; ++I) {
        const auto Got = ReceiveWhileRunning(Peer);
        QVERIFY(Got);
        QCOMPARE(Got->Data, "h" + QByteArray::number(I));
    }
    QCOMPARE(Server->Queries().size(), Asked + 2);
}

void tst_NameLookup::moreNamesThanWorkers()
{
    RecordingSender Sender;
    RawUdp Peer;
    const int Count = TNameLookup::MaxWorkers + 4;
    for (int I = 0; I < Count; ++I)
        Sender.Endpoint.SendTo(
            "n" + QByteArray::number(I) + ".test", Peer.Port(), QByteArray::number(I), TSendTicket(I + 1));

    // Each query is answered as it comes; the ones beyond the workers come as workers free up.
    QSet<QByteArray> Arrived;
    qsizetype Answered = 0;
    QVERIFY(QTest::qWaitFor(
        [&] {
            const QList<TestNameServer::Query> &Queries = Server->Queries();
            for (; Answered < Queries.size(); ++Answered) Server->Answer(Queries[Answered], QByteArray("127.0.0.1"));
            while (const auto Got = Peer.Receive(0)) Arrived << Got->Data;
            return Arrived.size() == Count;
        },
        10000));
    QCOMPARE(Sender.Endpoint.ErrorText(), QByteArray());
}

void tst_NameLookup::closedDuringLookupSendsNothing()
{
    RecordingSender Sender;
    RawUdp Peer;
    const qsizetype Asked = Server->Queries().size();
    Sender.Endpoint.SendTo("late.test", Peer.Port(), "late", 1);
    QVERIFY(WaitForQueries(*Server, Asked + 1));
    Sender.Endpoint.Close();
    QVERIFY(Server->Answer(Server->Queries().last(), QByteArray("127.0.0.1")));
    QTRY_COMPARE(Sender.Outcomes(1), QList<TSendOutcome>({TSendOutcome::Pending, TSendOutcome::Inactive}));
    QVERIFY(!Peer.Receive(100));
    // As for any send while inactive, nothing is recorded.
    QCOMPARE(Sender.Endpoint.ErrorText(), QByteArray());
}

void tst_NameLookup::destroyedDuringLookup()
{
    int Reports = 0;
    RawUdp Peer;
    const qsizetype Asked = Server->Queries().size();
    {
        TPondel Endpoint(0);
        Endpoint.SetOnSent([&](TPondel &, const TSendReport &) { ++Reports; });
        Endpoint.Listen(0);
        Endpoint.SendTo("gone.test", Peer.Port(), "gone");
        QVERIFY(WaitForQueries(*Server, Asked + 1));
    }
    // The answer finds no endpoint: it is dropped, and nothing is sent.
    QVERIFY(Server->Answer(Server->Queries().last(), QByteArray("127.0.0.1")));
    QVERIFY(!Peer.Receive(200));
    QTest::qWait(50);
    QCOMPARE(Reports, 1);
}

void tst_NameLookup::windowMarksTheOutcome_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    // What the name server says; "-" for no such name, "silent" for nothing until the resolver gives up.
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("why");
    const int Sent = int(TSendState::Sent), Failed = int(TSendState::Failed);
    QTest::newRow("name found") << "found.test"
                                << "P"
                                << "127.0.0.1" << Sent << "Sent to 127.0.0.1 port P";
    QTest::newRow("port text not a number")
        << "found.test"
        << "abc"
        << "127.0.0.1" << Sent << "Sent to 127.0.0.1 port 19800 (the port text is not a number)";
    QTest::newRow("no such name") << "nohost.example"
                                  << "P"
                                  << "-" << Failed << "Not sent: the name nohost.example was not found";
    QTest::newRow("silent name server") << "nohost.example"
                                        << "P"
                                        << "silent" << Failed
                                        << "Not sent: no answer from the name server for nohost.example";
    QTest::newRow("name gives 0.0.0.0") << "zero.test"
                                        << "P"
                                        << "0.0.0.0" << Failed << "Not sent: 0.0.0.0 is not a destination";
    QTest::newRow("dotted") << "127.0.0.1"
                            << "P"
                            << "" << Sent << "Sent to 127.0.0.1 port P";
    QTest::newRow("short dotted form") << "127.1"
                                       << "P"
                                       << "" << Sent << "Sent to 127.0.0.1 port P";
    QTest::newRow("empty host") << ""
                                << "P"
                                << "" << Failed << "Not sent: no host given";
    QTest::newRow("0.0.0.0") << "0.0.0.0"
                             << "P"
                             << "" << Failed << "Not sent: 0.0.0.0 is not a destination";
    QTest::newRow("port 0") << "127.0.0.1"
                            << "0"
                            << "" << Failed << "Not sent: port 0 is not a destination";
}

void tst_NameLookup::windowMarksTheOutcome()
{
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QString, answer);
    QFETCH(int, state);
    QFETCH(QString, why);
    const bool Silent = answer == "silent";
    if (Silent) QVERIFY(SetResolverOptions(GivingUpSoon));
    const auto Restore = qScopeGuard([Silent] {
        if (Silent) SetResolverOptions(ResolverOptions);
    });
    RawUdp Peer;
    RawUdp Collector(TPondel::DefaultPort);
    QVERIFY(Collector.IsBound());
    const QString PeerPort = QString::number(Peer.Port());
    port.replace("P", PeerPort);
    why.replace("P", PeerPort);

    TfmIndex W("UTF-8");
    QList<std::pair<qint64, TSendMark>> Marks;
    connect(&W.Log(), &TLogModel::MarkChanged, [&](qint64 Line) { Marks.append({Line, W.Log().SendMarkOf(Line)}); });
    W.Log().AddEntry("an entry before");
    const qsizetype Asked = Server->Queries().size();
    W.edtHost->setText(host);
    W.edtPort->setText(port);
    W.edtMessage->setText("hi");
    W.btnPondel->click();
    QCOMPARE(AllText(W.Log()), QString("an entry before\nTO: %1:%2\nhi\n").arg(host, port));
    QCOMPARE(W.edtMessage->text(), QString());

    if (!answer.isEmpty()) {
        QCOMPARE(Marks.size(), 1);
        QCOMPARE(Marks[0].second.State, TSendState::Pending);
        QVERIFY(WaitForQueries(*Server, Asked + 1));
        if (!Silent)
            Server->Answer(Server->Queries().last(), answer == "-" ? std::nullopt : std::optional(answer.toLatin1()));
    }
    QTRY_COMPARE_WITH_TIMEOUT(Marks.size(), answer.isEmpty() ? 1 : 2, 20000);
    QCOMPARE(Marks.last().first, qint64(1));
    QCOMPARE(int(Marks.last().second.State), state);
    QCOMPARE(Marks.last().second.Why, why);

    const RawUdp &Destination = port == "abc" ? Collector : Peer;
    const auto Got = Destination.Receive(state == int(TSendState::Sent) ? 2000 : 100);
    QCOMPARE(Got.has_value(), state == int(TSendState::Sent));
    QCOMPARE(W.Endpoint().ErrorText(), QByteArray(state == int(TSendState::Sent) ? "" : "NOT ALL"));
}

void tst_NameLookup::windowLogsEverythingDuringLookup()
{
    RawUdp Peer;
    TfmIndex W("UTF-8");
    W.show();
    QVERIFY(QTest::qWaitForWindowExposed(&W));
    QList<TSendMark> Marks;
    connect(&W.Log(), &TLogModel::MarkChanged, [&](qint64 Line) { Marks << W.Log().SendMarkOf(Line); });
    const qsizetype Asked = Server->Queries().size();
    W.edtHost->setText("nohost.example");
    W.edtMessage->setText("into the void");
    W.edtMessage->setFocus();
    QTest::keyClick(W.edtMessage, Qt::Key_Return);
    QCOMPARE(AllText(W.Log()), QString("TO: nohost.example:19800\ninto the void\n"));
    QCOMPARE(W.edtMessage->text(), QString());
    QCOMPARE(Marks.size(), 1);
    QCOMPARE(Marks[0].State, TSendState::Pending);
    QVERIFY(WaitForQueries(*Server, Asked + 1));

    // The window's own timer keeps ticking, and every datagram that comes is logged.
    int Ticks = 0;
    TickGaps Timer;
    Timer.OnTick = [&](qint64) { ++Ticks; };
    Timer.Start();
    const int Datagrams = 2000;
    for (int I = 0; I < Datagrams; ++I) {
        QVERIFY(Peer.SendTo(W.Endpoint().Port(), "d" + QByteArray::number(I) + "\r\n"));
        if (I % 100 == 99) QTest::qWait(1);
    }
    QTRY_COMPARE(W.Log().Count(), 2 + 3 * Datagrams);
    QTRY_VERIFY(Ticks >= 3);
    QCOMPARE(Marks.size(), 1);
    QCOMPARE(W.Log().LineText(3 + 3 * (Datagrams - 1)), QString("d%1").arg(Datagrams - 1));

    // Then the name server says there is no such name, and the entry is marked.
    QVERIFY(Server->Answer(Server->Queries().last(), std::nullopt));
    QTRY_COMPARE(Marks.size(), 2);
    QCOMPARE(Marks[1].State, TSendState::Failed);
    QCOMPARE(Marks[1].Why, QString("Not sent: the name nohost.example was not found"));
    QCOMPARE(W.Endpoint().ErrorText(), QByteArray("NOT ALL"));
}

void tst_NameLookup::clearedLogTakesNoLateMark()
{
    RawUdp Peer;
    TfmIndex W("UTF-8");
    QList<std::pair<qint64, TSendState>> Marks;
    connect(&W.Log(), &TLogModel::MarkChanged, [&](qint64 Line) {
        Marks.append({Line, W.Log().SendMarkOf(Line).State});
    });
    const qsizetype Asked = Server->Queries().size();
    W.edtHost->setText("cleared.test");
    W.edtPort->setText(QString::number(Peer.Port()));
    W.edtMessage->setText("before");
    W.btnPondel->click();
    QVERIFY(WaitForQueries(*Server, Asked + 1));

    // F9 empties the log; its numbers go on, so the next send's header is line 2.
    QTest::keyClick(W.edtMessage, Qt::Key_F9);
    QCOMPARE(W.Log().Count(), 0);
    W.edtHost->setText("127.0.0.1");
    W.edtMessage->setText("after");
    W.btnPondel->click();
    const auto After = ReceiveWhileRunning(Peer);
    QVERIFY(After);
    QCOMPARE(After->Data, QByteArray("after\r\n"));

    // The earlier send still leaves when its name is found, but marks nothing any more.
    QVERIFY(Server->Answer(Server->Queries().last(), QByteArray("127.0.0.1")));
    const auto Before = ReceiveWhileRunning(Peer);
    QVERIFY(Before);
    QCOMPARE(Before->Data, QByteArray("before\r\n"));
    using Mark = std::pair<qint64, TSendState>;
    QCOMPARE(Marks, QList<Mark>({Mark{0, TSendState::Pending}, Mark{2, TSendState::Sent}}));
}

void tst_NameLookup::finishSendsGivesNamesAMoment()
{
    RecordingSender Sender;
    RawUdp Peer;
    const qsizetype Asked = Server->Queries().size();
    Sender.Endpoint.SendTo("late.test", Peer.Port(), "first", 1);
    Sender.Endpoint.SendTo("never.test", Peer.Port(), "never", 2);
    Sender.Endpoint.SendTo("late.test", Peer.Port(), "second", 3);
    QVERIFY(WaitForQueries(*Server, Asked + 2));
    // The two look-ups run side by side: their queries come in either order.
    QList<TestNameServer::Query> Queries = Server->Queries().mid(Asked);
    if (Queries[0].Name != "late.test") std::swap(Queries[0], Queries[1]);
    QCOMPARE(Queries[0].Name, QByteArray("late.test"));
    QCOMPARE(Queries[1].Name, QByteArray("never.test"));

    // The late name is answered while FinishSends holds this thread, as a slow name server would.
    QElapsedTimer Clock;
    Clock.start();
    std::jthread SlowServer([this, Late = Queries[0]] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        Server->Answer(Late, QByteArray("127.0.0.1"));
    });
    Sender.Endpoint.FinishSends();
    const qint64 Took = Clock.elapsed();
    SlowServer.join();

    const auto First = Peer.Receive();
    const auto Second = Peer.Receive();
    QVERIFY(First && Second);
    QCOMPARE(First->Data, QByteArray("first"));
    QCOMPARE(Second->Data, QByteArray("second"));
    QCOMPARE(Sender.Outcomes(3), QList<TSendOutcome>({TSendOutcome::Pending, TSendOutcome::Sent}));
    QCOMPARE(Sender.Outcomes(2), QList<TSendOutcome>({TSendOutcome::Pending, TSendOutcome::NameNotFound}));
    QCOMPARE(Sender.Endpoint.ErrorText(), QByteArray("NOT ALL"));
    // The whole limit went to the name that never came, and no more than that.
    QVERIFY2(Took >= 450 && Took < 3000, qPrintable(QString::number(Took)));

    // Given up: an answer now sends nothing and reports nothing.
    QVERIFY(Server->Answer(Queries[1], QByteArray("127.0.0.1")));
    QVERIFY(!ReceiveWhileRunning(Peer, 200));
    QCOMPARE(Sender.Outcomes(2).size(), 2);
}

void tst_NameLookup::closingDuringLookup_data()
{
    QTest::addColumn<int>("answerAfterMs"); // when the name server answers after the close; -1: never
    QTest::newRow("name found 0.2 s into the close") << 200;
    QTest::newRow("name never found") << -1;
}

void tst_NameLookup::closingDuringLookup()
{
    QFETCH(int, answerAfterMs);
    const bool Answered = answerAfterMs >= 0;
    RawUdp Collector(TPondel::DefaultPort);
    QVERIFY(Collector.IsBound());
    QProcess Program;
    QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
    Environment.insert("QT_QPA_PLATFORM", "offscreen");
    // A look-up that would hold the program for half a minute if the close waited for it.
    Environment.insert("RES_OPTIONS", ResolverOptions);
    Program.setProcessEnvironment(Environment);
    const qsizetype Asked = Server->Queries().size();
    // The message goes to the collector too, so that the order of it and the stop notice shows.
    const QByteArray Host = Answered ? "late.test" : "nohost.example";
    Program.start(QStringLiteral(SCRIPTED_SEND_PATH), {QString::fromLatin1(Host), "19800"});
    QVERIFY(Program.waitForStarted());

    const auto Start = Collector.Receive(10000);
    QVERIFY(Start);
    QCOMPARE(Start->Data, QByteArray("<!>\r\n"));
    QVERIFY(Program.waitForReadyRead(10000) || Program.canReadLine());
    QCOMPARE(Program.readLine().trimmed(), QByteArray("pending " + QByteArray::number(Start->SourcePort)));
    QVERIFY(WaitForQueries(*Server, Asked + 1));

    QElapsedTimer Clock;
    Clock.start();
    ::kill(static_cast<pid_t>(Program.processId()), SIGTERM);
    if (Answered) {
        // The name server's own delay: the program, closing, runs no event loop meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(answerAfterMs));
        QVERIFY(Server->Answer(Server->Queries().last(), QByteArray("127.0.0.1")));
        const auto Message = Collector.Receive(10000);
        QVERIFY(Message);
        QCOMPARE(Message->Data, QByteArray("Hello,World!\r\n"));
    }
    const auto Stop = Collector.Receive(10000);
    QVERIFY(Stop);
    const qint64 Took = Clock.elapsed();
    QVERIFY(Program.waitForFinished(10000));
    // Far below the look-up's half minute; a name that never comes gets the whole half second.
    QVERIFY2(Took < 3000, qPrintable(QString::number(Took)));
    if (!Answered) QVERIFY2(Took >= 450, qPrintable(QString::number(Took)));
    QCOMPARE(Program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(Program.exitCode(), 0);
    QCOMPARE(Stop->SourcePort, Start->SourcePort);
    const QRegularExpression Notice(QString("^\\[scripted_send:%1\\] STOP @ ").arg(Start->SourcePort));
    QVERIFY2(Notice.match(QString::fromLocal8Bit(Stop->Data)).hasMatch(), Stop->Data.constData());
    QVERIFY(!Collector.Receive(200));

    const QByteArray Errors = Program.readAllStandardError();
    const QByteArray GivenUp
        = "kestrune: a message to nohost.example:19800 was not sent: its name was not found in time\n";
    QCOMPARE(Errors.count("was not sent"), Answered ? 0 : 1);
    if (!Answered) QVERIFY2(Errors.contains(GivenUp), Errors.constData());
}

int main(int argc, char *argv[])
{
    // Before Qt or anything else can start a thread.
    InPrivateNetwork = EnterPrivateNameService(ResolverOptions, PrivateWhy);
    QApplication Application(argc, argv);
    tst_NameLookup Test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&Test, argc, argv);
}

#include "tst_NameLookup.moc"
