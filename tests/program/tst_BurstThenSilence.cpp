// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "RawUdp.h"
#include "SaveByKeys.h"
#include "ShownProgram.h"
#include "TestDisplay.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

// The program's queue overflows in a burst and then nothing more comes: the log still says how
// many datagrams the system dropped, exactly, after the last one that came.
class tst_BurstThenSilence : public QObject {
    Q_OBJECT
private slots:
    void dropsAreToldWithoutALaterDatagram();
};

void tst_BurstThenSilence::dropsAreToldWithoutALaterDatagram()
{
    const RawUdp Collector(19800);
    QVERIFY2(Collector.IsBound(), "127.0.0.1:19800 is taken by another program; this test needs it");
    TTestDisplay Display;
    QVERIFY2(!Display.Name().isEmpty(), "no X server of the test's own (Xvfb, Debian package xvfb)");
    QTemporaryDir Home;
    QProcess Program;
    QVERIFY(StartShown(Program, Display.Name(), Home.path(), Home.path()));
    const auto Pid = static_cast<pid_t>(Program.processId());
    // A failing QVERIFY or QCOMPARE returns at once, and the guard ends the program on those ways
    // out too. Declared after Program, it runs while that still exists; SIGCONT wakes a program
    // left stopped by a failure during the burst.
    auto Ended = qScopeGuard([&Program, Pid] {
        if (Program.state() == QProcess::NotRunning) return;
        ::kill(Pid, SIGCONT);
        Program.kill();
        Program.waitForFinished();
    });
    // The source port of the program's first datagram is where the burst must go, so Collector is
    // bound before the program starts.
    const auto Start = Collector.Receive(10000);
    QVERIFY(Start);
    QVERIFY(Display.Focus(QStringLiteral("Kestrune [")));

    // Stopped, the program reads nothing: the burst fills its queue and the rest is dropped.
    constexpr int Burst = 40000;
    QCOMPARE(::kill(Pid, SIGSTOP), 0);
    const RawUdp Sender;
    for (int I = 0; I < Burst; ++I) QVERIFY(Sender.SendTo(Start->SourcePort, QByteArray::number(I) + "\r\n"));
    QCOMPARE(::kill(Pid, SIGCONT), 0);
    QTest::qWait(2000);

    const QString Saved = Home.filePath(QStringLiteral("kestrune.log"));
    const QByteArray Failed = SaveByKeysToEnd(Display, Saved);
    QVERIFY2(Failed.isEmpty(), Failed.constData());
    QFile Log(Saved);
    QVERIFY(Log.open(QIODevice::ReadOnly));
    const QRegularExpression Dropped(
        QStringLiteral("^The system dropped (\\d+) datagrams?: the receive queue was full\\.$"));
    qint64 Received = 0, Told = 0, Notices = 0;
    bool NoticeLast = false;
    while (!Log.atEnd()) {
        const QString Line = QString::fromUtf8(Log.readLine().chopped(1));
        if (const QRegularExpressionMatch Match = Dropped.match(Line); Match.hasMatch()) {
            Told += Match.captured(1).toLongLong();
            ++Notices;
            NoticeLast = true;
            continue;
        }
        bool Number = false;
        const qint64 Got = Line.toLongLong(&Number);
        if (!Number) continue;
        // A stopped program frees no room in its queue, so the start of the burst is kept without
        // gaps and Received doubles as the next number due. With 300 kept, the log holds 0 to 299
        // and the notice must say 39700.
        QCOMPARE(Got, Received);
        ++Received;
        // A number after the notice clears the flag, so it ends true only if the notice follows
        // the last datagram.
        NoticeLast = false;
    }
    QVERIFY2(Received < Burst, "nothing was dropped: the queue held the whole burst");
    QCOMPARE(Notices, 1);
    QVERIFY(NoticeLast);
    QCOMPARE(Received + Told, Burst);

    ::kill(Pid, SIGTERM);
    QVERIFY(Program.waitForFinished(10000));
    // QProcess reports a process killed by an unhandled SIGTERM as CrashExit, so NormalExit needs
    // the program to handle the signal and exit by itself.
    QCOMPARE(Program.exitStatus(), QProcess::NormalExit);
}

QTEST_GUILESS_MAIN(tst_BurstThenSilence)
#include "tst_BurstThenSilence.moc"
