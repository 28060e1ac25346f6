// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogMemo.h"
#include "LogTexts.h"
#include "ProcessMemory.h"
#include "RawUdp.h"
#include "TickGaps.h"
#include "UMain.h"

#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

// The whole window under a flood from another process: it keeps painting and answering keys,
// its memory follows what the log holds, and afterwards it works as before.
class tst_WindowFlood : public QObject {
    Q_OBJECT
private slots:
    void windowSurvivesFlood();
    void noticeCountsWhatTheSystemDropped();
};

void tst_WindowFlood::windowSurvivesFlood()
{
    RawUdp Collector(TPondel::DefaultPort);
    QVERIFY2(Collector.IsBound(), "127.0.0.1:19800 is taken by another program; this test needs it");
    TfmIndex Window("UTF-8");
    Window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&Window));
    QTest::qWait(50);

    int Paints = 0;
    struct PaintCounter : QObject {
        int &Count;
        explicit PaintCounter(int &C)
            : Count(C)
        {
        }
        bool eventFilter(QObject *, QEvent *Event) override
        {
            if (Event->type() == QEvent::Paint) ++Count;
            return false;
        }
    } Counter(Paints);
    Window.Memo1->viewport()->installEventFilter(&Counter);

    const long long MemoryBefore = ResidentBytes();
    int KeysAnswered = 0;
    TickGaps Ticks;
    Ticks.OnTick = [&](qint64 Now) {
        // A key now and then, as a user would press it while the flood runs.
        if ((Now / 100) % 2 == 0) {
            QTest::keyClick(Window.edtMessage, Qt::Key_F1);
            KeysAnswered += Window.edtMessage->text() == "<!>";
            Window.edtMessage->clear();
        }
    };

    QProcess Flooder;
    Flooder.start(QStringLiteral(UDP_FLOOD_PATH), {QString::number(Window.Endpoint().Port()), "2"});
    QVERIFY(Flooder.waitForStarted());
    Ticks.Start();
    QVERIFY(QTest::qWaitFor([&] { return Flooder.state() == QProcess::NotRunning; }, 15000));
    // What the flood queued is drained before the figures are read.
    for (qsizetype Before = -1; Before != Window.Log().Count();) {
        Before = Window.Log().Count();
        QTest::qWait(300);
    }
    Ticks.Stop();
    const qint64 LongestGap = Ticks.LongestMs();

    const qsizetype Lines = Window.Log().Count();
    const long long Growth = ResidentBytes() - MemoryBefore;
    qInfo("window flood: %lld lines logged, %d paints, longest gap %lld ms, memory growth %lld bytes (%.1f per line)",
        static_cast<long long>(Lines), Paints, LongestGap, Growth, double(Growth) / std::max<qsizetype>(Lines, 1));
    QVERIFY(Lines > 0);
    QVERIFY(Paints > 10);
    QVERIFY(KeysAnswered > 0);
    QVERIFY2(LongestGap < 500, qPrintable(QString("event loop stalled %1 ms").arg(LongestGap)));
    // 64-byte datagrams: three lines of 84 bytes in all, plus the index; the rest is slack.
    // Under Valgrind or AddressSanitizer the resident size holds their shadow memory and
    // quarantine too, so it says nothing about the log there.
#ifndef __SANITIZE_ADDRESS__
    if (!qEnvironmentVariable("LD_PRELOAD").contains("vgpreload"))
        QVERIFY2(Growth < Lines * (28 + 64) + 32 * 1024 * 1024, qPrintable(QString("grew %1 bytes").arg(Growth)));
#endif

    // After the flood the tool works as before.
    QTest::keyClick(Window.Memo1, Qt::Key_F9);
    QCOMPARE(Window.Log().Count(), 0);
    RawUdp Peer;
    QVERIFY(Peer.SendTo(Window.Endpoint().Port(), "after\r\n"));
    // When the flood's last datagrams were dropped, the first one after it says so first.
    const QRegularExpression AfterFlood(
        QString("^(The system dropped \\d+ datagrams?: the receive queue was full\\.\n)?"
                "FROM: 127\\.0\\.0\\.1:%1\nafter\n\n$")
            .arg(Peer.Port()));
    QTRY_VERIFY2(AfterFlood.match(AllText(Window.Log())).hasMatch(), qPrintable(AllText(Window.Log())));
    Window.edtPort->setText(QString::number(Peer.Port()));
    Window.edtMessage->setText("reply");
    Window.btnPondel->click();
    const auto Reply = Peer.Receive();
    QVERIFY(Reply);
    QCOMPARE(Reply->Data, QByteArray("reply\r\n"));
}

void tst_WindowFlood::noticeCountsWhatTheSystemDropped()
{
    // A receive queue too small for the burst that comes while the window is busy.
    TfmIndex Window("UTF-8", nullptr, 1);
    Window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&Window));
    Window.Log().Clear();

    RawUdp Peer;
    int Sent = 0;
    const QString Header = QString("FROM: 127.0.0.1:%1").arg(Peer.Port());
    auto LastLogged = [&] {
        const qsizetype Lines = Window.Log().Count();
        return Lines >= 2 && Window.Log().LineText(Lines - 2) == "d" + QString::number(Sent - 1);
    };
    // Bursts that the window takes no part of while they are sent; each begins on an empty
    // queue, so its first datagram is logged, with the hole that the burst before it left.
    for (int Burst = 0; Burst < 5; ++Burst) {
        const int First = Sent;
        for (int I = 0; I < 100; ++I, ++Sent)
            QVERIFY(Peer.SendTo(Window.Endpoint().Port(), "d" + QByteArray::number(Sent) + "\r\n"));
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (qsizetype Line = Window.Log().Count() - 1; Line >= 0; --Line)
                    if (Window.Log().LineText(Line) == "d" + QString::number(First)) return true;
                return false;
            },
            5000));
    }
    // Then one at a time until one is logged: it carries the count of the last hole.
    for (int Try = 0; Try < 50 && !LastLogged(); ++Try) {
        QVERIFY(Peer.SendTo(Window.Endpoint().Port(), "d" + QByteArray::number(Sent++) + "\r\n"));
        if (QTest::qWaitFor(LastLogged, 200)) break;
    }
    QVERIFY(LastLogged());

    // Every hole is told just before the first datagram behind it, with its size.
    const QRegularExpression Notice("^The system dropped (\\d+) datagrams?: the receive queue was full\\.$");
    long long Logged = 0, Told = 0, Hole = 0;
    int Expected = 0;
    for (qsizetype Line = 0; Line < Window.Log().Count(); ++Line) {
        const QString Text = Window.Log().LineText(Line);
        const QRegularExpressionMatch Match = Notice.match(Text);
        if (Match.hasMatch()) {
            Hole += Match.captured(1).toLongLong();
            Told += Match.captured(1).toLongLong();
            continue;
        }
        if (Text != Header) continue;
        const int Number = Window.Log().LineText(Line + 1).mid(1).toInt();
        QCOMPARE(static_cast<long long>(Number), Expected + Hole);
        Expected = Number + 1;
        Hole = 0;
        ++Logged;
    }
    qInfo("drop notice: %d sent, %lld logged, %lld told as dropped", Sent, Logged, Told);
    QVERIFY(Told > 0);
    QCOMPARE(Told, Sent - Logged);
}

QTEST_MAIN(tst_WindowFlood)
#include "tst_WindowFlood.moc"
