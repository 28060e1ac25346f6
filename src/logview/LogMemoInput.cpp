// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogMemo.h"

#include "LogCopy.h"
#include "LogEntryDetails.h"
#include "LogFind.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QToolTip>

// Turns keys, wheel, mouse, menu, focus and tooltip events into scrolling, caret moves, selections
// and requests. Handlers that map a point or the caret to text call Refresh beforehand where the
// log may have changed, because PositionAt, CharacterRect and FLayouts answer for the rows last
// laid out. A mouse selection runs from a press through moves and timed scrolling to the release,
// sharing FSelecting, FDragPoint and FPinned. A double click also leaves its time and place for
// the next press, which may be a third click.
int TLogMemo::PageRows() const
{
    // One row fewer than fits, so that paging keeps a row in common: 400 pixels of room at a
    // spacing of 16 give 24. The inner max prevents a division by zero, the outer one lets a page
    // key move at least one row in a tiny view.
    return std::max(1, Room() / std::max(1, fontMetrics().lineSpacing()) - 1);
}

// Keeps the horizontal position, not the column, and crosses into neighbouring shown lines, so
// lines hidden by a filter are stepped over. X is taken afresh from From on each call. A move past
// either end of the log stops at the first shown line's start or the last one's end.
TLogPosition TLogMemo::RowMove(TLogPosition From, int Rows)
{
    const QTextLayout &Start = FLayouts.Get(From.Line).Layout;
    const int Column = ColumnIn(Start, From.Column);
    const QTextLine StartRow = Start.lineForTextPosition(Column);
    const qreal X = StartRow.cursorToX(Column);
    qint64 Line = From.Line;
    // Target counts rows from the first row of Line and goes negative above it. From row 1, moving
    // by -3 gives -2; a previous line of 4 rows turns that into 2, its third row.
    qint64 Target = StartRow.lineNumber() + qint64(Rows);
    while (Target < 0) {
        const qint64 Previous = FWindow->PreviousShown(Line);
        if (Previous < FirstLine()) return TLogPosition{Line, 0};
        Line = Previous;
        Target += RowsOf(Line);
    }
    // From row 2 of a line of 3 rows, moving by 2 gives 4; taking off the 3 rows leaves 1, the
    // second row of the next shown line. Afterwards Target lies between 0 and RowsOf(Line) - 1, as
    // lineAt needs.
    while (Target >= RowsOf(Line)) {
        const qint64 Next = FWindow->NextShown(Line);
        if (Next >= EndLine()) return TLogPosition{Line, FLayouts.Get(Line).Received.size()};
        Target -= RowsOf(Line);
        Line = Next;
    }
    return TLogPosition{Line, FLayouts.Get(Line).Layout.lineAt(static_cast<int>(Target)).xToCursor(X)};
}

TLogPosition TLogMemo::RowEdge(TLogPosition From, bool End)
{
    const QTextLayout &Layout = FLayouts.Get(From.Line).Layout;
    const QTextLine Row = Layout.lineForTextPosition(ColumnIn(Layout, From.Column));
    if (!End) return TLogPosition{From.Line, Row.textStart()};
    if (Row.lineNumber() == Layout.lineCount() - 1) return TLogPosition{From.Line, Layout.text().size()};
    // On a wrapped row the end is also the position where the next row starts: a row from 80 with
    // 80 characters ends at 160.
    return TLogPosition{From.Line, Row.textStart() + Row.textLength()};
}

// Scrolls no further than needed: a place above the view becomes its top row, one below becomes
// the page's last row, and one already on the page moves nothing.
void TLogMemo::EnsureShown(TLogPosition At)
{
    const QTextLayout &Layout = FLayouts.Get(At.Line).Layout;
    const TLogPlace Place{At.Line, Layout.lineForTextPosition(ColumnIn(Layout, At.Column)).lineNumber()};
    const TLogPlace Top = CurrentTop();
    const auto Rows = [this](qint64 Line) { return RowsOf(Line); };
    if (Place < Top) {
        FWindow->HoldAt(Place);
        return;
    }
    // Below the page that starts at Top? Then bring it to the page's last row.
    if (Place <= FWindow->Moved(Top, PageRows(), TLogPlace{EndLine(), 0}, Rows)) return;
    // Puts the place at the top and then goes back a page. With the top at row 10 and PageRows at
    // 24, rows 10 to 34 count as shown; for row 50 the view is held there and scrolled by -24, so
    // that it starts at row 26.
    FWindow->HoldAt(Place);
    FWindow->Scroll(-PageRows(), BottomPlace(), Rows);
}

