/*
 * Draws a growing log in a scroll area and lets the user select and copy from it. The adding
 * methods append bytes to FStore and end in LinesAdded, which marks the scroll range stale and
 * asks for one repaint; paintEvent then has LayOutShown rebuild the range and the layouts in view.
 * The hidden vertical scroll bar holds the index of the top line, and scrollContentsBy turns its
 * changes into a repaint. Mouse events become line and column positions through PositionAt, which
 * reads the same layouts. A change of lines, size or font must set FRangeStale or FShownStale
 * first, or both would use old layouts.
 */
#include "LogMemo.h"

#include "LogAccessible.h"
#include "LogText.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>

#include <algorithm>

namespace {

// Pixels left free at the edges. Drawing adds it and PositionAt takes it off again, so both must
// use the same value.
constexpr int Margin = 4;

} // namespace

TLogMemo::TLogMemo(QWidget *Parent)
    : QAbstractScrollArea(Parent)
    , FDecodeNarrow([](QByteArrayView Bytes) { return QString::fromUtf8(Bytes); })
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Hidden, but still in use: the bar's value, range and page step are the scroll state that the
    // keys and LayOutShown work with.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    // One step is one log line, however many rows it wraps to.
    verticalScrollBar()->setSingleStep(1);
    InstallLogAccessibility();
}

// Defined here because destroying FShown needs the full QTextLayout, which the header only
// declares.
TLogMemo::~TLogMemo() = default;

void TLogMemo::SetNarrowDecoder(Decoder Decode)
{
    FDecodeNarrow = std::move(Decode);
    viewport()->update();
}

void TLogMemo::AddEntry(const QString &Entry)
{
    AppendEntry(Entry.toUtf8(), TLogEncoding::Utf8, TLogKind::Text);
    LinesAdded();
}

qint64 TLogMemo::AddSentEntry(const QString &Header, const QString &Message)
{
    // Read before the append, since Count() grows with the header itself. With 10 dropped and 90
    // held, the header gets number 100.
    const qint64 HeaderLine = FStore.Dropped() + FStore.Count();
    AppendEntry(Header.toUtf8(), TLogEncoding::Utf8, TLogKind::Header);
    AppendEntry(Message.toUtf8(), TLogEncoding::Utf8, TLogKind::Text);
    LinesAdded();
    return HeaderLine;
}

void TLogMemo::SetSendMark(qint64 HeaderLine, TSendMark Mark)
{
    FStore.SetSendMark(HeaderLine, std::move(Mark));
    ShownChanged();
}

void TLogMemo::AddReceivedEntry(QByteArrayView IP, QByteArrayView Port, QByteArrayView Text)
{
    // Stored straight from its parts as a single line, without the CR LF split that AppendEntry
    // gives the text below.
    FStore.Append({"FROM: ", IP, ":", Port}, TLogEncoding::Narrow, TLogKind::Header);
    AppendEntry(Text, TLogEncoding::Narrow, TLogKind::Text);
    LinesAdded();
}

void TLogMemo::AddNotice(const QString &Text)
{
    AppendEntry(Text.toUtf8(), TLogEncoding::Utf8, TLogKind::Notice);
    LinesAdded();
}

void TLogMemo::AppendEntry(QByteArrayView Entry, TLogEncoding How, TLogKind Kind)
{
    // Line-breaking characters other than CR LF stay in the stored bytes; they are shown as
    // symbols when the line is drawn.
    ForEachCrLfPiece(Entry, [&](QByteArrayView Piece) { FStore.Append({Piece}, How, Kind); });
}

void TLogMemo::LinesAdded()
{
    if (!FFollowNewest) {
        // Back to the newest line at once; the range catches up with the new lines when drawn.
        FFollowNewest = true;
        // Unblocked, the new value would reach scrollContentsBy, which works out FFollowNewest
        // again from a range that does not yet count the new lines.
        const QSignalBlocker Quiet(verticalScrollBar());
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    }
    FRangeStale = true;
    ShownChanged();
}

void TLogMemo::ShownChanged()
{
    // Set before the early return below, so a change that comes while a paint is pending is still
    // laid out by that paint.
    FShownStale = true;
    // Asking once per event-loop turn: a drain appends many lines, and each update() walks
    // the widget tree.
    if (FUpdatePending) return;
    // Stays set until paintEvent clears it; until then further changes only mark their state.
    FUpdatePending = true;
    viewport()->update();
}

