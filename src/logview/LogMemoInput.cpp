// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogMemo.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QToolTip>

int TLogMemo::PageRows() const
{
    return std::max(1, Room() / std::max(1, fontMetrics().lineSpacing()) - 1);
}

TLogMemo::Position TLogMemo::RowMove(Position From, int Rows)
{
    const QTextLayout &Start = FLayouts.Get(From.Line).Layout;
    const int Column = ColumnIn(Start, From.Column);
    const QTextLine StartRow = Start.lineForTextPosition(Column);
    const qreal X = StartRow.cursorToX(Column);
    qint64 Line = From.Line;
    qint64 Target = StartRow.lineNumber() + qint64(Rows);
    while (Target < 0) {
        if (Line == FirstLine()) return Position{Line, 0};
        --Line;
        Target += FLayouts.RowsOf(Line);
    }
    while (Target >= FLayouts.RowsOf(Line)) {
        if (Line + 1 >= EndLine()) return Position{Line, FLayouts.Get(Line).Received.size()};
        Target -= FLayouts.RowsOf(Line);
        ++Line;
    }
    return Position{Line, FLayouts.Get(Line).Layout.lineAt(static_cast<int>(Target)).xToCursor(X)};
}

TLogMemo::Position TLogMemo::RowEdge(Position From, bool End)
{
    const QTextLayout &Layout = FLayouts.Get(From.Line).Layout;
    const QTextLine Row = Layout.lineForTextPosition(ColumnIn(Layout, From.Column));
    if (!End) return Position{From.Line, Row.textStart()};
    if (Row.lineNumber() == Layout.lineCount() - 1) return Position{From.Line, Layout.text().size()};
    return Position{From.Line, Row.textStart() + Row.textLength()};
}

void TLogMemo::EnsureShown(Position At)
{
    const QTextLayout &Layout = FLayouts.Get(At.Line).Layout;
    const TLogPlace Place{At.Line, Layout.lineForTextPosition(ColumnIn(Layout, At.Column)).lineNumber()};
    const TLogPlace Top = CurrentTop();
    const auto RowsOf = [this](qint64 Line) { return FLayouts.RowsOf(Line); };
    if (Place < Top) {
        FView.HoldAt(Place);
        return;
    }
    // Below the page that starts at Top? Then bring it to the page's last row.
    TLogView Probe = FView;
    Probe.HoldAt(Top);
    Probe.Scroll(PageRows(), TLogPlace{EndLine(), 0}, RowsOf);
    if (Place <= Probe.Top()) return;
    FView.HoldAt(Place);
    FView.Scroll(-PageRows(), BottomPlace(), RowsOf);
}

void TLogMemo::MoveCaret(Position To, bool Extend)
{
    FCursor = To;
    if (!Extend) FAnchor = To;
    EnsureShown(To);
    if (Extend)
        Selected();
    else
        TellCaret(false);
    ShownChanged();
}

void TLogMemo::keyPressEvent(QKeyEvent *Event)
{
    if (Event == QKeySequence::SelectAll) {
        SelectAll();
        return;
    }
    if (Event == QKeySequence::Copy) {
        Copy();
        return;
    }
    if (FStore.Count() == 0) {
        Event->ignore();
        return;
    }
    Refresh();
    FCursor = Clamped(FCursor);
    FAnchor = Clamped(FAnchor);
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
        if (Shift)
            MoveCaret(RowMove(FCursor, Rows), true);
        else
            ScrollRows(Rows);
        return;
    }
    case Qt::Key_Home:
    case Qt::Key_End: {
        const bool ToEnd = Event->key() == Qt::Key_End;
        // Only Shift+Control+End reads the last line, which may cost a block read.
        if (Shift && !Control)
            MoveCaret(RowEdge(FCursor, ToEnd), true);
        else if (Shift)
            MoveCaret(
                ToEnd ? Position{EndLine() - 1, ReceivedText(EndLine() - 1).size()} : Position{FirstLine(), 0}, true);
        else if (ToEnd)
            Follow();
        else
            ScrollToTop();
        return;
    }
    case Qt::Key_Left:
    case Qt::Key_Right: {
        const bool Back = Event->key() == Qt::Key_Left;
        const QTextLayout &Layout = FLayouts.Get(FCursor.Line).Layout;
        const int Column = ColumnIn(Layout, FCursor.Column);
        Position To = FCursor;
        if (Back && Column == 0 && FCursor.Line > FirstLine())
            To = Position{FCursor.Line - 1, ReceivedText(FCursor.Line - 1).size()};
        else if (!Back && Column == Layout.text().size() && FCursor.Line + 1 < EndLine())
            To = Position{FCursor.Line + 1, 0};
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
    FWheelRest += Event->angleDelta().y();
    const int Notches = FWheelRest / 120;
    FWheelRest %= 120;
    if (Notches) ScrollRows(-qint64(Notches) * QApplication::wheelScrollLines());
    Event->accept();
}

std::pair<TLogMemo::Position, TLogMemo::Position> TLogMemo::UnitAround(Position At) const
{
    const QString Text = ReceivedText(At.Line);
    if (FUnit == SelectUnit::Line) return {Position{At.Line, 0}, Position{At.Line, Text.size()}};
    qsizetype From = std::min(At.Column, Text.size()), To = From;
    if (FUnit == SelectUnit::Word) {
        while (From > 0 && !Text[From - 1].isSpace()) --From;
        while (To < Text.size() && !Text[To].isSpace()) ++To;
    }
    return {Position{At.Line, From}, Position{At.Line, To}};
}

