// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogFilterBar.h"
#include "LogFind.h"
#include "LogFindBar.h"
#include "LogTexts.h"
#include "ShownLog.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <array>
#include <memory>

// The find field and the filter as a user meets them in the log's view: keys, the match as
// the selection, the status, the bars, and what copying and the screen reader get.
class tst_LogFindView : public QObject {
    Q_OBJECT
private slots:
    void openFillsWithSelectionAndFindsAsYouType();
    void keysGoToNextAndPreviousAndWrap();
    void statusSaysNotFoundAndWhyAPatternIsBad();
    void escapeClosesAndGivesFocusBack();
    void highlightsOnlyWhileOpen();
    void filterShowsWholeMatchingEntries_data();
    void filterShowsWholeMatchingEntries();
    void filterFollowsArrivalsAndEnds();
    void copyTakesShownEntries();
    void contextMenuFiltersByTheEntryUnderIt();
    void findSkipsHiddenEntries();
    void screenReadersHearMatchesAndCounts();

private:
    // A line edit beside the log, where the focus starts.
    struct TScreen {
        QWidget Frame;
        // The frame owns this line edit as its parent, so the plain pointer is valid as long as
        // the frame is.
        QLineEdit *Other = new QLineEdit(&Frame);
        // After the frame, so that the log's view leaves it before it goes.
        std::unique_ptr<TShownLog> Owned = std::make_unique<TShownLog>();
        TShownLog *Log = Owned.get();
    };
    std::unique_ptr<TScreen> Screen();
    static void Received(TLogModel &Model, const char *Port, const char *Text)
    {
        // The header takes one line and the text one or more after it. With one-line texts in an
        // empty log, headers fall on even lines and texts on odd ones, which the positions in the
        // tests count on.
        Model.AddReceivedEntry("127.0.0.1", Port, Text);
    }
    static bool WaitForStatus(TLogFind &Find, const QString &Part)
    {
        // The status comes from a search that ends later, so the event loop runs for up to ten
        // seconds. Only a part is compared: "1 of 3" is also found in "1 of 3, wrapped to the
        // top", so a test that cares about wrapping must ask for the longer text.
        return QTest::qWaitFor([&] { return Find.FindBar()->Status().contains(Part); }, 10000);
    }
    // Three entries from port 5000, 5001 and 5000, filtered to the first source.
    static bool FilteredToOneSource(TShownLog &Log, const std::array<const char *, 3> &Texts)
    {
        for (std::size_t I = 0; I < Texts.size(); ++I) Received(Log.Model, I == 1 ? "5001" : "5000", Texts[I]);
        TLogFind &Find = Log.View.Find();
        Find.FilterBy(TLogFind::TFilter::Source, "FROM: 127.0.0.1:5000");
        return QTest::qWaitFor([&] { return Find.FilterBar()->Text().startsWith("Showing 2 of 3"); }, 10000);
    }
    // The process's threads: a closed field and an ended filter keep none of theirs.
    static int Threads()
    {
        // Linux lists one directory per thread here. The dot entries are left out, as they would
        // add two to the count.
        return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
    }
    static QString ShownLines(const TLogWindow &Window)
    {
        QStringList Lines;
        // The window chooses the lines and the model gives their text, so hidden lines are stepped
        // over. The walk ends when NextShown reaches the model's end line.
        for (qint64 Line = Window.FirstShown(); Line < Window.Model().EndLine(); Line = Window.NextShown(Line))
            Lines << Window.Model().LineText(Line);
        return Lines.join(u'|');
    }
};

std::unique_ptr<tst_LogFindView::TScreen> tst_LogFindView::Screen()
{
    auto Made = std::make_unique<TScreen>();
    auto *Column = new QVBoxLayout(&Made->Frame);
    Column->addWidget(Made->Other);
    Column->addWidget(&Made->Log->View);
    Made->Frame.resize(440, 200);
    Made->Frame.show();
    Made->Frame.activateWindow();
    // Focus counts only in an active window, so it is set after the wait. Without activation the
    // caller gets null, which each test checks before it uses the screen.
    if (!QTest::qWaitForWindowActive(&Made->Frame)) return nullptr;
    Made->Other->setFocus();
    return Made;
}

