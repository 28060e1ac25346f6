// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogMemo.h"
#include "LogStyle.h"
#include "LogTexts.h"
#include "ShownLog.h"
#include "SourceColours.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QMenu>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <memory>
#include <set>

// Drives a log view with keys, mouse, wheel, menus and accessibility queries, and checks what it
// draws, selects, copies and announces. A typical test takes a log from ShownLog, adds entries to
// its Model, calls Settle so that they are painted, acts on its View, then checks its Window
// (selection, caret, following), grabbed pixels or the clipboard. Rectangles and places describe
// what was last drawn, so a test that reads them first paints or lets the event loop do so. The
// clipboard is shared by the whole process and outlives each log. QPalette is declared a metatype
// here because stylesReadable takes it as a data column.
Q_DECLARE_METATYPE(QPalette)

class tst_LogMemo : public QObject {
    Q_OBJECT
private slots:
    void entriesBecomeLines();
    void selectAllCopiesEveryLine();
    void doubleClickSelectsWord();
    // QtTest runs a slot ending in _data first, then runs the slot it is named after once for each
    // row added there.
    void longLineReadableToItsEnd_data();
    void longLineReadableToItsEnd();
    void arrivalsLeaveScrolledViewAlone();
    void arrivalShownAtOnceAtBottom();
    void arrivalsRightAfterAPaintDrawnByTheEventLoop();
    void dragOverArrivalsKeepsSelection();
    void dragPastEdgeScrolls();
    void tripleClickSelectsLine();
    void keyboardSelects();
    void scrollKeysAndWheelMoveTheView();
    void focusFrameAndCaret();
    void copiesShownOrReceivedCharacters_data();
    void copiesShownOrReceivedCharacters();
    void hugeCopyOffersSaving();
    void contextMenuOffersSaving();
    void contextMenuAcceleratorsAllDiffer();
    void noRowOfReceivedTextLooksLikeHeader_data();
    void noRowOfReceivedTextLooksLikeHeader();
    void overrideCannotReverseText();
    void stylesReadable_data();
    void stylesReadable();
    void failedSendShownAndSaid();
    void screenReaderGetsLinesAroundView();
    void screenReaderHearsNewEntries();
    void queriesMoveNothing();
    void everySelectionSetsPrimary();

private:
    // Gives nullptr when the window does not become active in time, so callers check the result
    // with QVERIFY before they use it.
    std::unique_ptr<TShownLog> ShownLog(QSize Size = QSize(425, 153));
    static void Settle(TLogMemo &Log);
    static void Wheel(TLogMemo &Log, int Notches);
    // The rows of a line that are shown: their rectangles in the viewport, top to bottom.
    static QList<QRect> ShownRows(const TLogMemo &Log, qint64 Line);
};

// Keyboard focus needs an active window, so this waits for activation rather than just showing the
// view. Each caller owns the log it gets, and model, selection and scroll position start afresh
// with it.
std::unique_ptr<TShownLog> tst_LogMemo::ShownLog(QSize Size)
{
    auto Log = std::make_unique<TShownLog>(Size);
    Log->View.show();
    Log->View.activateWindow();
    if (!QTest::qWaitForWindowActive(&Log->View)) return nullptr;
    // Neither focus frame nor caret until a test gives the log the focus.
    Log->View.clearFocus();
    return Log;
}

// repaint() paints before it returns, where update() would only queue a paint. Code after this
// call can therefore ask for rectangles and places that match the entries added before it.
void tst_LogMemo::Settle(TLogMemo &Log)
{
    // Painting brings what is shown up to date.
    Log.viewport()->repaint();
}

