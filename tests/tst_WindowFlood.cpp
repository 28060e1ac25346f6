#include "LogMemo.h"
#include "ProcessMemory.h"
#include "RawUdp.h"
#include "TickGaps.h"
#include "UMain.h"

#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>

// The whole window under a flood from another process: it keeps painting and answering keys,
// its memory follows what the log holds, and afterwards it works as before.
class TestWindowFlood : public QObject {
    Q_OBJECT
private slots:
    void windowSurvivesFlood();
};

void TestWindowFlood::windowSurvivesFlood()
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
        explicit PaintCounter(int &C) : Count(C) {}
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
    for (qsizetype Before = -1; Before != Window.Memo1->LineCount();) {
        Before = Window.Memo1->LineCount();
        QTest::qWait(300);
    }
    Ticks.Stop();
    const qint64 LongestGap = Ticks.LongestMs();

    const qsizetype Lines = Window.Memo1->LineCount();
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
    QCOMPARE(Window.Memo1->LineCount(), 0);
    RawUdp Peer;
    QVERIFY(Peer.SendTo(Window.Endpoint().Port(), "after\r\n"));
    QTRY_COMPARE(Window.Memo1->Text(), QString("FROM: 127.0.0.1:%1\nafter\n\n").arg(Peer.Port()));
    Window.edtPort->setText(QString::number(Peer.Port()));
    Window.edtMessage->setText("reply");
    Window.btnPondel->click();
    const auto Reply = Peer.Receive();
    QVERIFY(Reply);
    QCOMPARE(Reply->Data, QByteArray("reply\r\n"));
}

QTEST_MAIN(TestWindowFlood)
#include "tst_WindowFlood.moc"