void tst_LogFindView::openFillsWithSelectionAndFindsAsYouType()
{
    auto S = Screen();
    QVERIFY(S);
    TShownLog &Log = *S->Log;
    Received(Log.Model, "5000", "alpha beta");
    Received(Log.Model, "5000", "gamma beta delta");
    // "beta" in the first text line, selected.
    Log.Window.Select(TLogPosition{1, 6}, TLogPosition{1, 10});
    TLogFind &Find = Log.View.Find();
    Find.Open();
    QVERIFY(Find.IsOpen());
    QCOMPARE(Find.FindBar()->Text(), QString("beta"));
    QVERIFY(Find.FindBar()->Field()->hasFocus());
    // The search starts at the selection, which it finds again, and counts.
    QVERIFY(WaitForStatus(Find, "1 of 2"));
    QCOMPARE(SelectedText(Log.Window), QString("beta"));
    QCOMPARE(Log.Window.Selection().From, (TLogPosition{1, 6}));
    // Typing narrows the match where it stands, then moves on to the next that fits.
    QTest::keyClick(Find.FindBar()->Field(), Qt::Key_End);
    QTest::keyClicks(Find.FindBar()->Field(), " d");
    QVERIFY(WaitForStatus(Find, "1 of 1"));
    QCOMPARE(Log.Window.Selection().From, (TLogPosition{3, 6}));
    QCOMPARE(SelectedText(Log.Window), QString("beta d"));
    // Going to a match must stop the window from following new entries, or the next arrival could
    // scroll the match away.
    QVERIFY(!Log.Window.Following());
}

void tst_LogFindView::keysGoToNextAndPreviousAndWrap()
{
    auto S = Screen();
    QVERIFY(S);
    TShownLog &Log = *S->Log;
    for (const char *Text : {"one x", "two", "three x", "four x"}) Received(Log.Model, "5000", Text);
    TLogFind &Find = Log.View.Find();
    Log.Window.PlaceCaret(TLogPosition{0, 0});
    Find.Open();
    QTest::keyClicks(Find.FindBar()->Field(), "x");
    QVERIFY(WaitForStatus(Find, "1 of 3"));
    QCOMPARE(Log.Window.Selection().From.Line, 1);
    QTest::keyClick(Find.FindBar()->Field(), Qt::Key_Return);
    // Each step is awaited before the next key, since the next search goes on from the match that
    // this one selects.
    QVERIFY(WaitForStatus(Find, "2 of 3"));
    QCOMPARE(Log.Window.Selection().From.Line, 5);
    QTest::keyClick(Find.FindBar()->Field(), Qt::Key_Return);
    QVERIFY(WaitForStatus(Find, "3 of 3"));
    QTest::keyClick(Find.FindBar()->Field(), Qt::Key_Return);
    QVERIFY(WaitForStatus(Find, "1 of 3, wrapped to the top"));
    QCOMPARE(Log.Window.Selection().From.Line, 1);
    QTest::keyClick(Find.FindBar()->Field(), Qt::Key_Return, Qt::ShiftModifier);
    QVERIFY(WaitForStatus(Find, "3 of 3, wrapped to the bottom"));
    QCOMPARE(Log.Window.Selection().From.Line, 7);
    // Closed, the field's last search goes on with F3's calls.
    Find.Close();
    Find.FindNext(true);
    QTRY_COMPARE(Log.Window.Selection().From.Line, 5);
    QCOMPARE(SelectedText(Log.Window), QString("x"));
}