void TLogMemo::Clear()
{
    FStore.Clear();
    FShown.clear();
    // Old positions would point at lines that are gone.
    FAnchor = FCursor = Position{};
    FFollowNewest = true;
    FRangeStale = true;
    ShownChanged();
}

// Line is an index into the lines now held, from 0. The result is decoded anew on each call, so
// loops over the whole log pay for every line.
QString TLogMemo::LineText(qsizetype Line) const
{
    const TLogLine Stored = FStore.Line(Line);
    return VisibleLineText(Stored.Encoding == TLogEncoding::Utf8 ? QString::fromUtf8(Stored.Bytes)
                                                                 : FDecodeNarrow(Stored.Bytes));
}

QString TLogMemo::Text() const
{
    QString Result;
    for (qsizetype Line = 0; Line < FStore.Count(); ++Line) Result += LineText(Line) + u'\n';
    return Result;
}

QString TLogMemo::SelectedText() const
{
    const Position Start = SelectionStart(), End = SelectionEnd();
    // Also covers a selection whose end is no longer a held line.
    if (Start == End || End.Line >= FStore.Count()) return {};
    QString Result;
    for (qsizetype Line = Start.Line; Line <= End.Line; ++Line) {
        const QString Text = LineText(Line);
        const qsizetype From = Line == Start.Line ? std::min(Start.Column, Text.size()) : 0;
        const qsizetype To = Line == End.Line ? std::min(End.Column, Text.size()) : Text.size();
        Result += Text.mid(From, To - From);
        if (Line != End.Line) Result += u'\n';
    }
    return Result;
}

// Anchor may come after Cursor: SelectionStart and SelectionEnd sort them. The layouts do not
// depend on the selection, so a plain repaint is enough.
void TLogMemo::Select(Position Anchor, Position Cursor)
{
    FAnchor = Anchor;
    FCursor = Cursor;
    viewport()->update();
}

void TLogMemo::SelectAll()
{
    if (FStore.Count() == 0) return;
    const qsizetype Last = FStore.Count() - 1;
    Select(Position{0, 0}, Position{Last, LineText(Last).size()});
}

void TLogMemo::Copy() const
{
    const QString Selected = SelectedText();
    // With nothing selected the clipboard keeps what it had.
    if (!Selected.isEmpty()) QGuiApplication::clipboard()->setText(Selected);
}

qsizetype TLogMemo::OffsetOf(Position At) const
{
    qsizetype Offset = 0;
    for (qsizetype Line = 0; Line < At.Line && Line < FStore.Count(); ++Line) Offset += LineText(Line).size() + 1;
    return Offset + At.Column;
}

TLogMemo::Position TLogMemo::PositionOf(qsizetype Offset) const
{
    for (qsizetype Line = 0; Line < FStore.Count(); ++Line) {
        const qsizetype Length = LineText(Line).size();
        if (Offset <= Length) return Position{Line, Offset};
        Offset -= Length + 1;
    }
    if (FStore.Count() == 0) return Position{};
    return Position{FStore.Count() - 1, LineText(FStore.Count() - 1).size()};
}

int TLogMemo::TextWidth() const
{
    // At least 1, as a viewport narrower than both margins would give a width of zero or less.
    return std::max(1, viewport()->width() - 2 * Margin);
}

std::unique_ptr<QTextLayout> TLogMemo::LayOut(qsizetype Line) const
{
    auto Layout = std::make_unique<QTextLayout>(LineText(Line), font());
    QTextOption Option;
    // A word wider than the view is broken anywhere, since there is no sideways scrolling to reach
    // its rest.
    Option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    Layout->setTextOption(Option);
    Layout->setCacheEnabled(true);
    const int Width = TextWidth();
    qreal Height = 0;
    Layout->beginLayout();
    for (QTextLine Row = Layout->createLine(); Row.isValid(); Row = Layout->createLine()) {
        // The width decides how much text this row takes, and so where the next createLine starts;
        // the height is known only after it.
        Row.setLineWidth(Width);
        Row.setPosition(QPointF(0, Height));
        Height += Row.height();
    }
    Layout->endLayout();
    return Layout;
}