void TLogMemo::MoveCaret(TLogPosition To, bool Extend)
{
    EnsureShown(To);
    FWindow->MoveCaret(To, Extend);
}

// The order matters: select all, copy, the menu and Escape are dealt with before the test for
// shown lines, and the cases after it rely on there being one. Keys not used here are ignored,
// which passes them on to the parent widget.
void TLogMemo::keyPressEvent(QKeyEvent *Event)
{
    if (Event == QKeySequence::SelectAll) {
        FWindow->SelectAll();
        return;
    }
    if (Event == QKeySequence::Copy) {
        Copy();
        return;
    }
    if (Event->key() == Qt::Key_F10 && Event->modifiers() == Qt::ShiftModifier) {
        // The menu key's other name: the menu opens at the caret, or at the log's corner.
        Refresh();
        const QRect Caret = CharacterRect(FWindow->Caret());
        const QPoint At = Caret.isEmpty() ? QPoint(Margin, Margin) : Caret.bottomLeft();
        // The event can live on the stack because contextMenuEvent returns only once the menu has
        // closed. The Keyboard reason makes it take the entry at the caret instead of the one at
        // the point.
        QContextMenuEvent Menu(QContextMenuEvent::Keyboard, At, viewport()->mapToGlobal(At));
        contextMenuEvent(&Menu);
        return;
    }
    // Escape is taken only while a filter is on; otherwise it ends up ignored, so that a parent
    // can use it.
    if (Event->key() == Qt::Key_Escape && Event->modifiers() == Qt::NoModifier && FFind->Filtering()) {
        FFind->ShowAll();
        return;
    }
    if (!FWindow->AnyShown()) {
        Event->ignore();
        return;
    }
    Refresh();
    const TLogPosition Caret = FWindow->Caret();
    const bool Shift = Event->modifiers() & Qt::ShiftModifier;
    const bool Control = Event->modifiers() & Qt::ControlModifier;
    switch (Event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        const int Key = Event->key();
        const int Rows = Key == Qt::Key_Up ? -1
            : Key == Qt::Key_Down          ? 1
            : Key == Qt::Key_PageUp        ? -PageRows()
                                           : PageRows();
        // Without Shift the view scrolls and the caret stays where it is, even if that leaves it
        // out of view.
        if (Shift)
            MoveCaret(RowMove(Caret, Rows), true);
        else
            ScrollRows(Rows);
        return;
    }
    case Qt::Key_Home:
    case Qt::Key_End: {
        const bool ToEnd = Event->key() == Qt::Key_End;
        // Only Shift+Control+End reads the last line, which may cost a block read.
        if (Shift && !Control)
            MoveCaret(RowEdge(Caret, ToEnd), true);
        else if (Shift)
            MoveCaret(ToEnd ? TLogPosition{FWindow->LastShown(), Model().ReceivedText(FWindow->LastShown()).size()}
                            : TLogPosition{FWindow->FirstShown(), 0},
                true);
        else if (ToEnd)
            FWindow->Follow();
        else
            ScrollToTop();
        return;
    }
    case Qt::Key_Left:
    case Qt::Key_Right: {
        const bool Back = Event->key() == Qt::Key_Left;
        const QTextLayout &Layout = FLayouts.Get(Caret.Line).Layout;
        const int Column = ColumnIn(Layout, Caret.Column);
        TLogPosition To = Caret;
        // At a line's edge the caret crosses to the shown neighbour: left from column 0 goes to
        // the end of the line before. At the log's own ends the layout returns the same column, so
        // the caret stays. Inside a line it steps over whole characters as drawn, never into the
        // middle of a surrogate pair.
        const qint64 Previous = FWindow->PreviousShown(Caret.Line), Next = FWindow->NextShown(Caret.Line);
        if (Back && Column == 0 && Previous >= FirstLine())
            To = TLogPosition{Previous, Model().ReceivedText(Previous).size()};
        else if (!Back && Column == Layout.text().size() && Next < EndLine())
            To = TLogPosition{Next, 0};
        else
            To.Column = Back ? Layout.previousCursorPosition(Column) : Layout.nextCursorPosition(Column);
        MoveCaret(To, Shift);
        return;
    }
    default: Event->ignore();
    }
}