void tst_LogFindView::statusSaysNotFoundAndWhyAPatternIsBad()
{
    auto S = Screen();
    QVERIFY(S);
    TShownLog &Log = *S->Log;
    Received(Log.Model, "5000", "abc");
    TLogFind &Find = Log.View.Find();
    Find.Open();
    QTest::keyClicks(Find.FindBar()->Field(), "zzz");
    QVERIFY(WaitForStatus(Find, "not found"));
    QCOMPARE(Find.FindBar()->StatusKind(), TLogFindBar::TStatus::NotFound);
    // The field's accessible description carries the status too, so that a screen reader on the
    // field can read it.
    QVERIFY(Find.FindBar()->Field()->accessibleDescription().contains("not found"));
    QVERIFY(!Log.Window.HasSelection());

    // The field is emptied first, so that the pattern typed next is "(b" alone and not "zzz(b".
    Find.FindBar()->SetText({});
    QTest::keyClick(Find.FindBar()->Field(), Qt::Key_R, Qt::AltModifier);
    QVERIFY(Find.FindBar()->Regex());
    // The open parenthesis is never closed, so this is no valid regular expression.
    QTest::keyClicks(Find.FindBar()->Field(), "(b");
    // Said at once, before any event loop turn could have searched.
    QCOMPARE(Find.FindBar()->StatusKind(), TLogFindBar::TStatus::Error);
    QVERIFY(!Find.FindBar()->Status().isEmpty());
    // This gives a search the time to run if one was wrongly started. The selection must still be
    // empty after it.
    QTest::qWait(50);
    QVERIFY(!Log.Window.HasSelection());
    QTest::keyClick(Find.FindBar()->Field(), Qt::Key_C, Qt::AltModifier);
    QVERIFY(Find.FindBar()->MatchCase());
}

void tst_LogFindView::escapeClosesAndGivesFocusBack()
{
    auto S = Screen();
    QVERIFY(S);
    TShownLog &Log = *S->Log;
    Received(Log.Model, "5000", "needle");
    TLogFind &Find = Log.View.Find();
    QVERIFY(S->Other->hasFocus());
    // Counted before the field opens, as the number that the process must come back to.
    const int ThreadsBefore = Threads();
    Find.Open();
    QTest::keyClicks(Find.FindBar()->Field(), "needle");
    QVERIFY(WaitForStatus(Find, "1 of 1"));
    // Measured while the field is open and takes room from the log, to be compared after it
    // closes.
    const int ViewportHeight = Log.View.viewport()->height();
    QTest::keyClick(Find.FindBar()->Field(), Qt::Key_Escape);
    QVERIFY(!Find.IsOpen());
    QVERIFY(S->Other->hasFocus());
    // Closing the field leaves the match selected, so it can be copied at once.
    QCOMPARE(SelectedText(Log.Window), QString("needle"));
    // The field's room goes back to the log, and its searches' threads end.
    QVERIFY(Log.View.viewport()->height() > ViewportHeight);
    // A thread leaves the list only when it has really ended, so the count is polled.
    QTRY_COMPARE(Threads(), ThreadsBefore);
}

void tst_LogFindView::highlightsOnlyWhileOpen()
{
    auto S = Screen();
    QVERIFY(S);
    TShownLog &Log = *S->Log;
    Received(Log.Model, "5000", "ab ab AB");
    TLogFind &Find = Log.View.Find();
    Find.Open();
    QTest::keyClicks(Find.FindBar()->Field(), "ab");
    std::vector<TLogMatch> Matches;
    // Asked with no wait for a status: the highlights come from the field's pattern and the given
    // line, not from a finished search.
    Find.HighlightsIn(Log.Model.LineText(1), Matches);
    QCOMPARE(Matches.size(), std::size_t(3)); // case folded
    Find.Close();
    // The vector still holds the three matches from before, so a closed field must empty it and
    // not just add nothing.
    Find.HighlightsIn(Log.Model.LineText(1), Matches);
    QVERIFY(Matches.empty());
}