TLogMemo::Layouts TLogMemo::UpdateScrollRange() const
{
    FRangeStale = false;
    // The last top line that still shows the newest line whole: lay out from the end upwards.
    const int Room = viewport()->height() - 2 * Margin;
    // Top ends as the index of the first line of the last page. With 50 lines of 20 pixels and a
    // Room of 100, five fit and the sixth would make 120, so Top is 45 and the range 0 to 45.
    qsizetype Top = FStore.Count();
    qreal Used = 0;
    Layouts Newest;
    while (Top > 0) {
        auto Layout = LayOut(Top - 1);
        const qreal Height = Layout->boundingRect().height();
        // The newest line is taken even when it alone is taller than the view; otherwise Top would
        // stay past the last line and nothing would show.
        if (Used + Height > Room && Top < FStore.Count()) break;
        Used += Height;
        Newest.push_back(std::move(Layout));
        --Top;
    }
    std::reverse(Newest.begin(), Newest.end());
    QScrollBar *Bar = verticalScrollBar();
    // This runs inside a paint: a signal from setRange or setValue would come back through
    // scrollContentsBy and ask for another.
    const QSignalBlocker Quiet(Bar);
    Bar->setRange(0, static_cast<int>(std::min<qsizetype>(Top, INT_MAX)));
    Bar->setPageStep(std::max(1, Room / std::max(1, fontMetrics().height())));
    if (FFollowNewest) Bar->setValue(Bar->maximum());
    return Newest;
}

void TLogMemo::LayOutShown() const
{
    // While the log follows the newest line, the range's layouts are the ones shown: each line
    // is laid out once per paint.
    Layouts Newest;
    // Must come before the bar's value is read below, as it may move it.
    if (FRangeStale) Newest = UpdateScrollRange();
    const qsizetype FirstNewest = FStore.Count() - static_cast<qsizetype>(Newest.size());
    FShown.clear();
    int Top = Margin;
    for (qsizetype Line = verticalScrollBar()->value(); Line < FStore.Count() && Top < viewport()->height(); ++Line) {
        auto Layout = Line >= FirstNewest ? std::move(Newest[static_cast<std::size_t>(Line - FirstNewest)]) : LayOut(Line);
        // Rounded up, so that the next line never starts over the last pixels of this one.
        const int Height = static_cast<int>(std::ceil(Layout->boundingRect().height()));
        FShown.push_back(ShownLine{Line, Top, Height, std::move(Layout)});
        Top += Height;
    }
    FShownStale = false;
}

void TLogMemo::paintEvent(QPaintEvent *)
{
    // Cleared first, so that a change from here on can ask for the next paint.
    FUpdatePending = false;
    if (FShownStale || FRangeStale) LayOutShown();
    QPainter Painter(viewport());
    const Position Start = SelectionStart(), End = SelectionEnd();
    QTextCharFormat Selected;
    Selected.setBackground(palette().brush(QPalette::Highlight));
    Selected.setForeground(palette().brush(QPalette::HighlightedText));

    for (const ShownLine &Shown : FShown) {
        QList<QTextLayout::FormatRange> Selections;
        if (Start < End && Start.Line <= Shown.Line && Shown.Line <= End.Line) {
            const qsizetype From = Shown.Line == Start.Line ? Start.Column : 0;
            // A line selected through its end counts one more for its line break, which gives an
            // empty line inside the selection a range too.
            const qsizetype To = Shown.Line == End.Line ? End.Column : Shown.Layout->text().size() + 1;
            if (To > From) Selections.append({static_cast<int>(From), static_cast<int>(To - From), Selected});
        }
        Shown.Layout->draw(&Painter, QPointF(Margin, Shown.Top), Selections);
    }
}

TLogMemo::Position TLogMemo::PositionAt(QPoint Point) const
{
    // The mouse may come between a change and its paint, so the layouts are brought up to date
    // here as well.
    if (FShownStale || FRangeStale) LayOutShown();
    if (FShown.empty()) return Position{std::max<qsizetype>(0, FStore.Count() - 1), 0};
    if (Point.y() < FShown.front().Top) return Position{FShown.front().Line, 0};
    for (const ShownLine &Shown : FShown) {
        const QTextLayout &Layout = *Shown.Layout;
        if (Point.y() >= Shown.Top + Shown.Height) continue;
        for (int Row = 0; Row < Layout.lineCount(); ++Row) {
            const QTextLine Line = Layout.lineAt(Row);
            // The last row takes what is left, as the rounded height can reach a little below it.
            if (Point.y() < Shown.Top + Line.y() + Line.height() || Row == Layout.lineCount() - 1)
                return Position{Shown.Line, Line.xToCursor(Point.x() - Margin)};
        }
    }
    // Below the last line shown, the position is the end of that line.
    const ShownLine &Last = FShown.back();
    return Position{Last.Line, Last.Layout->text().size()};
}

