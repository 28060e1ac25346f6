// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogDateText.h"
#include "LogMemo.h"
#include "LogStyle.h"
#include "ShownLog.h"

#include <QAccessible>
#include <QApplication>
#include <QHelpEvent>
#include <QTest>
#include <QToolTip>

#include <ctime>
#include <memory>

// Times shown on demand: a column of them before the entries' first rows, a row with the date
// where the day changes, and the full time with the datagram's facts in a header's tooltip and
// accessible description. The tests run in UTC, so that midnight is where they put it.
class tst_LogTimes : public QObject {
    Q_OBJECT
private slots:
    void timesAndDatesShownOnDemand();
    void lastRowStaysWholeWithDateRows();
    void headerTellsItsDetails();

private:
    std::unique_ptr<TShownLog> ShownLog();
    static void Settle(TLogMemo &Log) { Log.viewport()->repaint(); }
    // The top of a line's first character and its left edge, in the viewport.
    static QRect FirstCharacter(const TShownLog &Log, qint64 Line)
    {
        return Log.View.CharacterRect(TLogPosition{Line, 0});
    }
};

namespace {

constexpr TLogTime Second = 1000000;
// 2026-12-24T23:59:58.250001Z, two seconds before a midnight in UTC.
constexpr TLogTime BeforeMidnight = 1798156798LL * Second + 250001;

} // namespace

std::unique_ptr<TShownLog> tst_LogTimes::ShownLog()
{
    auto Log = std::make_unique<TShownLog>();
    Log->View.show();
    if (!QTest::qWaitForWindowExposed(&Log->View)) return nullptr;
    return Log;
}

void tst_LogTimes::timesAndDatesShownOnDemand()
{
    auto Log = ShownLog();
    QVERIFY(Log);
    TLogModel &Model = Log->Model;
    Model.AddReceivedEntry("10.0.0.1", "7", "late", TLogFacts{BeforeMidnight, 4, 1, 1});
    Model.AddReceivedEntry("10.0.0.1", "7", "later", TLogFacts{BeforeMidnight + Second, 5, 1, 1});
    Model.AddReceivedEntry("10.0.0.1", "7", "next day", TLogFacts{BeforeMidnight + 3 * Second, 8, 1, 1});
    Model.AddNotice("a notice", BeforeMidnight + 4 * Second);
    Settle(Log->View);
    // Off at start: the entries stand where they always have, and nothing else is drawn.
    QVERIFY(!Log->View.ShowsTimes());
    const QRect Plain = FirstCharacter(*Log, 0);
    QCOMPARE(FirstCharacter(*Log, 1).left(), Plain.left());
    QCOMPARE(FirstCharacter(*Log, 2).top(), FirstCharacter(*Log, 1).bottom() + 1);

    Log->View.SetShowTimes(true);
    Settle(Log->View);
    // Every line stands right of the column; the first entry of each day has a row above it.
    const int Column = Log->View.fontMetrics().horizontalAdvance(LogTimeText(BeforeMidnight));
    const int RowHeight = Log->View.fontMetrics().height();
    QVERIFY(FirstCharacter(*Log, 0).left() >= Plain.left() + Column);
    QCOMPARE(FirstCharacter(*Log, 1).left(), FirstCharacter(*Log, 0).left());
    QVERIFY(FirstCharacter(*Log, 0).top() >= Plain.top() + RowHeight);
    auto GapAbove = [&](qint64 Line) {
        return FirstCharacter(*Log, Line).top() - FirstCharacter(*Log, Line - 1).bottom() - 1;
    };
    QCOMPARE(GapAbove(2), 0);          // the same day
    QVERIFY(GapAbove(4) >= RowHeight); // the next day
    QCOMPARE(GapAbove(6), 0);          // the notice, on that day still
    // The date row and the time are drawn: the notice's colour in the date row, and ink in
    // the time column beside each header and notice, none beside the text lines.
    const QImage Image = Log->View.viewport()->grab().toImage();
    const TLogStyle Style = TLogStyle::From(Log->View.palette());
    // Boxes in the viewport's coordinates, looked at in the image's pixels, at any scale.
    auto InkIn = [&](QRect Box, const QColor &Ink) {
        const qreal Scale = Image.devicePixelRatio();
        const QRect Pixels(QPoint(int(Box.left() * Scale), int(Box.top() * Scale)),
            QPoint(int((Box.right() + 1) * Scale) - 1, int((Box.bottom() + 1) * Scale) - 1));
        for (int Y = Pixels.top(); Y <= Pixels.bottom(); ++Y)
            for (int X = Pixels.left(); X <= Pixels.right(); ++X)
                if (Image.pixelColor(X, Y) == Ink) return true;
        return false;
    };
    const QRect DateRow(Plain.left(), FirstCharacter(*Log, 4).top() - RowHeight, 200, RowHeight);
    QVERIFY(InkIn(DateRow, Style.Notice));
    auto TimeColumnBeside = [&](qint64 Line) {
        const QRect First = FirstCharacter(*Log, Line);
        return QRect(Plain.left(), First.top(), First.left() - Plain.left() - 1, First.height());
    };
    QVERIFY(InkIn(TimeColumnBeside(0), Style.Text));
    QVERIFY(InkIn(TimeColumnBeside(6), Style.Text));
    QVERIFY(!InkIn(TimeColumnBeside(1), Style.Text));

    Log->View.SetShowTimes(false);
    Settle(Log->View);
    QCOMPARE(FirstCharacter(*Log, 0), Plain);
    QCOMPARE(GapAbove(4), 0);
}