void tst_LogFindView::filterShowsWholeMatchingEntries_data()
{
    // The filter's kind travels as an int and is cast back in the test, which spares the enum a
    // metatype of its own.
    QTest::addColumn<int>("Kind");
    QTest::addColumn<QString>("Shown");
    QTest::addColumn<QString>("Counts");
    using F = TLogFind::TFilter;
    QTest::newRow("source") << int(F::Source) << "FROM: 127.0.0.1:5000|a1|a2|FROM: 127.0.0.1:5000|a3"
                            << "Showing 2 of 5 entries";
    // The notice is one of the five entries but counts as neither sent nor received, so those two
    // rows add up to four.
    QTest::newRow("sent") << int(F::Sent) << "TO: 127.0.0.1:6000|hello|there"
                          << "Showing 1 of 5 entries";
    QTest::newRow("received") << int(F::Received)
                              << "FROM: 127.0.0.1:5000|a1|a2|FROM: 127.0.0.1:5001|b1|FROM: 127.0.0.1:5000|a3"
                              << "Showing 3 of 5 entries";
    // A match in any line of an entry shows the whole entry.
    QTest::newRow("text") << int(F::Text) << "FROM: 127.0.0.1:5000|a1|a2|TO: 127.0.0.1:6000|hello|there"
                          << "Showing 2 of 5 entries";
}

void tst_LogFindView::filterShowsWholeMatchingEntries()
{
    QFETCH(int, Kind);
    QFETCH(QString, Shown);
    QFETCH(QString, Counts);
    auto S = Screen();
    QVERIFY(S);
    TShownLog &Log = *S->Log;
    Log.Model.AddNotice("started");
    Received(Log.Model, "5000", "a1\r\na2");
    Received(Log.Model, "5001", "b1");
    Log.Model.AddSentEntry("127.0.0.1", "6000", "hello\r\nthere");
    Received(Log.Model, "5000", "a3");
    TLogFind &Find = Log.View.Find();
    const int ThreadsBefore = Threads();
    const auto Filter = static_cast<TLogFind::TFilter>(Kind);
    if (Filter == TLogFind::TFilter::Text) {
        // Turned on before the pattern is typed, the filter follows it.
        Find.Open();
        QTest::keyClick(Find.FindBar()->Field(), Qt::Key_R, Qt::AltModifier);
        QTest::keyClick(Find.FindBar()->Field(), Qt::Key_L, Qt::AltModifier);
        QVERIFY(Find.FindBar()->OnlyMatching());
        // This works only as a regular expression: "[a]2" finds the second line of the first
        // received entry and "hello" the first line of the sent one. As plain text it is nowhere
        // in the log.
        QTest::keyClicks(Find.FindBar()->Field(), "[a]2|hello");
    } else {
        // The header matters to the source filter alone. The sent and received rows pass it too,
        // and still expect entries with other headers.
        Find.FilterBy(Filter, "FROM: 127.0.0.1:5000");
    }
    QVERIFY(Find.Filtering());
    QTRY_VERIFY(Find.FilterBar()->Text().startsWith(Counts));
    QVERIFY(Find.FilterBar()->isVisible());
    QCOMPARE(ShownLines(Log.Window), Shown);
    // Escape in the log shows everything again.
    Log.View.setFocus();
    QTest::keyClick(&Log.View, Qt::Key_Escape);
    QVERIFY(!Find.Filtering());
    QVERIFY(!Find.FilterBar()->isVisible());
    // Joined lines have one separator fewer than there are lines, so the 11 lines of the whole log
    // give 10.
    QCOMPARE(ShownLines(Log.Window).count(u'|'), Log.Model.Count() - 1);
    // In the text row the field is still open, and its threads would keep the count below from
    // coming down.
    Find.Close();
    QTRY_COMPARE(Threads(), ThreadsBefore);
}