void TLogMemo::resizeEvent(QResizeEvent *Event)
{
    QAbstractScrollArea::resizeEvent(Event);
    // The width changes how lines wrap and the height how many fit, so the last page must be
    // measured again.
    FRangeStale = true;
    ShownChanged();
}

void TLogMemo::changeEvent(QEvent *Event)
{
    QAbstractScrollArea::changeEvent(Event);
    if (Event->type() == QEvent::FontChange) {
        FRangeStale = true;
        ShownChanged();
    }
}

void TLogMemo::scrollContentsBy(int, int)
{
    // Scrolling back to the end turns following on again. The range itself does not change here,
    // so only the shown lines are marked stale.
    FFollowNewest = verticalScrollBar()->value() == verticalScrollBar()->maximum();
    ShownChanged();
}

void TLogMemo::keyPressEvent(QKeyEvent *Event)
{
    static constexpr std::pair<int, QAbstractSlider::SliderAction> Scrolls[] = {
        {Qt::Key_Up, QAbstractSlider::SliderSingleStepSub},
        {Qt::Key_Down, QAbstractSlider::SliderSingleStepAdd},
        {Qt::Key_PageUp, QAbstractSlider::SliderPageStepSub},
        {Qt::Key_PageDown, QAbstractSlider::SliderPageStepAdd},
        {Qt::Key_Home, QAbstractSlider::SliderToMinimum},
        {Qt::Key_End, QAbstractSlider::SliderToMaximum},
    };
    if (Event == QKeySequence::SelectAll) {
        SelectAll();
        return;
    }
    if (Event == QKeySequence::Copy) {
        Copy();
        return;
    }
    for (const auto &[Key, Action] : Scrolls) {
        if (Event->key() != Key) continue;
        verticalScrollBar()->triggerAction(Action);
        return;
    }
    // Other keys go on to the parent widget.
    Event->ignore();
}

void TLogMemo::mousePressEvent(QMouseEvent *Event)
{
    if (Event->button() != Qt::LeftButton) return;
    const Position At = PositionAt(Event->position().toPoint());
    // Shift keeps the old anchor and moves only the cursor end, which extends the selection.
    if (Event->modifiers() & Qt::ShiftModifier)
        Select(FAnchor, At);
    else
        Select(At, At);
    FSelecting = true;
}

void TLogMemo::mouseMoveEvent(QMouseEvent *Event)
{
    if (!FSelecting || !(Event->buttons() & Qt::LeftButton)) return;
    Select(FAnchor, PositionAt(Event->position().toPoint()));
}

void TLogMemo::mouseReleaseEvent(QMouseEvent *Event)
{
    if (Event->button() != Qt::LeftButton || !FSelecting) return;
    FSelecting = false;
    QClipboard *Clipboard = QGuiApplication::clipboard();
    const QString Selected = SelectedText();
    // Only where the platform has a selection clipboard, as X11 does. A plain click selects
    // nothing and leaves its content alone.
    if (Clipboard->supportsSelection() && !Selected.isEmpty()) Clipboard->setText(Selected, QClipboard::Selection);
}

void TLogMemo::mouseDoubleClickEvent(QMouseEvent *Event)
{
    if (Event->button() != Qt::LeftButton) return;
    // The word under the pointer.
    const Position At = PositionAt(Event->position().toPoint());
    if (At.Line >= FStore.Count()) return;
    const QString Text = LineText(At.Line);
    // Both ends grow from the clicked column up to white space. In "foo bar", column 5 gives 4 to
    // 7, which is "bar"; between two spaces the selection is empty. FSelecting stays off, so a
    // move before the release keeps the word.
    qsizetype From = std::min(At.Column, Text.size()), To = From;
    while (From > 0 && !Text[From - 1].isSpace()) --From;
    while (To < Text.size() && !Text[To].isSpace()) ++To;
    Select(Position{At.Line, From}, Position{At.Line, To});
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
    const QAction *Chosen = Menu.exec(Event->globalPos());
    // Chosen is null when the menu is dismissed, and then neither action matches.
    if (Chosen == CopyAction) Copy();
    if (Chosen == SelectAllAction) SelectAll();
}