void TLogMemo::wheelEvent(QWheelEvent *Event)
{
    // Fine wheels and touchpads send parts of a notch, which add up here until they reach 120.
    // Three steps of 50 make 150: one notch is scrolled and 30 is kept. Division and remainder
    // both round towards zero, so -150 likewise gives -1 and -30.
    FWheelRest += Event->angleDelta().y();
    const int Notches = FWheelRest / 120;
    FWheelRest %= 120;
    if (Notches) ScrollRows(-qint64(Notches) * QApplication::wheelScrollLines());
    Event->accept();
}

// FPinned records that this press stopped the following, so that the release may resume it. A view
// that was already held stays held.
void TLogMemo::StartSelecting(QPoint Point, TLogWindow::TUnit Unit, bool Extend)
{
    // While the button is down, arrivals do not move what is under it.
    if (FWindow->Following()) {
        HoldCurrent();
        FPinned = true;
    }
    FSelecting = true;
    FDragPoint = Point;
    FWindow->StartSelection(PositionAt(Point), Unit, Extend);
}

void TLogMemo::mousePressEvent(QMouseEvent *Event)
{
    if (Event->button() != Qt::LeftButton) return;
    Refresh();
    const QPoint Point = Event->position().toPoint();
    // Returns before FSelecting is set, so the moves and the release that belong to this click do
    // nothing.
    if (NewEntriesMarker().contains(Point)) {
        FWindow->Follow();
        return;
    }
    // A press soon after a double click and close to it is the third click, which selects by
    // lines. Invalidating the timer next makes a fourth press an ordinary one again.
    const bool Third = FSinceDoubleClick.isValid() && FSinceDoubleClick.elapsed() < QApplication::doubleClickInterval()
        && (Point - FDoubleClickPoint).manhattanLength() < QApplication::startDragDistance();
    FSinceDoubleClick.invalidate();
    const bool Extend = !Third && (Event->modifiers() & Qt::ShiftModifier);
    StartSelecting(Point, Third ? TLogWindow::TUnit::Line : TLogWindow::TUnit::Character, Extend);
}

void TLogMemo::mouseMoveEvent(QMouseEvent *Event)
{
    if (!FSelecting || !(Event->buttons() & Qt::LeftButton)) return;
    FDragPoint = Event->position().toPoint();
    const bool Outside = FDragPoint.y() < 0 || FDragPoint.y() >= viewport()->height();
    // The first move outside scrolls at once instead of waiting for the timer, which then carries
    // on while the pointer rests there.
    if (Outside && !FAutoScroll.isActive()) AutoScroll();
    if (Outside)
        FAutoScroll.start();
    else
        FAutoScroll.stop();
    Refresh();
    FWindow->DragSelection(PositionAt(FDragPoint));
}

void TLogMemo::AutoScroll()
{
    if (!FSelecting) {
        FAutoScroll.stop();
        return;
    }
    // Rows grow with the distance from the edge. At a spacing of 16, a pointer 40 pixels beyond
    // the bottom scrolls 40 / 16 + 1 = 3 rows; one at y = -5 scrolls 0 - 1 = -1.
    const int Beyond = FDragPoint.y() < 0 ? FDragPoint.y() : FDragPoint.y() - viewport()->height() + 1;
    const int Rows = Beyond / std::max(1, fontMetrics().lineSpacing()) + (Beyond < 0 ? -1 : 1);
    ScrollRows(Rows);
    // Scrolling down to the bottom must not start following under the pointer.
    HoldCurrent();
    // The pointer has not moved but the text under it has: the rows must be laid out anew before
    // PositionAt can extend the selection to what is there now.
    Refresh();
    FWindow->DragSelection(PositionAt(FDragPoint));
}

void TLogMemo::mouseReleaseEvent(QMouseEvent *Event)
{
    if (Event->button() != Qt::LeftButton || !FSelecting) return;
    FSelecting = false;
    FAutoScroll.stop();
    if (FPinned) {
        FPinned = false;
        // Following resumes only if the view still stands at the bottom. If the drag scrolled up,
        // or entries arrived and moved BottomPlace down, it stays held.
        if (!FWindow->Following() && FWindow->Top() >= BottomPlace()) FWindow->Follow();
    }
    FWindow->EndSelection();
    ShownChanged();
}