void tst_LogFindView::filterFollowsArrivalsAndEnds()
{
    auto S = Screen();
    QVERIFY(S);
    TShownLog &Log = *S->Log;
    // Odd numbers come from port 5001, so each source has 100 of the 200 entries.
    for (int I = 0; I < 200; ++I) Received(Log.Model, I % 2 ? "5001" : "5000", qPrintable(QString("line %1").arg(I)));
    TLogFind &Find = Log.View.Find();
    Find.FilterBy(TLogFind::TFilter::Source, "FROM: 127.0.0.1:5001");
    QTRY_VERIFY(Find.FilterBar()->Text().startsWith("Showing 100 of 200 entries"));
    QVERIFY(Log.Window.Following());
    Received(Log.Model, "5001", "newest");
    Received(Log.Model, "5000", "hidden");
    // Both arrivals raise the total to 202, but only the one from port 5001 raises the number
    // shown, to 101.
    QTRY_VERIFY(Find.FilterBar()->Text().startsWith("Showing 101 of 202 entries"));
    // The model's own last line is "hidden", so the last shown line must come from the filter and
    // not from the model's end.
    QCOMPARE(Log.Model.LineText(Log.Window.LastShown()), QString("newest"));
    QVERIFY(Log.Window.Following());
    // Painted now and not at some later event loop turn, so that the lines read below are those of
    // the log after both arrivals.
    Log.View.viewport()->repaint();
    // The last row shown is the newest matching line.
    const auto [First, End] = Log.View.ReadableLines();
    std::vector<qsizetype> Starts;
    std::vector<qint64> Lines;
    Log.View.ReadableText(First, End, Starts, Lines);
    QCOMPARE(Lines.back(), Log.Window.LastShown());
    // What a screen reader can read must leave out the filtered lines as well, not just what is
    // painted.
    for (const qint64 Line : Lines) QVERIFY(Log.Window.IsShown(Line));
    // Emptying the log ends the filter.
    Log.Model.Clear();
    // No wait here: the filter must be off by the time Clear returns.
    QVERIFY(!Find.Filtering());
    QVERIFY(!Find.FilterBar()->isVisible());
}