void tst_LogMemo::Wheel(TLogMemo &Log, int Notches)
{
    const QPointF At(20, 20);
    QWheelEvent Event(At, Log.viewport()->mapToGlobal(At), QPoint(), QPoint(0, 120 * Notches), Qt::NoButton,
        Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(Log.viewport(), &Event);
    Settle(Log);
}

// Asks for the rectangle of each character and joins those with the same top into one row.
// Characters that are not shown give empty rectangles and are skipped, so a line out of view gives
// an empty list; callers that take front() must first have the line in view.
QList<QRect> tst_LogMemo::ShownRows(const TLogMemo &Log, qint64 Line)
{
    // Keyed by the top of the row, so that walking the map gives the rows from top to bottom.
    std::map<int, QRect> Rows;
    const qsizetype Length = Log.Window().Model().LineText(Line).size();
    // An empty line has no characters, yet column 0 is still asked for once, so that its row can
    // be found too.
    for (qsizetype Column = 0; Column < std::max<qsizetype>(Length, 1); ++Column) {
        const QRect Box = Log.CharacterRect(TLogPosition{Line, Column});
        if (Box.isEmpty()) continue;
        QRect &Row = Rows[Box.top()];
        Row = Row.isNull() ? Box : Row.united(Box);
    }
    QList<QRect> Result;
    for (const auto &Row : Rows) Result << Row.second;
    return Result;
}

// Counts the lines: the sent entry gives a header and a text line, the received one a header, "x"
// and the empty line after its CR LF, and the notice one line: 2 + 3 + 1 = 6.
void tst_LogMemo::entriesBecomeLines()
{
    auto Log = ShownLog();
    QVERIFY(Log);
    Log->Model.AddSentEntry("127.0.0.1", "19800", "hello");
    Log->Model.AddReceivedEntry("10.0.0.1", "4000", "x\r\n");
    Log->Model.AddNotice("notice");
    QCOMPARE(Log->Model.Count(), 6);
    // AllText ends every line with a line feed, the last one too, so the empty line shows as two
    // in a row.
    QCOMPARE(AllText(Log->Model), QString("TO: 127.0.0.1:19800\nhello\nFROM: 10.0.0.1:4000\nx\n\nnotice\n"));
    Log->Model.Clear();
    QCOMPARE(Log->Model.Count(), 0);
    QCOMPARE(AllText(Log->Model), QString());
}

// The copied text has line feeds between lines but none after the last, unlike AllText.
void tst_LogMemo::selectAllCopiesEveryLine()
{
    auto Log = ShownLog();
    QVERIFY(Log);
    Log->Model.AddEntry("one");
    Log->Model.AddEntry("two");
    Log->View.setFocus();
    QTest::keyClick(&Log->View, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&Log->View, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("one\ntwo"));
}

// Aims at the point where "alpha be" ends, which falls inside "beta", and expects just that word
// without the blanks on either side.
void tst_LogMemo::doubleClickSelectsWord()
{
    auto Log = ShownLog();
    QVERIFY(Log);
    Log->Model.AddEntry("alpha beta gamma");
    // Runs the event loop once so that the new entry can be laid out and drawn before the click
    // lands on it.
    QTest::qWait(0);
    const int Y = QFontMetrics(Log->View.font()).height() / 2 + 4;
    const int X = 4 + QFontMetrics(Log->View.font()).horizontalAdvance("alpha be");
    QTest::mouseDClick(Log->View.viewport(), Qt::LeftButton, {}, QPoint(X, Y));
    QCOMPARE(SelectedText(Log->Window), QString("beta"));
}

namespace {

// The move changes no button, hence NoButton, but reports the left one as held, which is what
// makes it a drag. The event goes straight to the widget, so To may lie outside it.
void Drag(QWidget *View, QPoint To)
{
    QMouseEvent Move(
        QEvent::MouseMove, QPointF(To), View->mapToGlobal(QPointF(To)), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(View, &Move);
}

// The viewport as drawn, one pixel per logical pixel whatever the scale (QT_SCALE_FACTOR).
QImage Grab(TLogMemo &Log)
{
    // A grab has device pixels: at a scale factor of 2 it is twice as wide and high as the
    // viewport. RGB32 leaves no alpha to differ between two images.
    const QImage Image = Log.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The fast transformation picks pixels and blends none, so colours can still be compared for
    // equality.
    QImage Logical = Image.scaled(Log.viewport()->size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
    // With a ratio of 1, painting on the image and copying from it use the same coordinates as the
    // rectangles the view reports.
    Logical.setDevicePixelRatio(1);
    return Logical;
}

} // namespace

// Two texts, two font scales and two ways of scrolling give eight rows.
void tst_LogMemo::longLineReadableToItsEnd_data()
{
    QTest::addColumn<bool>("blanks");
    QTest::addColumn<int>("scale");
    QTest::addColumn<bool>("byWheel");
    for (const bool Blanks : {false, true})
        for (const int Scale : {1, 2})
            for (const bool ByWheel : {false, true})
                QTest::addRow("%s, %dx, %s", Blanks ? "with blanks" : "one word", Scale, ByWheel ? "wheel" : "keys")
                    << Blanks << Scale << ByWheel;
}

// Scrolls from the top to the bottom in small steps and records which characters were wholly
// inside the viewport at one step or another. A character cut off at every step, or jumped over,
// stays false in Seen and fails the count at the end.
void tst_LogMemo::longLineReadableToItsEnd()
{
    QFETCH(bool, blanks);
    QFETCH(int, scale);
    QFETCH(bool, byWheel);
    auto Log = ShownLog();
    QVERIFY(Log);
    QFont Font = Log->View.font();
    Font.setPointSizeF(Font.pointSizeF() * scale);
    Log->View.setFont(Font);
    QByteArray Datagram(2048, 'x');
    // Puts a blank at every eighth byte: 7, 15, 23 and so on up to 7 + 255 * 8 = 2047. Without
    // blanks the loop does not run, and the line is a single word that can only be broken inside.
    for (qsizetype I = 7; blanks && I < Datagram.size(); I += 8) Datagram[I] = ' ';
    // The last byte would be a blank in the variant with blanks; a letter makes the end of the
    // line visible in both.
    Datagram[2047] = 'Z';
    Log->Model.AddReceivedEntry("127.0.0.1", "4000", Datagram + "\r\n");
    Settle(*Log);
    QCOMPARE(Log->Model.Count(), 3);

    Log->View.setFocus();
    QTest::keyClick(&Log->View, Qt::Key_Home, Qt::ControlModifier);
    Settle(*Log);
    QCOMPARE(Log->View.TopPlace(), TLogPlace{});
    // Every character of the line is shown whole at some step on the way down.
    std::vector<bool> Seen(2048);
    const QRect Inside = Log->View.viewport()->rect();
    // Reaching the bottom turns following on and ends the loop. The limit of 2000 steps keeps a
    // view that stops moving from hanging the test; the check after the loop then fails.
    for (int Step = 0; Step < 2000 && !Log->Window.Following(); ++Step) {
        for (qsizetype Column = 0; Column < 2048; ++Column)
            if (Inside.contains(Log->View.CharacterRect(TLogPosition{1, Column}))) Seen[Column] = true;
        if (byWheel)
            Wheel(*Log, -1);
        else
            QTest::keyClick(&Log->View, Qt::Key_Down);
        Settle(*Log);
    }
    QVERIFY(Log->Window.Following());
    QVERIFY(Inside.contains(Log->View.CharacterRect(TLogPosition{1, 2047})));
    // The loop ends as soon as the view follows, before it has looked at that last position, so
    // the characters shown there are added here.
    for (qsizetype Column = 0; Column < 2048; ++Column)
        Seen[Column] = Seen[Column] || Inside.contains(Log->View.CharacterRect(TLogPosition{1, Column}));
    QCOMPARE(std::count(Seen.begin(), Seen.end(), false), 0);
}

// Compares the view before and after a burst pixel by pixel. Once scrolled away from the bottom,
// the view must keep its top place and its drawing while lines are added below, with the marker
// for new entries as the only difference.
void tst_LogMemo::arrivalsLeaveScrolledViewAlone()
{
    auto Log = ShownLog();
    QVERIFY(Log);
    for (int I = 0; I < 300; ++I) Log->Model.AddReceivedEntry("10.0.0.1", "4000", QByteArray::number(I));
    Settle(*Log);
    // Five notches up take the view off the bottom; without this it would follow the burst.
    Wheel(*Log, 5);
    QVERIFY(!Log->Window.Following());
    const TLogPlace Top = Log->View.TopPlace();
    QImage Before = Grab(*Log);

    for (int I = 0; I < 1000; ++I) {
        Log->Model.AddReceivedEntry("10.0.0.2", "4001", "burst " + QByteArray::number(I));
        // Lets queued paints and timers run in the middle of the burst as well, at every hundredth
        // entry.
        if (I % 100 == 0) QCoreApplication::processEvents();
    }
    Settle(*Log);
    QImage After = Grab(*Log);
    QCOMPARE(Log->View.TopPlace(), Top);
    // Counts entries, not lines: each arrival adds a header and a text line, yet 1000 arrivals
    // give 1000 and not 2000.
    QCOMPARE(Log->Window.Unseen(), 1000);
    const QRect Marker = Log->View.NewEntriesMarker();
    QVERIFY(!Marker.isEmpty());
    // The images must differ at first, which shows that the marker was really drawn; after it is
    // painted over in both, they must be the same.
    QVERIFY(Before != After);
    for (QImage *Image : {&Before, &After}) {
        QPainter Blank(Image);
        Blank.fillRect(Marker, Qt::black);
    }
    QCOMPARE(After, Before);

    // A click on the marker takes the view to the newest line and turns following back on, which
    // also removes the marker.
    QTest::mouseClick(Log->View.viewport(), Qt::LeftButton, {}, Marker.center());
    QVERIFY(Log->Window.Following());
    Settle(*Log);
    QVERIFY(!ShownRows(*Log, Log->Model.EndLine() - 1).isEmpty());
    QVERIFY(Log->View.NewEntriesMarker().isEmpty());
}

// Starts with an empty log and goes past the point where the viewport is full, so it covers both
// the first arrivals that need no scrolling and the later ones that do. After each paint the
// newest line must be one whole row inside the viewport.
void tst_LogMemo::arrivalShownAtOnceAtBottom()
{
    auto Log = ShownLog();
    QVERIFY(Log);
    for (int I = 0; I < 40; ++I) {
        Log->Model.AddReceivedEntry("10.0.0.1", "4000", "arrival " + QByteArray::number(I));
        Settle(*Log);
        QVERIFY(Log->Window.Following());
        const QList<QRect> Rows = ShownRows(*Log, Log->Model.EndLine() - 1);
        QCOMPARE(Rows.size(), 1);
        QVERIFY(Log->View.viewport()->rect().contains(Rows.front()));
    }
}

void tst_LogMemo::arrivalsRightAfterAPaintDrawnByTheEventLoop()
{
    auto Log = ShownLog();
    QVERIFY(Log);
    // Each burst comes just after the log was drawn: it waits for the next frame, and no
    // forced repaint brings it.
    for (int Burst = 0; Burst < 5; ++Burst) {
        Log->Model.AddReceivedEntry("10.0.0.1", "4000", "before " + QByteArray::number(Burst));
        Settle(*Log);
        // Numbers each burst from its own hundred, so that burst 2 reads 200 to 219 and no two
        // texts are alike.
        for (int I = 0; I < 20; ++I)
            Log->Model.AddReceivedEntry("10.0.0.1", "4000", "burst " + QByteArray::number(Burst * 100 + I));
        const qint64 Last = Log->Model.EndLine() - 1;
        // QTRY_VERIFY runs the event loop while it waits, and that is what draws the burst.
        // Calling Settle here would force the paint and defeat the check.
        QTRY_VERIFY(!ShownRows(*Log, Last).isEmpty());
        QVERIFY(Log->Window.Following());
        QVERIFY(Log->View.viewport()->rect().contains(ShownRows(*Log, Last).front()));
    }
}

// Adds entries between press and move. The row positions were measured before the arrivals and are
// used after them, so the selection comes out right only if the press keeps the view where it is.
void tst_LogMemo::dragOverArrivalsKeepsSelection()
{
    auto Log = ShownLog();
    QVERIFY(Log);
    for (int I = 0; I < 30; ++I) Log->Model.AddEntry(QString("entry %1").arg(I));
    Settle(*Log);
    const qint64 First = Log->View.TopPlace().Line + 1;
    const QRect FirstRow = ShownRows(*Log, First).front();
    const QRect FourthRow = ShownRows(*Log, First + 3).front();
    // From lies at the left edge, before the first character, and To well to the right of the
    // short text, so the drag takes in four whole lines.
    const QPoint From(1, FirstRow.center().y()), To(Log->View.viewport()->width() - 5, FourthRow.center().y());

    QTest::mousePress(Log->View.viewport(), Qt::LeftButton, {}, From);
    for (int I = 0; I < 3; ++I) Log->Model.AddReceivedEntry("10.0.0.1", "4000", "arrived");
    Settle(*Log);
    Drag(Log->View.viewport(), To);
    Settle(*Log);
    QTest::mouseRelease(Log->View.viewport(), Qt::LeftButton, {}, To);
    QCOMPARE(SelectedText(Log->Window),
        QString("entry %1\nentry %2\nentry %3\nentry %4").arg(First).arg(First + 1).arg(First + 2).arg(First + 3));
    // The press ended following, so the three arrivals count as unseen although the view was at
    // the bottom before.
    QVERIFY(!Log->Window.Following());
    QCOMPARE(Log->Window.Unseen(), 3);
}

// Sends a single move past the edge and then only waits. The view has to go on scrolling and
// extending the selection by itself while the button is held.
void tst_LogMemo::dragPastEdgeScrolls()
{
    auto Log = ShownLog();
    QVERIFY(Log);
    for (int I = 0; I < 100; ++I) Log->Model.AddEntry(QString("entry %1").arg(I));
    Settle(*Log);
    Log->View.setFocus();
    QTest::keyClick(&Log->View, Qt::Key_Home, Qt::ControlModifier);
    Settle(*Log);
    QWidget *View = Log->View.viewport();
    QTest::mousePress(View, Qt::LeftButton, {}, QPoint(1, ShownRows(*Log, 0).front().center().y()));
    Drag(View, QPoint(10, View->height() + 30));
    // Twenty lines are more than one move of 30 pixels could account for, so this passes only if
    // scrolling repeats.
    QTRY_VERIFY(Log->View.TopPlace().Line > 20);
    QTest::mouseRelease(View, Qt::LeftButton, {}, QPoint(10, View->height() + 30));
    QVERIFY(SelectedText(Log->Window).startsWith("entry 0\nentry 1\n"));
    QVERIFY(SelectedText(Log->Window).count('\n') > 20);
    // Release leaves the view where the drag took it; the drag upwards is measured against this
    // place.
    const TLogPlace Held = Log->View.TopPlace();

    // And past the top edge, back up.
    QTest::mousePress(View, Qt::LeftButton, {}, QPoint(10, 5));
    Drag(View, QPoint(10, -30));
    QTRY_VERIFY(Log->View.TopPlace() < Held);
    QTest::mouseRelease(View, Qt::LeftButton, {}, QPoint(10, -30));
}

// A further click at the same point, soon after a double click, widens the selection from the word
// to its line.
void tst_LogMemo::tripleClickSelectsLine()
{
    auto Log = ShownLog();
    QVERIFY(Log);
    Log->Model.AddEntry("alpha beta gamma");
    Log->Model.AddEntry("next");
    Settle(*Log);
    const QPoint At(
        4 + QFontMetrics(Log->View.font()).horizontalAdvance("alpha be"), ShownRows(*Log, 0).front().center().y());
    QTest::mouseDClick(Log->View.viewport(), Qt::LeftButton, {}, At);
    QCOMPARE(SelectedText(Log->Window), QString("beta"));
    QTest::mouseClick(Log->View.viewport(), Qt::LeftButton, {}, At);
    QCOMPARE(SelectedText(Log->Window), QString("alpha beta gamma"));

    // A double click held and dragged selects whole words; past the double-click time first, so
    // that its press is a first click.
    QTest::qWait(QApplication::doubleClickInterval() + 10);
    QTest::mousePress(Log->View.viewport(), Qt::LeftButton, {}, At);
    // Built by hand because QTest::mouseDClick would also release the button, and the drag that
    // follows needs it held.
    QMouseEvent Double(QEvent::MouseButtonDblClick, QPointF(At), Log->View.viewport()->mapToGlobal(QPointF(At)),
        Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Log->View.viewport(), &Double);
    const QPoint Next(
        4 + QFontMetrics(Log->View.font()).horizontalAdvance("n"), ShownRows(*Log, 1).front().center().y());
    Drag(Log->View.viewport(), Next);
    QTest::mouseRelease(Log->View.viewport(), Qt::LeftButton, {}, Next);
    // The pointer is only past the "n" of "next", yet the whole word is taken; the selection grows
    // by words from "beta", where it began.
    QCOMPARE(SelectedText(Log->Window), QString("beta gamma\nnext"));
}

// Shift with a movement key moves the caret and leaves the other end of the selection in place.
// The expected texts follow the caret from (9, 6) to (8, 6), (8, 0), back to (8, 6) and then (8,
// 5).
void tst_LogMemo::keyboardSelects()
{
    auto Log = ShownLog();
    QVERIFY(Log);
    for (int I = 0; I < 10; ++I) Log->Model.AddEntry(QString("line %1").arg(I));
    Settle(*Log);
    Log->View.setFocus();
    QTRY_VERIFY(Log->View.hasFocus());
    // The caret starts at the end of the newest line.
    QCOMPARE(Log->Window.Caret(), (TLogPosition{9, 6}));
    QTest::keyClick(&Log->View, Qt::Key_Up, Qt::ShiftModifier);
    QCOMPARE(SelectedText(Log->Window), QString("\nline 9"));
    QTest::keyClick(&Log->View, Qt::Key_Home, Qt::ShiftModifier);
    QCOMPARE(SelectedText(Log->Window), QString("line 8\nline 9"));
    QTest::keyClick(&Log->View, Qt::Key_End, Qt::ShiftModifier);
    QCOMPARE(SelectedText(Log->Window), QString("\nline 9"));
    QTest::keyClick(&Log->View, Qt::Key_Left, Qt::ShiftModifier);
    QCOMPARE(SelectedText(Log->Window), QString("8\nline 9"));

    // Equal ends select nothing and put the caret at the very start, the fixed end for the keys
    // below.
    Log->Window.Select(TLogPosition{0, 0}, TLogPosition{0, 0});
    QTest::keyClick(&Log->View, Qt::Key_Down, Qt::ShiftModifier);
    QCOMPARE(SelectedText(Log->Window), QString("line 0\n"));
    QTest::keyClick(&Log->View, Qt::Key_PageDown, Qt::ShiftModifier);
    QVERIFY(SelectedText(Log->Window).count('\n') > 2);
    QTest::keyClick(&Log->View, Qt::Key_PageUp, Qt::ShiftModifier);
    QCOMPARE(SelectedText(Log->Window), QString("line 0\n"));
    QTest::keyClick(&Log->View, Qt::Key_End, Qt::ShiftModifier | Qt::ControlModifier);
    // The selection ends after the last character, while AllText adds a line feed there;
    // chopped(1) removes it.
    QCOMPARE(SelectedText(Log->Window), AllText(Log->Model).chopped(1));
}

// Without Shift the same keys scroll the view. Leaving the bottom by Home turns following off, and
// End turns it on again with nothing left unseen.
void tst_LogMemo::scrollKeysAndWheelMoveTheView()
{
    auto Log = ShownLog();
    QVERIFY(Log);
    for (int I = 0; I < 100; ++I) Log->Model.AddEntry(QString("entry %1").arg(I));
    Settle(*Log);
    Log->View.setFocus();
    QTRY_VERIFY(Log->View.hasFocus());
    QVERIFY(Log->Window.Following());
    QTest::keyClick(&Log->View, Qt::Key_Home);
    Settle(*Log);
    QCOMPARE(Log->View.TopPlace(), TLogPlace{});
    QVERIFY(!Log->Window.Following());
    QTest::keyClick(&Log->View, Qt::Key_Down);
    Settle(*Log);
    QCOMPARE(Log->View.TopPlace(), (TLogPlace{1, 0}));
    QTest::keyClick(&Log->View, Qt::Key_Up);
    Settle(*Log);
    QCOMPARE(Log->View.TopPlace(), TLogPlace{});
    // Each entry is one row here, so a notch scrolls by as many lines as it does rows.
    Wheel(*Log, -1);
    const TLogPlace Notch{QApplication::wheelScrollLines(), 0};
    QCOMPARE(Log->View.TopPlace(), Notch);
    QTest::keyClick(&Log->View, Qt::Key_PageDown);
    Settle(*Log);
    QVERIFY(Log->View.TopPlace().Line > Notch.Line + 1);
    QCOMPARE(Log->View.TopPlace().Row, 0);
    QVERIFY(!Log->Window.Following());
    QTest::keyClick(&Log->View, Qt::Key_PageUp);
    Settle(*Log);
    // Page up must undo page down exactly, back to the place the notch had reached.
    QCOMPARE(Log->View.TopPlace(), Notch);
    QTest::keyClick(&Log->View, Qt::Key_End);
    Settle(*Log);
    QVERIFY(Log->Window.Following());
    QCOMPARE(Log->Window.Unseen(), 0);
}

// Grabs the log without and with focus. The pixel near the left edge at half height takes the
// highlight colour only with focus, which tells the frame from anything drawn there regardless.
void tst_LogMemo::focusFrameAndCaret()
{
    auto Log = ShownLog();
    QVERIFY(Log);
    Log->Model.AddEntry("text");
    Settle(*Log);
    const QImage Unfocused = Grab(*Log);
    Log->View.setFocus();
    QTRY_VERIFY(Log->View.hasFocus());
    Settle(*Log);
    const QImage Focused = Grab(*Log);
    QCOMPARE(Focused.pixelColor(1, Focused.height() / 2), Log->View.palette().color(QPalette::Highlight));
    QVERIFY(Unfocused.pixelColor(1, Unfocused.height() / 2) != Log->View.palette().color(QPalette::Highlight));
    // The caret stands after the last character of "text", at column 4, where there is no
    // character; the view must still give a rectangle for it, and the caret is drawn in its left
    // pixel column.
    const QRect Caret = Log->View.CharacterRect(Log->Window.Caret());
    QVERIFY(!Caret.isEmpty());
    QCOMPARE(Focused.pixelColor(Caret.left(), Caret.center().y()), TLogStyle::From(Log->View.palette()).Text);
}

// Each control character is shown as exactly one symbol, so both strings of a row are equally
// long. Most C0 controls map to U+2400 plus their code: 0x1B to U+241B, 0x0A to U+240A. DEL
// becomes U+2421, U+009B becomes U+2426, and the tab stays a tab.
void tst_LogMemo::copiesShownOrReceivedCharacters_data()
{
    QTest::addColumn<QString>("received");
    QTest::addColumn<QString>("shown");
    QTest::newRow("line breaks and bidi controls")
        << QString("a\u202Eb\nc\u2028d\re") << QString("a\u21D0b\u240Ac\u2424d\u240De");
    QTest::newRow("terminal controls") << QString("\x1b[2J\a\bx\x7f\tz\u009B1m")
                                       << QString("\u241B[2J\u2407\u2408x\u2421\tz\u24261m");
}

// Copies the same selection by key, by the menu's C and by its R. The first two give the symbols
// as shown, the third the characters as received.
void tst_LogMemo::copiesShownOrReceivedCharacters()
{
    QFETCH(QString, received);
    QFETCH(QString, shown);
    auto Log = ShownLog();
    QVERIFY(Log);
    Log->Model.AddReceivedEntry("10.0.0.1", "4000", received.toUtf8());
    Log->Model.AddEntry("next");
    QCOMPARE(Log->Model.LineText(1), shown);
    Settle(*Log);
    // The menu runs its own event loop, so sending the event does not return until the menu is
    // closed. The key press therefore has to be scheduled beforehand, and fires while the menu is
    // open.
    const auto FromMenu = [&Log](Qt::Key Mnemonic) {
        QTimer::singleShot(50, [Mnemonic] {
            if (QWidget *Menu = QApplication::activePopupWidget()) QTest::keyClick(Menu, Mnemonic);
        });
        QContextMenuEvent Menu(QContextMenuEvent::Mouse, QPoint(5, 5), Log->View.viewport()->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(Log->View.viewport(), &Menu);
    };
    QClipboard *Clipboard = QGuiApplication::clipboard();

    // From the second character into the next line: the columns are the same in both forms.
    Log->Window.Select(TLogPosition{1, 1}, TLogPosition{2, 2});
    Log->View.setFocus();
    QTRY_VERIFY(Log->View.hasFocus());
    Clipboard->clear();
    QTest::keyClick(&Log->View, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(Clipboard->text(), shown.mid(1) + "\nne");
    // The copy by key left the very text expected next; clearing it makes sure the menu item has
    // to write it again.
    Clipboard->clear();
    FromMenu(Qt::Key_C);
    QCOMPARE(Clipboard->text(), shown.mid(1) + "\nne");
    Clipboard->clear();
    FromMenu(Qt::Key_R);
    QCOMPARE(Clipboard->text(), received.mid(1) + "\nne");
    // The selection itself holds the received characters; the symbols are put in when text is
    // shown or copied as shown.
    QCOMPARE(SelectedText(Log->Window), received.mid(1) + "\nne");
}

// Needs no window on screen, so it makes its log directly instead of through ShownLog. The copy is
// refused, asks for saving instead, and must leave the clipboard as it was.
void tst_LogMemo::hugeCopyOffersSaving()
{
    TShownLog Log;
    const QByteArray Line(2048, 'h');
    // Comes to 34000 * 2048 = 69,632,000 characters before the headers are counted, more than a
    // copy takes.
    for (int I = 0; I < 34000; ++I) Log.Model.AddReceivedEntry("10.0.0.1", "4000", Line);
    QGuiApplication::clipboard()->setText("before");
    QSignalSpy Save(&Log.View, &TLogMemo::SaveRequested);
    Log.Window.SelectAll();
    Log.View.Copy();
    // The copy reads up to its limit before it gives up: slow under Valgrind.
    QTRY_COMPARE_WITH_TIMEOUT(Save.count(), 1, 60000);
    // True here, where saving is offered in place of a copy; contextMenuOffersSaving expects false
    // when the user picks saving from the menu.
    QCOMPARE(Save.front().front().toBool(), true);
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("before"));
}

void tst_LogMemo::contextMenuOffersSaving()
{
    auto Log = ShownLog();
    QVERIFY(Log);
    Log->Model.AddEntry("line");
    QSignalSpy Save(&Log->View, &TLogMemo::SaveRequested);
    // Scheduled before the menu opens, because the menu holds up this function until it is closed.
    QTimer::singleShot(50, [] {
        if (QWidget *Menu = QApplication::activePopupWidget()) QTest::keyClick(Menu, Qt::Key_S);
    });
    QContextMenuEvent Menu(QContextMenuEvent::Mouse, QPoint(5, 5), Log->View.viewport()->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(Log->View.viewport(), &Menu);
    QCOMPARE(Save.count(), 1);
    QCOMPARE(Save.front().front().toBool(), false);
}

// Reads the item texts while the menu is open, closes it with Escape so that nothing is carried
// out, and checks the letters afterwards.
void tst_LogMemo::contextMenuAcceleratorsAllDiffer()
{
    auto Log = ShownLog();
    QVERIFY(Log);
    Log->Model.AddReceivedEntry("10.0.0.1", "4000", "line");
    Settle(*Log);
    QStringList Items;
    QTimer::singleShot(50, [&Items] {
        auto *Menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        // If no menu is open, Items stays empty and the checks for the two named items fail, so
        // the loop over the letters cannot pass for want of items.
        if (!Menu) return;
        for (const QAction *Item : Menu->actions())
            if (!Item->isSeparator()) Items << Item->text();
        QTest::keyClick(Menu, Qt::Key_Escape);
    });
    // On the received entry: every item is there, those for a source too.
    const QPoint At = ShownRows(*Log, 0).front().center();
    QContextMenuEvent Menu(QContextMenuEvent::Mouse, At, Log->View.viewport()->mapToGlobal(At));
    QApplication::sendEvent(Log->View.viewport(), &Menu);
    QVERIFY(Items.contains("Copy as He&x"));
    QVERIFY(Items.contains("Colour &by Source"));
    std::set<QChar> Letters;
    for (const QString &Item : Items) {
        // A doubled ampersand stands for a literal one in Qt menu texts, so it is taken out before
        // the marks are counted.
        const QString Plain = QString(Item).replace("&&", "");
        QVERIFY2(Plain.count(u'&') == 1, qPrintable(Item));
        // The letter after the mark, in lower case because accelerators ignore case: "Copy as
        // He&x" gives x. insert() reports false for a letter that is already in the set.
        const QChar Letter = Plain.at(Plain.indexOf(u'&') + 1).toLower();
        QVERIFY2(Letters.insert(Letter).second, qPrintable(Item + " repeats " + Letter));
    }
}

// Each row is something that might put "FROM:" at the start of a row or turn the text round:
// blanks enough to wrap, twelve bidirectional controls, and the characters that can act as line
// breaks.
void tst_LogMemo::noRowOfReceivedTextLooksLikeHeader_data()
{
    QTest::addColumn<QString>("between");
    QTest::newRow("wrapping spaces") << QString(120, u' ');
    for (const char16_t Control :
        {0x202A, 0x202B, 0x202C, 0x202D, 0x202E, 0x2066, 0x2067, 0x2068, 0x2069, 0x200E, 0x200F, 0x061C})
        QTest::addRow("U+%04X", unsigned(Control)) << QString(QChar(Control));
    QTest::newRow("lone CR") << "\r";
    QTest::newRow("lone LF") << "\n";
    QTest::newRow("VT") << "\v";
    QTest::newRow("FF") << "\f";
    QTest::newRow("NEL") << QString(QChar(0x85));
    QTest::newRow("U+2028") << QString(QChar(0x2028));
    QTest::newRow("U+2029") << QString(QChar(0x2029));
}

// A received text that imitates a header must not draw like one. The real header is cut out of the
// grab, and the same strip is compared at the height of every row of the forged line.
void tst_LogMemo::noRowOfReceivedTextLooksLikeHeader()
{
    QFETCH(QString, between);
    // Taller than the default, so that the headers and the forged text can be on screen together.
    auto Log = ShownLog(QSize(425, 400));
    QVERIFY(Log);
    Log->Model.AddReceivedEntry("10.0.0.9", "4000", "real");
    Log->Model.AddReceivedEntry("10.0.0.9", "4000", "again");
    const QString Forged = "ok" + between + "FROM: 10.0.0.9:4000" + between + "forged text";
    Log->Model.AddReceivedEntry("127.0.0.1", "5000", Forged.toUtf8());
    Settle(*Log);
    const QImage Image = Grab(*Log);

    const QList<QRect> Header = ShownRows(*Log, 0);
    QCOMPARE(Header.size(), 1);
    // From the left edge to just past the header's text, so the strip takes in what is drawn
    // before the text as well as the text itself.
    const QRect Strip(0, Header.front().top(), Header.front().right() + 3, Header.front().height());
    const QImage Real = Image.copy(Strip);
    // The comparison finds a row that does look like a header: the other real one.
    const QList<QRect> Again = ShownRows(*Log, 2);
    QCOMPARE(Image.copy(Strip.translated(0, Again.front().top() - Strip.top())), Real);

    const QList<QRect> Rows = ShownRows(*Log, 5);
    QVERIFY(!Rows.isEmpty());
    for (const QRect &Row : Rows) {
        const QImage Candidate = Image.copy(Strip.translated(0, Row.top() - Strip.top()));
        QVERIFY2(Candidate != Real, qPrintable(QString("row at %1 draws as a header").arg(Row.top())));
    }
}

// The override is replaced by a symbol and so does not act on the text after it: each of the five
// characters must stand to the right of the one before.
void tst_LogMemo::overrideCannotReverseText()
{
    auto Log = ShownLog();
    QVERIFY(Log);
    Log->Model.AddReceivedEntry("10.0.0.9", "4000", QString("\u202Eevil").toUtf8());
    Settle(*Log);
    QCOMPARE(Log->Model.LineText(1), QString("\u21D0evil"));
    for (qsizetype Column = 1; Column < 5; ++Column)
        QVERIFY(Log->View.CharacterRect(TLogPosition{1, Column - 1}).left()
            < Log->View.CharacterRect(TLogPosition{1, Column}).left());
}

void tst_LogMemo::stylesReadable_data()
{
    QTest::addColumn<QPalette>("palette");
    QTest::newRow("light") << QPalette(QColor(239, 239, 239));
    QPalette Dark(QColor(53, 53, 53));
    Dark.setColor(QPalette::Base, QColor(30, 30, 30));
    Dark.setColor(QPalette::Text, QColor(220, 220, 220));
    Dark.setColor(QPalette::Link, QColor(42, 130, 218));
    QTest::newRow("dark") << Dark;
    // Link, visited link and placeholder are as white as the base. A style that took them over
    // unchanged would draw text that cannot be seen.
    QPalette Clashing(QColor(239, 239, 239));
    Clashing.setColor(QPalette::Base, Qt::white);
    for (const QPalette::ColorRole Role : {QPalette::Link, QPalette::LinkVisited, QPalette::PlaceholderText})
        Clashing.setColor(Role, Qt::white);
    QTest::newRow("link colour as base") << Clashing;
}

// Checks the computed colours first and then that the log really uses them, by reading one pixel
// of the bar in a header row and in a notice row.
void tst_LogMemo::stylesReadable()
{
    QFETCH(QPalette, palette);
    const TLogStyle Style = TLogStyle::From(palette);
    for (const QColor &C :
        {Style.Text, Style.Header, Style.Failed, Style.Pending, Style.Notice, Style.Symbol, Style.Mark})
        QVERIFY2(ContrastRatio(C, Style.Background) >= TLogStyle::MinimumContrast, qPrintable(C.name()));
    QVERIFY(Style.Header != Style.Text);
    QVERIFY(Style.Notice != Style.Text);

    // The log draws with them: the bar of a header (a received one in its source's colour) and
    // of a notice.
    auto Log = ShownLog();
    QVERIFY(Log);
    Log->View.setPalette(palette);
    Log->Model.AddReceivedEntry("10.0.0.9", "4000", "text");
    Log->Model.AddNotice("notice");
    Settle(*Log);
    const QImage Image = Grab(*Log);
    QCOMPARE(Image.pixelColor(4, ShownRows(*Log, 0).front().center().y()), SourceColour(u"10.0.0.9:4000", Style));
    QCOMPARE(Image.pixelColor(4, ShownRows(*Log, 2).front().center().y()), Style.Notice);
    // A text row has no bar, so the same pixel shows the background.
    QCOMPARE(Image.pixelColor(4, ShownRows(*Log, 1).front().center().y()), Style.Background);
}

// A failed send changes the colour of its header's bar, not the text of the log. The reason is
// given in the tooltip and in the accessible description.
void tst_LogMemo::failedSendShownAndSaid()
{
    auto Log = ShownLog();
    QVERIFY(Log);
    // AddSentEntry returns a number that serves both to mark the entry later and as the line of
    // its header: 0 here and 2 for the second entry.
    const qint64 Sent = Log->Model.AddSentEntry("127.0.0.1", "19800", "ok");
    Log->Model.SetSendMark(Sent, TSendMark{TSendState::Sent, {}});
    const qint64 Failed = Log->Model.AddSentEntry("127.0.0.1", "19800", "lost");
    const QString Why("The host name does not resolve");
    Log->Model.SetSendMark(Failed, TSendMark{TSendState::Failed, Why});
    QCOMPARE(AllText(Log->Model), QString("TO: 127.0.0.1:19800\nok\nTO: 127.0.0.1:19800\nlost\n"));
    Settle(*Log);
    const QImage Image = Grab(*Log);
    const TLogStyle Style = TLogStyle::From(Log->View.palette());
    const QRect FailedRow = ShownRows(*Log, Failed).front();
    QCOMPARE(Image.pixelColor(4, ShownRows(*Log, Sent).front().center().y()), Style.Header);
    QCOMPARE(Image.pixelColor(4, FailedRow.center().y()), Style.Failed);

    QHelpEvent Help(QEvent::ToolTip, FailedRow.center(), Log->View.viewport()->mapToGlobal(FailedRow.center()));
    QApplication::sendEvent(Log->View.viewport(), &Help);
    QTRY_VERIFY(QToolTip::isVisible());
    QVERIFY2(QToolTip::text().contains(Why), qPrintable(QToolTip::text()));

    // An empty selection just moves the caret. The description goes with the entry the caret is
    // in, so it gives the reason here and no longer does once the caret is on the entry that was
    // sent.
    Log->Window.Select(TLogPosition{Failed, 0}, TLogPosition{Failed, 0});
    QAccessibleInterface *Reader = QAccessible::queryAccessibleInterface(&Log->View);
    QVERIFY(Reader->text(QAccessible::Description).contains(Why));
    Log->Window.Select(TLogPosition{Sent, 0}, TLogPosition{Sent, 0});
    QVERIFY(!Reader->text(QAccessible::Description).contains(Why));
}

// A screen reader is given only a stretch of text around the view, so its size does not grow with
// the log: fewer than 1000 characters out of 100000 entries.
void tst_LogMemo::screenReaderGetsLinesAroundView()
{
    auto Log = ShownLog();
    QVERIFY(Log);
    for (int I = 0; I < 100000; ++I) Log->Model.AddEntry(QString("entry %1").arg(I));
    Settle(*Log);
    QAccessibleInterface *Reader = QAccessible::queryAccessibleInterface(&Log->View);
    QVERIFY(Reader->state().readOnly && Reader->state().multiLine && !Reader->state().editable);
    QAccessibleTextInterface *Text = Reader->textInterface();
    QVERIFY(Text->characterCount() < 1000);
    QVERIFY(Text->text(0, Text->characterCount()).endsWith("entry 99998\nentry 99999\n"));
    // The last character is the line feed, so the third from the end is a digit of "99999", on the
    // newest line, which is in view.
    QVERIFY(!Text->characterRect(Text->characterCount() - 3).isEmpty());

    Log->View.setFocus();
    QTest::keyClick(&Log->View, Qt::Key_Home, Qt::ControlModifier);
    Settle(*Log);
    // The same interface now starts at the top of the log. Offsets count from the start of the
    // stretch, so they mean other characters once the view has moved.
    QVERIFY(Text->text(0, Text->characterCount()).startsWith("entry 0\nentry 1\n"));
    // Offset 6 is the "0" of "entry 0". Its rectangle is in screen coordinates, as offsetAtPoint
    // expects, so the centre must lead back to the same offset.
    const QRect Box = Text->characterRect(6);
    QCOMPARE(Text->offsetAtPoint(Box.center()), 6);
}

// Collects the text of each insertion event through a hook, so no screen reader has to be running.
// Arrivals in a flood have to be gathered into few announcements, with the newest entry in the
// last one.
void tst_LogMemo::screenReaderHearsNewEntries()
{
    auto Log = ShownLog();
    QVERIFY(Log);
    QStringList Inserted;
    Log->View.SetOnAnnounce([&Inserted](QAccessibleEvent &Event) {
        if (Event.type() == QAccessible::TextInserted)
            Inserted << static_cast<QAccessibleTextInsertEvent &>(Event).textInserted();
    });
    QElapsedTimer Clock;
    Clock.start();
    for (int I = 0; I < 1000; ++I) {
        Log->Model.AddReceivedEntry("10.0.0.1", "4000", "flood " + QByteArray::number(I));
        if (I % 50 == 0) QCoreApplication::processEvents();
    }
    QTRY_VERIFY(!Inserted.isEmpty() && Inserted.back().endsWith("flood 999\n"));
    const qint64 Elapsed = Clock.elapsed();
    // A few a second, however many arrive.
    QVERIFY2(Inserted.size() <= 2 + Elapsed / 250, qPrintable(QString::number(Inserted.size())));

    // A received entry on its own is heard with its header.
    Inserted.clear();
    Log->Model.AddReceivedEntry("10.0.0.2", "5000", "alone");
    // Compares the whole list, so header and text must come in one announcement and not in two.
    QTRY_COMPARE(Inserted, QStringList{"FROM: 10.0.0.2:5000\nalone\n"});
}

// Asking where something is must not lay out, scroll or start following, even when the lines and
// font have changed since the last paint.
void tst_LogMemo::queriesMoveNothing()
{
    auto Log = ShownLog();
    QVERIFY(Log);
    for (int I = 0; I < 50; ++I) Log->Model.AddEntry(QString("entry %1").arg(I));
    Settle(*Log);
    Wheel(*Log, 2);
    const TLogPlace Top = Log->View.TopPlace();
    const QRect Shown = Log->View.CharacterRect(TLogPosition{Top.Line + 1, 0});
    QVERIFY(!Shown.isEmpty());
    // New lines and a new font, not drawn yet: queries answer from what was drawn, or not at all.
    for (int I = 0; I < 20; ++I) Log->Model.AddEntry("later");
    QFont Font = Log->View.font();
    Font.setPointSizeF(Font.pointSizeF() * 2);
    Log->View.setFont(Font);
    // The answers are ignored; only side effects matter. The points run from above the viewport to
    // below it, so positions outside are asked for too.
    for (int Y = -10; Y < Log->View.viewport()->height() + 10; Y += 3) Log->View.PositionAt(QPoint(5, Y));
    QAccessibleTextInterface *Text = QAccessible::queryAccessibleInterface(&Log->View)->textInterface();
    Text->characterRect(0);
    Text->offsetAtPoint(Log->View.viewport()->mapToGlobal(QPoint(5, 5)));
    QCOMPARE(Log->View.TopPlace(), Top);
    QVERIFY(!Log->Window.Following());
    Settle(*Log);
    QCOMPARE(Log->View.TopPlace(), Top);
    // The larger font shows only after this paint, and the line is still in its place below the
    // top.
    QVERIFY(Log->View.CharacterRect(TLogPosition{Top.Line + 1, 0}).height() > Shown.height());
}

// Selects by key, by double click and by extending with Shift, and expects the primary selection
// to change each time without a copy being asked for.
void tst_LogMemo::everySelectionSetsPrimary()
{
    QClipboard *Clipboard = QGuiApplication::clipboard();
    if (!Clipboard->supportsSelection()) QSKIP("this platform has no primary selection");
    auto Log = ShownLog();
    QVERIFY(Log);
    Log->Model.AddEntry("alpha beta");
    Log->Model.AddEntry("gamma");
    Settle(*Log);
    Log->View.setFocus();
    QTRY_VERIFY(Log->View.hasFocus());
    QTest::keyClick(&Log->View, Qt::Key_A, Qt::ControlModifier);
    QTRY_COMPARE(Clipboard->text(QClipboard::Selection), QString("alpha beta\ngamma"));
    QTest::mouseDClick(Log->View.viewport(), Qt::LeftButton, {}, ShownRows(*Log, 0).front().topLeft() + QPoint(2, 2));
    QTRY_COMPARE(Clipboard->text(QClipboard::Selection), QString("alpha"));
    // Extends from the start of the double-clicked word, so "alpha" stays in the selection.
    QTest::keyClick(&Log->View, Qt::Key_End, Qt::ShiftModifier);
    QTRY_COMPARE(Clipboard->text(QClipboard::Selection), QString("alpha beta"));
    // As shown, as a copy is.
    Log->Model.AddEntry("bell\a");
    Settle(*Log);
    QTest::keyClick(&Log->View, Qt::Key_End, Qt::ShiftModifier | Qt::ControlModifier);
    QTRY_COMPARE(Clipboard->text(QClipboard::Selection), QString("alpha beta\ngamma\nbell\u2407"));
}

// Supplies main(), which makes the application object and runs the private slots. The .moc include
// after it is needed because a class with Q_OBJECT is defined in a .cpp file.
QTEST_MAIN(tst_LogMemo)
#include "tst_LogMemo.moc"
