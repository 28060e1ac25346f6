// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "RawUdp.h"
#include "TickGaps.h"
#include "UPondel.h"

#include <QProcess>
#include <QTest>

// A peer in another process sends as fast as it can; the GUI thread must keep running.
class tst_Flood : public QObject {
    Q_OBJECT
private slots:
    void floodDoesNotFreezeEventLoop();
};

void tst_Flood::floodDoesNotFreezeEventLoop()
{
    TPondel Endpoint(0);
    long long Lines = 0;
    QByteArray LastText;
    Endpoint.SetOnData([&](TPondel &, const TPondelItem &Item) {
        ++Lines;
        LastText = Item.Text;
    });
    Endpoint.Listen(0);
    QVERIFY(Endpoint.Active());

    TickGaps Ticks;

    QProcess Flooder;
    Flooder.start(QStringLiteral(UDP_FLOOD_PATH), {QString::number(Endpoint.Port()), "2"});
    QVERIFY(Flooder.waitForStarted());
    Ticks.Start();
    QVERIFY(QTest::qWaitFor([&] { return Flooder.state() == QProcess::NotRunning; }, 10000));
    Ticks.Stop();
    const qint64 LongestGap = Ticks.LongestMs();
    const long long Sent = Flooder.readAllStandardOutput().trimmed().toLongLong();

    qInfo("flood: %lld sent, %lld delivered, longest gap between 10 ms ticks %lld ms", Sent, Lines, LongestGap);
    QVERIFY(Sent > 0);
    QVERIFY(Lines > 0);
    QVERIFY2(LongestGap < 500, qPrintable(QString("event loop stalled %1 ms").arg(LongestGap)));

    // After the flood, and once what it queued is drained, the endpoint works as before.
    for (long long Before = -1; Before != Lines;) {
        Before = Lines;
        QTest::qWait(300);
    }
    RawUdp Peer;
    QVERIFY(Peer.SendTo(Endpoint.Port(), "after\r\n"));
    QTRY_COMPARE(LastText, QByteArray("after\r\n"));
}

QTEST_GUILESS_MAIN(tst_Flood)
#include "tst_Flood.moc"