void tst_LogFindView::copyTakesShownEntries()
{
    auto S = Screen();
    QVERIFY(S);
    TShownLog &Log = *S->Log;
    QVERIFY(FilteredToOneSource(Log, {"keep 1", "drop", "keep 2"}));
    Log.View.setFocus();
    QTest::keyClick(&Log.View, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&Log.View, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(
        QGuiApplication::clipboard()->text(), QString("FROM: 127.0.0.1:5000\nkeep 1\nFROM: 127.0.0.1:5000\nkeep 2"));
    // The caret keys step over what is hidden.
    Log.Window.PlaceCaret(TLogPosition{1, 6});
    QTest::keyClick(&Log.View, Qt::Key_Right, Qt::ShiftModifier);
    QCOMPARE(Log.Window.Caret(), (TLogPosition{4, 0}));
}

void tst_LogFindView::contextMenuFiltersByTheEntryUnderIt()
{
    auto S = Screen();
    QVERIFY(S);
    TShownLog &Log = *S->Log;
    // Lines: 0 the first header, 1-2 its text, 3 the second header, 4 its text, 5 the sent entry's
    // header, 6 its text.
    Received(Log.Model, "5000", "a1\r\na2");
    Received(Log.Model, "5001", "b1");
    Log.Model.AddSentEntry("127.0.0.1", "6000", "sent");
    Log.View.viewport()->repaint();
    TLogFind &Find = Log.View.Find();
    auto Choose = [&Log](QContextMenuEvent::Reason Reason, QPoint At, Qt::Key Key) {
        // The key is queued before the menu opens, because sendEvent below does not return until
        // the menu has closed. The menu's own event loop then runs the timer.
        QTimer::singleShot(50, [Key] {
            QPointer<QWidget> Menu = QApplication::activePopupWidget();
            if (!Menu) return;
            QTest::keyClick(Menu, Key);
            // A disabled item leaves the menu open: this one is closed then.
            if (Menu && Menu->isVisible()) QTest::keyClick(Menu, Qt::Key_Escape);
        });
        QContextMenuEvent Menu(Reason, At, Log.View.viewport()->mapToGlobal(At));
        QApplication::sendEvent(Log.View.viewport(), &Menu);
    };
    // By the mouse, on the text line of the entry from port 5001.
    const QRect B1 = Log.View.CharacterRect(TLogPosition{4, 0});
    // An empty rectangle would mean that the line is not on screen, and its centre would point at
    // no entry.
    QVERIFY(!B1.isEmpty());
    Choose(QContextMenuEvent::Mouse, B1.center(), Qt::Key_O);
    // The filter is on as soon as the menu closes, but the matching entries are found later, so
    // the lines below are polled.
    QVERIFY(Find.Filtering());
    QTRY_COMPARE(ShownLines(Log.Window), QString("FROM: 127.0.0.1:5001|b1"));
    Choose(QContextMenuEvent::Mouse, QPoint(5, 5), Qt::Key_L);
    QVERIFY(!Find.Filtering());
    // From the keyboard, the entry at the caret; a sent entry has no source to offer.
    Log.Window.PlaceCaret(TLogPosition{2, 1});
    Choose(QContextMenuEvent::Keyboard, QPoint(5, 5), Qt::Key_O);
    QTRY_COMPARE(ShownLines(Log.Window), QString("FROM: 127.0.0.1:5000|a1|a2"));
    Find.ShowAll();
    Log.Window.PlaceCaret(TLogPosition{6, 0});
    Choose(QContextMenuEvent::Keyboard, QPoint(5, 5), Qt::Key_O);
    // The caret is on the sent entry, so the source item is disabled: the key does nothing, and
    // the second one closes the menu.
    QVERIFY(!Find.Filtering());
    Choose(QContextMenuEvent::Keyboard, QPoint(5, 5), Qt::Key_N);
    QTRY_COMPARE(ShownLines(Log.Window), QString("TO: 127.0.0.1:6000|sent"));
}

void tst_LogFindView::findSkipsHiddenEntries()
{
    auto S = Screen();
    QVERIFY(S);
    TShownLog &Log = *S->Log;
    QVERIFY(FilteredToOneSource(Log, {"x one", "x hidden", "x two"}));
    TLogFind &Find = Log.View.Find();
    Log.Window.PlaceCaret(TLogPosition{0, 0});
    Find.Open();
    QTest::keyClicks(Find.FindBar()->Field(), "x ");
    QVERIFY(WaitForStatus(Find, "1 of 2"));
    QTest::keyClick(Find.FindBar()->Field(), Qt::Key_Return);
    QVERIFY(WaitForStatus(Find, "2 of 2"));
    QCOMPARE(Log.Window.Selection().From.Line, 5);
    // Escape in the field closes only the field.
    QTest::keyClick(Find.FindBar()->Field(), Qt::Key_Escape);
    // Escape has two meanings by focus: in the log it ends the filter, in the field it closes the
    // field and leaves the filter on.
    QVERIFY(Find.Filtering());
}

void tst_LogFindView::screenReadersHearMatchesAndCounts()
{
    auto S = Screen();
    QVERIFY(S);
    TShownLog &Log = *S->Log;
    Received(Log.Model, "5000", "the needle line");
    Received(Log.Model, "5001", "other");
    QStringList Heard;
    // An event says only that a name or description changed, so the new text is read from the
    // widget at that moment, as a screen reader would do.
    Log.View.SetOnAnnounce([&Heard](QAccessibleEvent &Event) {
        QWidget *Source = qobject_cast<QWidget *>(Event.object());
        if (Event.type() == QAccessible::DescriptionChanged && Source) Heard << Source->accessibleDescription();
        if (Event.type() == QAccessible::NameChanged && Source) Heard << Source->accessibleName();
    });
    TLogFind &Find = Log.View.Find();
    Find.Open();
    QTest::keyClicks(Find.FindBar()->Field(), "needle");
    // Two things are heard for one match: the line it is in, and its place among the matches.
    QTRY_VERIFY(Heard.contains("the needle line"));
    QTRY_VERIFY(Heard.contains("1 of 1"));
    // Added to what is there, this makes "needlezz", which no line holds.
    QTest::keyClicks(Find.FindBar()->Field(), "zz");
    QTRY_VERIFY(Heard.contains("not found"));
    // Emptied so that the check below can be met only by what the filter announces.
    Heard.clear();
    Find.FilterBy(TLogFind::TFilter::Source, "FROM: 127.0.0.1:5001");
    // The bar's text may go on after the counts, so a part is looked for and not the whole string.
    QTRY_VERIFY(!Heard.filter("Showing 1 of 2 entries").isEmpty());
}

QTEST_MAIN(tst_LogFindView)
#include "tst_LogFindView.moc"
