// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogTexts.h"
#include "LogWindow.h"

#include <QSignalSpy>
#include <QTest>

// A window onto a log, with no widget: which rows it shows (line N takes N % 4 + 1 rows),
// whether it follows, what came below it, and what is selected.
class tst_LogWindow : public QObject {
    Q_OBJECT
private slots:
    void scrollsByRowsAcrossLines_data();
    void scrollsByRowsAcrossLines();
    void followsOnlyAtBottom();
    void droppedTopLineMovesToFirst();
    void selectsByUnits_data();
    void selectsByUnits();
    void selectionIsOneOrderedRange();
    void selectionMadeOnlyWhenDone();
    void clearingStartsAfresh();
};

namespace {

// Stands in for wrapping: Scroll asks it for the height of a line, so the expected places follow
// from arithmetic and not from a font or a width.
int RowsOf(qint64 Line)
{
    return static_cast<int>(Line % 4) + 1;
}

// A log of Count lines, "line 0" to "line Count - 1", and a window onto it.
struct TWindowed {
    // Must stay declared before Window: members are initialised in the order of declaration, and
    // Window is bound to what this model creates.
    TLogModel Model;
    TLogWindow &Window;
    explicit TWindowed(int Count = 0, TLogStoreBudget Budget = {})
        : Model("UTF-8", std::move(Budget))
        , Window(*Model.CreateWindow())
    {
        // The window exists before the first line is added, so it goes through the same additions
        // as a window that is open while the log grows.
        for (int I = 0; I < Count; ++I) Model.AddEntry(QStringLiteral("line %1").arg(I));
    }
};

// A budget that keeps little in memory and has no file: the oldest lines are soon given up.
TLogStoreBudget SmallMemoryBudget()
{
    // Blocks of 4096 bytes under a limit of 65536 bytes let a test reach the point where lines are
    // dropped with a short loop of entries.
    TLogStoreBudget Budget;
    Budget.MemoryOnly = true;
    Budget.BlockBytes = 4 << 10;
    Budget.LimitBytes = 64 << 10;
    return Budget;
}

} // namespace

void tst_LogWindow::scrollsByRowsAcrossLines_data()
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
    QTest::newRow("down to the bottom follows") << qint64(2) << 0 << qint64(1000) << qint64(90) << 1 << true;
}

void tst_LogWindow::scrollsByRowsAcrossLines()
{
    QFETCH(qint64, fromLine);
    QFETCH(int, fromRow);
    QFETCH(qint64, rows);
    QFETCH(qint64, toLine);
    QFETCH(int, toRow);
    QFETCH(bool, following);
    TWindowed Log(100);
    Log.Window.HoldAt(TLogPlace{fromLine, fromRow});
    Log.Window.Scroll(rows, TLogPlace{90, 1}, RowsOf);
    QCOMPARE(Log.Window.Top(), (TLogPlace{toLine, toRow}));
    QCOMPARE(Log.Window.Following(), following);
}

void tst_LogWindow::followsOnlyAtBottom()
{
    TWindowed Log(10);
    QSignalSpy Output(&Log.Window, &TLogWindow::OutputChanged);
    // Asks for one OutputChanged. The signal comes with the next entry and is then silent until
    // WantOutput is called again.
    Log.Window.WantOutput();
    Log.Model.AddEntry("one more");
    QVERIFY(Log.Window.Following());
    QCOMPARE(Log.Window.Unseen(), 0);
    QCOMPARE(Output.count(), 1);
    QCOMPARE(Output.front(), QVariantList{qint64(10)});
    // Not again until the drawing asks for more.
    Log.Model.AddEntry("and another");
    QCOMPARE(Output.count(), 1);
    Log.Window.WantOutput();
    Log.Model.AddEntry("and one more");
    QCOMPARE(Output.count(), 2);
    QCOMPARE(Output.back(), QVariantList{qint64(12)});

    // Held, each entry counts once however many lines it takes.
    Log.Window.HoldAt(TLogPlace{2, 0});
    // Four single-line entries and one received entry whose text has line breaks make 5 unseen,
    // though they add more than 5 lines.
    for (int I = 0; I < 4; ++I) Log.Model.AddEntry("more");
    Log.Model.AddReceivedEntry("10.0.0.1", "4000", "a\r\nb\r\n");
    QCOMPARE(Log.Window.Unseen(), 5);
    QCOMPARE(Log.Window.Top(), (TLogPlace{2, 0}));
    Log.Window.Follow();
    QVERIFY(Log.Window.Following());
    QCOMPARE(Log.Window.Unseen(), 0);
}

