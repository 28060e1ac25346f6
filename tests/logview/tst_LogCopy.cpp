// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "EntriesAcrossMidnight.h"
#include "ShownLog.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QTest>
#include <QTimer>

// Ctrl+C copies the selection as the log shows it: with each entry's time and the dates when
// times are shown, and with the sends' marks; Copy as Received gives the characters alone.
class tst_LogCopy : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { EntriesAcrossMidnight::UseUtcAndEnglishDates(); }
    void copiesAsShown_data();
    void copiesAsShown();
};

void tst_LogCopy::copiesAsShown_data()
{
    QTest::addColumn<bool>("times");
    QTest::addColumn<bool>("asReceived");
    QTest::addColumn<TLogPosition>("from");
    QTest::addColumn<TLogPosition>("to");
    QTest::addColumn<QString>("copied");
    // Lines: 0 FROM header, 1-2 its text, 3 the failed send's header, 4 its text, 5 the pending
    // one's, 6 its text, 7-8 the notice, 9 the sent one's header, 10 its text.
    const TLogPosition Start{0, 0}, End{10, 4};
    QTest::newRow("all, times shown") << true << false << Start << End << EntriesAcrossMidnight::Shown(true).chopped(1);
    QTest::newRow("all, times hidden") << false << false << Start << End
                                       << EntriesAcrossMidnight::Shown(false).chopped(1);
    QTest::newRow("as received: no time, no mark")
        << true << true << Start << End
        << QStringLiteral("FROM: 127.0.0.1:40000\nabc\n\nTO: nowhere.invalid:5\nx\nTO: 127.0.0.1:abc\nhello\n"
                          "The system dropped 1 datagram.\nsecond line\nTO: 127.0.0.1:abc\nsent");
    // The time goes with a line's start, the mark with its end.
    QTest::newRow("from inside a header to its end")
        << true << false << TLogPosition{3, 4} << TLogPosition{4, 0}
        << QStringLiteral("nowhere.invalid:5 \u2717 not sent: the name nowhere.invalid was not found\n");
    QTest::newRow("from a header's start to inside it")
        << true << false << TLogPosition{5, 0} << TLogPosition{5, 6}
        << QStringLiteral("Friday, December 25, 2026\n00:00:00.250 TO: 12");
}

void tst_LogCopy::copiesAsShown()
{
    QFETCH(bool, times);
    QFETCH(bool, asReceived);
    QFETCH(TLogPosition, from);
    QFETCH(TLogPosition, to);
    QFETCH(QString, copied);
    TShownLog Log;
    Log.View.show();
    QVERIFY(QTest::qWaitForWindowActive(&Log.View));
    EntriesAcrossMidnight::Fill(Log.Model);
    Log.View.SetShowTimes(times);
    Log.Window.Select(from, to);
    Log.View.setFocus();
    QTRY_VERIFY(Log.View.hasFocus());
    QClipboard *Clipboard = QGuiApplication::clipboard();
    Clipboard->clear();
    if (asReceived) {
        QTimer::singleShot(50, [] {
            if (QWidget *Menu = QApplication::activePopupWidget()) QTest::keyClick(Menu, Qt::Key_R);
        });
        QContextMenuEvent Menu(QContextMenuEvent::Mouse, QPoint(5, 5), Log.View.viewport()->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(Log.View.viewport(), &Menu);
    } else {
        QTest::keyClick(&Log.View, Qt::Key_C, Qt::ControlModifier);
    }
    QTRY_COMPARE(Clipboard->text(), copied);
}

QTEST_MAIN(tst_LogCopy)
#include "tst_LogCopy.moc"
