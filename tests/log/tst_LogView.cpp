// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogView.h"

#include <QTest>

// Which rows are shown, with no widget: line N takes N % 4 + 1 rows.
class tst_LogView : public QObject {
    Q_OBJECT
private slots:
    void scrollsByRowsAcrossLines_data();
    void scrollsByRowsAcrossLines();
    void followsOnlyAtBottom();
    void droppedTopLineMovesToFirst();
};

namespace {

// The remainder makes neighbouring lines differ in height, from 1 to 4 rows, so a scroll that
// counted lines in place of rows would end at the wrong place.
int RowsOf(qint64 Line)
{
    return static_cast<int>(Line % 4) + 1;
}

} // namespace

void tst_LogView::scrollsByRowsAcrossLines_data()
{
    QTest::addColumn<qint64>("fromLine");
    QTest::addColumn<int>("fromRow");
    QTest::addColumn<qint64>("rows");
    QTest::addColumn<qint64>("toLine");
    QTest::addColumn<int>("toRow");
    QTest::addColumn<bool>("following");
    QTest::newRow("within a line") << qint64(3) << 0 << qint64(2) << qint64(3) << 2 << false;
    QTest::newRow("into the next line") << qint64(3) << 3 << qint64(1) << qint64(4) << 0 << false;
    QTest::newRow("up into the last row above") << qint64(4) << 0 << qint64(-1) << qint64(3) << 3 << false;
    QTest::newRow("up past the first row") << qint64(1) << 1 << qint64(-100) << qint64(0) << 0 << false;
    // The scroll stops at the bottom place passed to Scroll, (90, 1), and getting there turns
    // following on.
    QTest::newRow("down to the bottom follows") << qint64(2) << 0 << qint64(1000) << qint64(90) << 1 << true;
}

void tst_LogView::scrollsByRowsAcrossLines()
{
    QFETCH(qint64, fromLine);
    QFETCH(int, fromRow);
    QFETCH(qint64, rows);
    QFETCH(qint64, toLine);
    QFETCH(int, toRow);
    QFETCH(bool, following);
    TLogView View;
    View.SetBounds(0, 100);
    // Holding comes first, so that following can only be true afterwards if the scroll reached the
    // bottom.
    View.HoldAt(TLogPlace{fromLine, fromRow});
    View.Scroll(rows, TLogPlace{90, 1}, RowsOf);
    QCOMPARE(View.Top(), (TLogPlace{toLine, toRow}));
    QCOMPARE(View.Following(), following);
}

void tst_LogView::followsOnlyAtBottom()
{
    TLogView View;
    View.SetBounds(0, 10);
    View.EntryAdded();
    QVERIFY(View.Following());
    QCOMPARE(View.Unseen(), 0);

    View.HoldAt(TLogPlace{2, 0});
    // While the view is held, entries are counted and the top stays put; Follow then resets the
    // count.
    for (int I = 0; I < 5; ++I) View.EntryAdded();
    QCOMPARE(View.Unseen(), 5);
    QCOMPARE(View.Top(), (TLogPlace{2, 0}));
    View.Follow();
    QVERIFY(View.Following());
    QCOMPARE(View.Unseen(), 0);
}

void tst_LogView::droppedTopLineMovesToFirst()
{
    TLogView View;
    View.SetBounds(0, 100);
    View.HoldAt(TLogPlace{5, 2});
    View.SetBounds(50, 150);
    QCOMPARE(View.Top(), (TLogPlace{50, 0}));
    View.SetBounds(50, 150);
    View.HoldAt(TLogPlace{60, 1});
    View.SetBounds(55, 150);
    QCOMPARE(View.Top(), (TLogPlace{60, 1}));
}

// The view is driven by direct calls, so no application object is needed.
QTEST_APPLESS_MAIN(tst_LogView)
#include "tst_LogView.moc"