void tst_LogWindow::droppedTopLineMovesToFirst()
{
    TWindowed Log(0, SmallMemoryBudget());
    // The log is still empty here; the place is set ahead of the lines that the loop below adds.
    Log.Window.HoldAt(TLogPlace{5, 2});
    Log.Window.Select(TLogPosition{3, 1}, TLogPosition{6, 2});
    while (Log.Model.FirstLine() == 0) Log.Model.AddEntry("filler to make the store give up old lines");
    const qint64 First = Log.Model.FirstLine();
    QCOMPARE(Log.Window.Top(), (TLogPlace{First, 0}));
    QCOMPARE(Log.Window.Selection().From, (TLogPosition{First, 0}));

    // A top that still stands stays where it is.
    const TLogPlace Held{Log.Model.EndLine() - 1, 1};
    // EndLine is one past the last line, so this holds the newest line, which is still in the log
    // when the next oldest lines go.
    Log.Window.HoldAt(Held);
    while (Log.Model.FirstLine() == First) Log.Model.AddEntry("more filler");
    QCOMPARE(Log.Window.Top(), Held);
}

void tst_LogWindow::selectsByUnits_data()
{
    // The unit travels through the table as an int and is cast back in the test, so the enum needs
    // no registration as a meta type.
    QTest::addColumn<int>("unit");
    QTest::addColumn<qsizetype>("pressAt");
    QTest::addColumn<qint64>("dragLine");
    QTest::addColumn<qsizetype>("dragAt");
    QTest::addColumn<QString>("selected");
    using TUnit = TLogWindow::TUnit;
    // Line 1 is "alpha beta gamma", line 2 "delta epsilon".
    QTest::newRow("characters") << int(TUnit::Character) << qsizetype(2) << qint64(1) << qsizetype(8)
                                << QString("pha be");
    // Press and release are both at 7, inside "beta", which covers 6 to 9. The word unit widens
    // this to the whole word with no drag at all.
    QTest::newRow("a word") << int(TUnit::Word) << qsizetype(7) << qint64(1) << qsizetype(7) << QString("beta");
    QTest::newRow("words, dragged on") << int(TUnit::Word) << qsizetype(7) << qint64(2) << qsizetype(2)
                                       << QString("beta gamma\ndelta");
    // Dragging back past the pressed word keeps that word selected: the range runs from the start
    // of "alpha" to the end of "beta".
    QTest::newRow("words, dragged back") << int(TUnit::Word) << qsizetype(7) << qint64(1) << qsizetype(1)
                                         << QString("alpha beta");
    QTest::newRow("lines") << int(TUnit::Line) << qsizetype(3) << qint64(2) << qsizetype(0)
                           << QString("alpha beta gamma\ndelta epsilon");
    QTest::newRow("lines, dragged back") << int(TUnit::Line) << qsizetype(3) << qint64(0) << qsizetype(2)
                                         << QString("zero\nalpha beta gamma");
}

void tst_LogWindow::selectsByUnits()
{
    QFETCH(int, unit);
    QFETCH(qsizetype, pressAt);
    QFETCH(qint64, dragLine);
    QFETCH(qsizetype, dragAt);
    QFETCH(QString, selected);
    TWindowed Log;
    for (const char *Line : {"zero", "alpha beta gamma", "delta epsilon"}) Log.Model.AddEntry(Line);
    // The last argument is false for a plain press, which sets a new anchor; true keeps the anchor
    // and extends from it, as in the second press below.
    Log.Window.StartSelection(TLogPosition{1, pressAt}, static_cast<TLogWindow::TUnit>(unit), false);
    Log.Window.DragSelection(TLogPosition{dragLine, dragAt});
    Log.Window.EndSelection();
    QCOMPARE(SelectedText(Log.Window), selected);

    // Shift+click grows the selection from its anchor, by characters.
    const TLogPosition Anchor = Log.Window.Anchor();
    Log.Window.StartSelection(TLogPosition{2, 13}, TLogWindow::TUnit::Character, true);
    QCOMPARE(Log.Window.Anchor(), Anchor);
    // "delta epsilon" has 13 characters, so (2, 13) is the end of the log. No anchor can lie after
    // it, and it must be the later end of the range.
    QCOMPARE(Log.Window.Selection().To, (TLogPosition{2, 13}));
}

