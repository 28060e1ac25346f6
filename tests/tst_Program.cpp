/*
 * Starts the built program as a child process and watches it from outside through a UDP socket on
 * port 19800. The order is fixed: the start notice arrives, a datagram goes back to its source
 * port, signals end the program, and one stop notice must follow.
 */
#include "RawUdp.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <csignal>

// The built program as a process: its notices, a datagram sent to it, and how it ends.
class TestProgram : public QObject {
    Q_OBJECT
private slots:
    void endsOnSignalWithOneStopNotice_data();
    void endsOnSignalWithOneStopNotice();
};

void TestProgram::endsOnSignalWithOneStopNotice_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("count");
    QTest::newRow("SIGTERM") << int(SIGTERM) << 1;
    QTest::newRow("SIGINT") << int(SIGINT) << 1;
    QTest::newRow("SIGHUP") << int(SIGHUP) << 1;
    // A second signal during shutdown must neither produce another notice nor spoil the exit.
    QTest::newRow("SIGTERM twice") << int(SIGTERM) << 2;
}

void TestProgram::endsOnSignalWithOneStopNotice()
{
    QFETCH(int, signal);
    QFETCH(int, count);

    // Bound before the program starts, since a start notice sent to a port nobody holds would be
    // lost.
    RawUdp Collector(19800);
    QVERIFY2(Collector.IsBound(), "127.0.0.1:19800 is taken by another program; this test needs it");

    QProcess Program;
    QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
    // Lets the program run where there is no display.
    Environment.insert("QT_QPA_PLATFORM", "offscreen");
    Program.setProcessEnvironment(Environment);
    Program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    Program.start(QStringLiteral(KESTRUNE_PATH), {});
    QVERIFY(Program.waitForStarted());

    const auto Start = Collector.Receive(10000);
    QVERIFY(Start);
    QCOMPARE(Start->Data, QByteArray("<!>\r\n"));
    const std::uint16_t Port = Start->SourcePort;
    QVERIFY(Collector.SendTo(Port, "hello from the test\r\n"));
    QTest::qWait(200);

    for (int I = 0; I < count; ++I) ::kill(static_cast<pid_t>(Program.processId()), signal);
    QVERIFY(Program.waitForFinished(10000));
    // A process killed by the signal's default action would be reported as CrashExit.
    QCOMPARE(Program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(Program.exitCode(), 0);

    const auto Stop = Collector.Receive();
    QVERIFY(Stop);
    QCOMPARE(Stop->SourcePort, Port);
    // The unescaped dots between the time fields match any single character, because the separator
    // depends on the locale.
    const QRegularExpression Notice(QString("^\\[kestrune:%1\\] STOP @ \\d{4}-\\d\\d-\\d\\d \\d\\d.\\d\\d.\\d\\d$").arg(Port));
    QVERIFY2(Notice.match(QString::fromLocal8Bit(Stop->Data)).hasMatch(), Stop->Data.constData());
    QVERIFY(!Collector.Receive(200));
}

QTEST_GUILESS_MAIN(TestProgram)
#include "tst_Program.moc"