void tst_LogTimes::lastRowStaysWholeWithDateRows()
{
    auto Log = ShownLog();
    QVERIFY(Log);
    // One entry a day: every header has a date row, and the newest must still be seen whole.
    for (int Day = 0; Day < 40; ++Day)
        Log->Model.AddReceivedEntry("10.0.0.1", "7", QByteArray("day ") + QByteArray::number(Day),
            TLogFacts{BeforeMidnight + Day * 86400 * Second, 6, 1, 1});
    Log->View.SetShowTimes(true);
    Settle(Log->View);
    const qint64 Last = Log->Model.EndLine() - 2;
    QVERIFY(!FirstCharacter(*Log, Last).isEmpty());
    QVERIFY(FirstCharacter(*Log, Last + 1).bottom() < Log->View.viewport()->height());
    // Paging up and back down comes back to the same place.
    Log->View.setFocus();
    const QRect Bottom = FirstCharacter(*Log, Last);
    QTest::keyClick(&Log->View, Qt::Key_PageUp);
    QTest::keyClick(&Log->View, Qt::Key_PageUp);
    QTest::keyClick(&Log->View, Qt::Key_End, Qt::ControlModifier);
    Settle(Log->View);
    QCOMPARE(FirstCharacter(*Log, Last), Bottom);
}

void tst_LogTimes::headerTellsItsDetails()
{
    auto Log = ShownLog();
    QVERIFY(Log);
    TLogModel &Model = Log->Model;
    Model.AddReceivedEntry("10.0.0.1", "7", "one\r\n", TLogFacts{BeforeMidnight, 1234, 2, 3});
    const qint64 Sent = Model.AddSentEntry("10.0.0.2", "8", "hi", BeforeMidnight + 5);
    TSendMark Failed{TSendState::Failed, "Not sent: no host given"};
    Failed.Time = BeforeMidnight + 17;
    Model.SetSendMark(Sent, Failed);
    Settle(Log->View);
    struct TCase {
        qint64 Line;
        QStringList Told;
    };
    const TCase Cases[] = {
        {0, {"2026-12-24 23:59:58.250001", "1234 bytes", "line 2 of 3"}},
        {Sent, {"2026-12-24 23:59:58.250006", "Not sent: no host given at 23:59:58.250018"}},
    };
    QAccessibleInterface *Reader = QAccessible::queryAccessibleInterface(&Log->View);
    for (const TCase &Case : Cases) {
        const QPoint At = FirstCharacter(*Log, Case.Line).center();
        QHelpEvent Help(QEvent::ToolTip, At, Log->View.viewport()->mapToGlobal(At));
        QApplication::sendEvent(Log->View.viewport(), &Help);
        QTRY_VERIFY(QToolTip::isVisible());
        Log->Window.Select(TLogPosition{Case.Line, 0}, TLogPosition{Case.Line, 0});
        const QString Description = Reader->text(QAccessible::Description);
        for (const QString &Part : Case.Told) {
            QVERIFY2(QToolTip::text().contains(Part), qPrintable(QToolTip::text()));
            QVERIFY2(Description.contains(Part), qPrintable(Description));
        }
        QToolTip::hideText();
    }
}

int main(int argc, char **argv)
{
    qputenv("TZ", "UTC");
    tzset();
    QApplication Application(argc, argv);
    tst_LogTimes Test;
    return QTest::qExec(&Test, argc, argv);
}
#include "tst_LogTimes.moc"