void TLogMemo::mouseDoubleClickEvent(QMouseEvent *Event)
{
    if (Event->button() != Qt::LeftButton) return;
    Refresh();
    const QPoint Point = Event->position().toPoint();
    // A received entry's header is answered, not selected from.
    const qint64 Line = PositionAt(Point).Line;
    // With no line shown, the position names no line whose kind could be asked. A header that is
    // not a received one falls through to selecting a word.
    if (!FShown.empty() && Model().KindOf(Line) == TLogKind::Header) {
        const QByteArray Header = ReceivedHeaderOf(Line);
        if (!Header.isEmpty()) {
            Answer(Header);
            return;
        }
    }
    FSinceDoubleClick.start();
    FDoubleClickPoint = Point;
    StartSelecting(Point, TLogWindow::TUnit::Word, false);
}

void TLogMemo::contextMenuEvent(QContextMenuEvent *Event)
{
    QMenu Menu(this);
    QAction *CopyAction = Menu.addAction(tr("&Copy"));
    CopyAction->setShortcut(QKeySequence::Copy);
    CopyAction->setEnabled(FWindow->HasSelection());
    QAction *CopyReceivedAction = Menu.addAction(tr("Copy as &Received"));
    CopyReceivedAction->setEnabled(FWindow->HasSelection());
    QAction *CopyHexAction = Menu.addAction(tr("Copy as He&x"));
    CopyHexAction->setEnabled(FWindow->HasSelection());
    QAction *SelectAllAction = Menu.addAction(tr("Select &All"));
    SelectAllAction->setShortcut(QKeySequence::SelectAll);
    SelectAllAction->setEnabled(FWindow->AnyShown());
    Menu.addSeparator();
    QAction *FindAction = Menu.addAction(tr("&Find\u2026"));
    FindAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    // The entry under the mouse (or, from the keyboard, at the caret): its header, if it is a
    // received one.
    Refresh();
    // A mouse event's point is mapped from the screen to the viewport, since PositionAt takes
    // viewport coordinates.
    const qint64 EntryLine = Event->reason() == QContextMenuEvent::Mouse
        ? PositionAt(viewport()->mapFromGlobal(Event->globalPos())).Line
        : FWindow->Caret().Line;
    // Read before the menu opens: exec runs an event loop in which the log can go on changing, and
    // the choice must still mean the entry that was pointed at.
    const QByteArray Source = ReceivedHeaderOf(EntryLine);
    QAction *AnswerAction = Menu.addAction(tr("Ans&wer This Source"));
    AnswerAction->setEnabled(!Source.isEmpty());
    QAction *SourceAction = Menu.addAction(tr("Only This S&ource"));
    SourceAction->setEnabled(!Source.isEmpty());
    QAction *SentAction = Menu.addAction(tr("Only Se&nt"));
    QAction *ReceivedAction = Menu.addAction(tr("Only Recei&ved"));
    QAction *ShowAllAction = Menu.addAction(tr("Show A&ll"));
    ShowAllAction->setEnabled(FFind->Filtering());
    Menu.addSeparator();
    QAction *TimesAction = Menu.addAction(tr("Show &Times"));
    TimesAction->setCheckable(true);
    TimesAction->setChecked(FShowTimes);
    TimesAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    QAction *ColourAction = Menu.addAction(tr("Colour &by Source"));
    ColourAction->setCheckable(true);
    ColourAction->setChecked(FColoursBySource);
    Menu.addSeparator();
    QAction *SaveAction = Menu.addAction(tr("&Save Log\u2026"));
    SaveAction->setShortcut(QKeySequence::Save);
    QAction *ClearAction = Menu.addAction(tr("Cl&ear Log"));
    ClearAction->setShortcut(QKeySequence(Qt::Key_F9));
    // Null when the menu is dismissed, which matches none of the actions below.
    const QAction *Chosen = Menu.exec(Event->globalPos());
    if (Chosen == ClearAction) emit ClearRequested();
    if (Chosen == TimesAction) SetShowTimes(!FShowTimes);
    if (Chosen == FindAction) FFind->Open();
    if (Chosen == AnswerAction) Answer(Source);
    if (Chosen == SourceAction) FFind->FilterBy(TLogFind::TFilter::Source, Source);
    if (Chosen == SentAction) FFind->FilterBy(TLogFind::TFilter::Sent);
    if (Chosen == ReceivedAction) FFind->FilterBy(TLogFind::TFilter::Received);
    if (Chosen == ShowAllAction) FFind->ShowAll();
    if (Chosen == CopyAction) Copy();
    if (Chosen == CopyHexAction) CopyAsHex();
    if (Chosen == ColourAction) SetColoursBySource(!FColoursBySource);
    // Tested again although the action was enabled for a selection, which may have gone while the
    // menu was open.
    if (Chosen == CopyReceivedAction && !FWindow->Selection().Empty()) {
        // As Copy does, but with the characters that arrived; it takes the place of a copy still
        // being built, and one too large is offered for saving (which writes the shown form).
        FCopy = std::make_unique<TLogCopy>(
            Model(), FWindow->Selection(), LargestCopy, TLogCopy::TForm::Received, ShownCopy());
        FCopy->Start([](const QString &Text) { QGuiApplication::clipboard()->setText(Text); },
            [this] { emit SaveRequested(true); });
    }
    if (Chosen == SelectAllAction) FWindow->SelectAll();
    if (Chosen == SaveAction) emit SaveRequested(false);
}