void TLogMemo::StartSelecting(QPoint Point, SelectUnit Unit, bool Extend)
{
    // While the button is down, arrivals do not move what is under it.
    if (FView.Following()) {
        HoldCurrent();
        FPinned = true;
    }
    FUnit = Unit;
    const auto [From, To] = UnitAround(PositionAt(Point));
    if (!Extend) {
        FUnitFrom = From;
        FUnitTo = To;
        FAnchor = From;
    }
    FCursor = To;
    FSelecting = true;
    FDragPoint = Point;
    ShownChanged();
}

void TLogMemo::DragTo(QPoint Point)
{
    const Position At = PositionAt(Point);
    const auto [From, To] = UnitAround(At);
    // Dragged back past where it started, the selection grows the other way, in whole units.
    if (At < FUnitFrom) {
        FAnchor = FUnitTo;
        FCursor = From;
    } else {
        FAnchor = FUnitFrom;
        FCursor = FUnit == SelectUnit::Character ? At : To;
    }
    ShownChanged();
}

void TLogMemo::mousePressEvent(QMouseEvent *Event)
{
    if (Event->button() != Qt::LeftButton) return;
    Refresh();
    const QPoint Point = Event->position().toPoint();
    if (NewEntriesMarker().contains(Point)) {
        Follow();
        return;
    }
    const bool Third = FSinceDoubleClick.isValid() && FSinceDoubleClick.elapsed() < QApplication::doubleClickInterval()
        && (Point - FDoubleClickPoint).manhattanLength() < QApplication::startDragDistance();
    FSinceDoubleClick.invalidate();
    const bool Extend = !Third && (Event->modifiers() & Qt::ShiftModifier);
    if (Extend) FUnitFrom = FUnitTo = FAnchor;
    StartSelecting(Point, Third ? SelectUnit::Line : SelectUnit::Character, Extend);
    if (Third) Selected();
}

void TLogMemo::mouseMoveEvent(QMouseEvent *Event)
{
    if (!FSelecting || !(Event->buttons() & Qt::LeftButton)) return;
    FDragPoint = Event->position().toPoint();
    const bool Outside = FDragPoint.y() < 0 || FDragPoint.y() >= viewport()->height();
    if (Outside && !FAutoScroll.isActive()) AutoScroll();
    if (Outside)
        FAutoScroll.start();
    else
        FAutoScroll.stop();
    Refresh();
    DragTo(FDragPoint);
}

void TLogMemo::AutoScroll()
{
    if (!FSelecting) {
        FAutoScroll.stop();
        return;
    }
    const int Beyond = FDragPoint.y() < 0 ? FDragPoint.y() : FDragPoint.y() - viewport()->height() + 1;
    const int Rows = Beyond / std::max(1, fontMetrics().lineSpacing()) + (Beyond < 0 ? -1 : 1);
    ScrollRows(Rows);
    // Scrolling down to the bottom must not start following under the pointer.
    HoldCurrent();
    Refresh();
    DragTo(FDragPoint);
}

void TLogMemo::mouseReleaseEvent(QMouseEvent *Event)
{
    if (Event->button() != Qt::LeftButton || !FSelecting) return;
    FSelecting = false;
    FAutoScroll.stop();
    if (FPinned) {
        FPinned = false;
        if (!FView.Following() && FView.Top() >= BottomPlace()) FView.Follow();
    }
    if (FAnchor != FCursor) Selected();
    ShownChanged();
}

void TLogMemo::mouseDoubleClickEvent(QMouseEvent *Event)
{
    if (Event->button() != Qt::LeftButton) return;
    Refresh();
    const QPoint Point = Event->position().toPoint();
    FSinceDoubleClick.start();
    FDoubleClickPoint = Point;
    StartSelecting(Point, SelectUnit::Word, false);
    Selected();
}

void TLogMemo::contextMenuEvent(QContextMenuEvent *Event)
{
    QMenu Menu(this);
    QAction *CopyAction = Menu.addAction(tr("&Copy"));
    CopyAction->setShortcut(QKeySequence::Copy);
    CopyAction->setEnabled(SelectionStart() != SelectionEnd());
    QAction *SelectAllAction = Menu.addAction(tr("Select &All"));
    SelectAllAction->setShortcut(QKeySequence::SelectAll);
    SelectAllAction->setEnabled(LineCount() > 0);
    Menu.addSeparator();
    QAction *SaveAction = Menu.addAction(tr("&Save Log\u2026"));
    SaveAction->setShortcut(QKeySequence::Save);
    const QAction *Chosen = Menu.exec(Event->globalPos());
    if (Chosen == CopyAction) Copy();
    if (Chosen == SelectAllAction) SelectAll();
    if (Chosen == SaveAction) emit SaveRequested(false);
}

void TLogMemo::focusInEvent(QFocusEvent *Event)
{
    QAbstractScrollArea::focusInEvent(Event);
    Refresh();
    // The caret starts among the rows shown.
    const bool Shown = std::any_of(
        FShown.begin(), FShown.end(), [this](const ShownLine &S) { return S.Line == FCursor.Line; });
    if (!Shown && !FShown.empty() && FAnchor == FCursor) {
        FCursor = FAnchor = FView.Following() ? Position{FShown.back().Line, FShown.back().Laid->Received.size()}
                                              : Position{FShown.front().Line, 0};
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
        const Position At = PositionAt(Help->pos());
        const TSendMark Mark = KindOf(At.Line) == TLogKind::Header ? SendMarkOf(At.Line) : TSendMark{};
        if (Mark.Why.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(Help->globalPos(), Mark.Why, viewport());
        return true;
    }
    return QAbstractScrollArea::viewportEvent(Event);
}