void tst_LogWindow::selectionIsOneOrderedRange()
{
    TWindowed Log(5);
    QVERIFY(Log.Window.Selection().Empty());
    // Made backwards, a selection is the same range as made forwards.
    Log.Window.Select(TLogPosition{3, 2}, TLogPosition{1, 4});
    QCOMPARE(Log.Window.Selection().From, (TLogPosition{1, 4}));
    QCOMPARE(Log.Window.Selection().To, (TLogPosition{3, 2}));
    // The range is put in order, but the caret stays where the selection was ended, here at its
    // earlier end.
    QCOMPARE(Log.Window.Caret(), (TLogPosition{1, 4}));
    QCOMPARE(SelectedText(Log.Window), QString(" 1\nline 2\nli"));

    Log.Window.SelectAll();
    QCOMPARE(Log.Window.Selection().From, (TLogPosition{0, 0}));
    QCOMPARE(Log.Window.Selection().To, (TLogPosition{4, 6}));

    Log.Window.MoveCaret(TLogPosition{2, 3}, false);
    QVERIFY(!Log.Window.HasSelection());
    QVERIFY(Log.Window.Selection().Empty());
    Log.Window.MoveCaret(TLogPosition{2, 5}, true);
    QCOMPARE(SelectedText(Log.Window), QString("e "));
}

void tst_LogWindow::selectionMadeOnlyWhenDone()
{
    TWindowed Log(3);
    QSignalSpy Made(&Log.Window, &TLogWindow::SelectionMade);
    QSignalSpy Changed(&Log.Window, &TLogWindow::SelectionChanged);
    QSignalSpy Moved(&Log.Window, &TLogWindow::CaretMoved);
    Log.Window.StartSelection(TLogPosition{0, 1}, TLogWindow::TUnit::Character, false);
    Log.Window.DragSelection(TLogPosition{1, 1});
    Log.Window.DragSelection(TLogPosition{1, 3});
    QCOMPARE(Made.count(), 0);
    // The press and the two drags each report a change, while SelectionMade waits for
    // EndSelection.
    QCOMPARE(Changed.count(), 3);
    Log.Window.EndSelection();
    QCOMPARE(Made.count(), 1);
    // A click that selects nothing makes no selection; a double click makes one at once.
    Log.Window.StartSelection(TLogPosition{2, 1}, TLogWindow::TUnit::Character, false);
    Log.Window.EndSelection();
    QCOMPARE(Made.count(), 1);
    // A press by word selects "line" or the like right away, so SelectionMade comes without
    // EndSelection.
    Log.Window.StartSelection(TLogPosition{2, 1}, TLogWindow::TUnit::Word, false);
    QCOMPARE(Made.count(), 2);
    Log.Window.MoveCaret(TLogPosition{1, 0}, false);
    QCOMPARE(Made.count(), 2);
    // Only the MoveCaret call counts here; the presses and drags before it moved the selection
    // without a CaretMoved.
    QCOMPARE(Moved.count(), 1);
    // Extending by caret from (1, 0) to (1, 2) makes a finished selection in one step, with no
    // EndSelection to wait for.
    Log.Window.MoveCaret(TLogPosition{1, 2}, true);
    QCOMPARE(Made.count(), 3);
}

void tst_LogWindow::clearingStartsAfresh()
{
    TWindowed Log(20);
    // Held, with an unseen entry and a selection, the window has something to lose in each of the
    // states checked after Clear.
    Log.Window.HoldAt(TLogPlace{4, 0});
    Log.Model.AddEntry("unseen");
    Log.Window.Select(TLogPosition{2, 0}, TLogPosition{5, 1});
    QSignalSpy Cleared(&Log.Window, &TLogWindow::Cleared);
    Log.Model.Clear();
    QCOMPARE(Cleared.count(), 1);
    QVERIFY(Log.Window.Following());
    QCOMPARE(Log.Window.Unseen(), 0);
    QCOMPARE(Log.Window.Top(), (TLogPlace{21, 0}));
    QCOMPARE(Log.Window.Caret(), (TLogPosition{21, 0}));
    QVERIFY(Log.Window.Selection().Empty());
    Log.Model.AddEntry("after");
    Log.Window.SelectAll();
    // SelectAll starts at the first line still in the log, so nothing from before Clear comes
    // back.
    QCOMPARE(SelectedText(Log.Window), QString("after"));
}

// Runs with an event-capable core application but no GUI, which is enough for the model, the
// window object and their signals.
QTEST_GUILESS_MAIN(tst_LogWindow)
#include "tst_LogWindow.moc"