QByteArray TLogMemo::ReceivedHeaderOf(qint64 Line) const
{
    // An entry is a few lines: the walk back to its header is short, and bounded all the same.
    constexpr int FarthestHeader = 4096;
    for (int Step = 0; Step < FarthestHeader && Line >= FirstLine(); ++Step, Line = FWindow->PreviousShown(Line)) {
        const TLogLine Stored = Model().Line(Line);
        if (Stored.Kind == TLogKind::Text) continue;
        return Stored.Kind == TLogKind::Header && Stored.Bytes.startsWith("FROM: ") ? Stored.Bytes : QByteArray();
    }
    return {};
}

// Header must begin with "FROM: ", as sliced needs those six bytes; both callers pass on only what
// ReceivedHeaderOf found.
void TLogMemo::Answer(const QByteArray &Header)
{
    // "FROM: " and the source, all of it ASCII: a dotted address, a colon and the port.
    const QByteArrayView Source = QByteArrayView(Header).sliced(qsizetype(sizeof "FROM: " - 1));
    // What precedes the last colon is the address and what follows it the port; without a colon no
    // signal is raised.
    const qsizetype Colon = Source.lastIndexOf(':');
    if (Colon < 0) return;
    emit AnswerRequested(QString::fromLatin1(Source.first(Colon)), QString::fromLatin1(Source.sliced(Colon + 1)));
}

void TLogMemo::focusInEvent(QFocusEvent *Event)
{
    QAbstractScrollArea::focusInEvent(Event);
    Refresh();
    // The caret starts among the rows shown.
    const qint64 CaretLine = FWindow->Caret().Line;
    const bool Shown = std::any_of(
        FShown.begin(), FShown.end(), [CaretLine](const TShownLine &S) { return S.Line == CaretLine; });
    // A caret out of view goes to the end of the last shown line while following, else to the
    // start of the first. It is left alone while there is a selection.
    if (!Shown && !FShown.empty() && !FWindow->HasSelection()) {
        FWindow->PlaceCaret(FWindow->Following() ? TLogPosition{FShown.back().Line, FShown.back().Laid->Received.size()}
                                                 : TLogPosition{FShown.front().Line, 0});
    }
    ShownChanged();
}

void TLogMemo::focusOutEvent(QFocusEvent *Event)
{
    QAbstractScrollArea::focusOutEvent(Event);
    ShownChanged();
}

bool TLogMemo::viewportEvent(QEvent *Event)
{
    if (Event->type() == QEvent::ToolTip) {
        const auto *Help = static_cast<QHelpEvent *>(Event);
        const QString Details = LogEntryDetails(Model(), PositionAt(Help->pos()).Line);
        // Hiding takes away a tip that may still be up for another entry.
        if (Details.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(Help->globalPos(), Details, viewport());
        return true;
    }
    return QAbstractScrollArea::viewportEvent(Event);
}
