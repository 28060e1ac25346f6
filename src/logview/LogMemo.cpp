// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogMemo.h"

#include "LogAccessible.h"
#include "LogCopy.h"
#include "LogDateText.h"
#include "LogFilterBar.h"
#include "LogFind.h"
#include "LogFindBar.h"
#include "LogHexDump.h"
#include "SourceColours.h"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>

#include <algorithm>
#include <cmath>

namespace {

// Lines that arrive within this time are told to screen readers as one announcement.
constexpr int AnnounceMilliseconds = 250;
// Arrivals are drawn at most this often (one frame at 60 Hz): under a flood each event-loop
// turn brings new lines, and drawing them every turn would take the time to receive them.
constexpr int ArrivalFrameMilliseconds = 16;

} // namespace

// The layouts call back into the view for a line's text whenever they lack it, so the function
// given here runs later, from Get, and never while the members are being set up.
TLogMemo::TLogMemo(QWidget *Parent)
    : QAbstractScrollArea(Parent)
    , FLayouts([this](qint64 Line, TLogLayouts::TLaid &Laid) {
        // One read of the line: it may cost a block read in the store.
        const TLogLine Stored = Model().Line(Line);
        Laid.Received = Model().Decoded(Stored);
        Laid.Kind = Stored.Kind;
        // Time and date stay empty for a line of text and for an entry without a time; only an
        // entry's own line carries them.
        if (!FShowTimes || Stored.Kind == TLogKind::Text || Stored.Facts.Time == NoLogTime) return;
        Laid.Time = LogTimeText(Stored.Facts.Time);
        if (StartsADay(Line, Stored.Facts.Time)) Laid.Date = LogDateText(LogLocalDate(Stored.Facts.Time));
    })
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    FAutoScroll.setInterval(50);
    connect(&FAutoScroll, &QTimer::timeout, this, &TLogMemo::AutoScroll);
    FAnnounce.setSingleShot(true);
    FAnnounce.setInterval(AnnounceMilliseconds);
    connect(&FAnnounce, &QTimer::timeout, this, &TLogMemo::Announce);
    FArrivalFrame.setSingleShot(true);
    connect(&FArrivalFrame, &QTimer::timeout, this, &TLogMemo::ShownChanged);
    FFind = std::make_unique<TLogFind>(*this);
    InstallLogAccessibility();
}

TLogMemo::~TLogMemo() = default;

// Cuts the old window's connections before taking the new one, or both would drive this view.
// WindowCleared then drops what still refers to the old window's lines. Window may be null, which
// leaves the view without a log.
void TLogMemo::SetWindow(TLogWindow *Window)
{
    for (const QMetaObject::Connection &Wire : FWiring) disconnect(Wire);
    FWiring.clear();
    FWindow = Window;
    WindowCleared();
    if (!Window) return;
    Window->WantOutput();
    FTopShown = TLogPlace{FirstLine(), 0};
    FWiring = {
        connect(Window, &TLogWindow::OutputChanged, this, &TLogMemo::Arrived),
        connect(Window, &TLogWindow::Cleared, this, &TLogMemo::WindowCleared),
        connect(Window, &TLogWindow::Renumbered, this, &TLogMemo::WindowRenumbered),
        connect(Window, &TLogWindow::MarkChanged, this, &TLogMemo::ShownChanged),
        connect(Window, &TLogWindow::Scrolled, this, &TLogMemo::ShownChanged),
        connect(Window, &TLogWindow::SelectionChanged, this, &TLogMemo::ShownChanged),
        connect(Window, &TLogWindow::SelectionMade, this,
            [this] {
                ToPrimary();
                TellCaret(true);
            }),
        connect(Window, &TLogWindow::CaretMoved, this, [this] { TellCaret(false); }),
    };
}

void TLogMemo::Arrived(qint64 From)
{
    // The entry's header is announced with its text.
    if (FAnnounceFrom < 0) FAnnounceFrom = From;
    // A running timer is not restarted: under steady arrivals it would otherwise never fire. Lines
    // that come at 0, 100 and 200 ms are announced together at 250 ms.
    if (!FAnnounce.isActive()) FAnnounce.start();
    ArrivalShown();
}

void TLogMemo::ArrivalShown()
{
    // An update already asked for, or a frame already waited for, will show these lines too.
    if (FUpdatePending || FArrivalFrame.isActive()) return;
    // Before the first paint there is nothing to wait for, so the frame counts as due. Otherwise
    // the rest of it is waited out: 5 ms after a paint the timer runs for 11 ms.
    const qint64 Since = FSincePaint.isValid() ? FSincePaint.elapsed() : ArrivalFrameMilliseconds;
    if (Since >= ArrivalFrameMilliseconds)
        ShownChanged();
    else
        FArrivalFrame.start(static_cast<int>(ArrivalFrameMilliseconds - Since));
}

void TLogMemo::ShownChanged()
{
    // Asking once per event-loop turn: a drain appends many lines, and each update() walks
    // the widget tree.
    if (FUpdatePending) return;
    FUpdatePending = true;
    viewport()->update();
}

// Drops all that refers to lines by number or points into them: copies still being built, layouts,
// a selection being dragged and the announcement that waits. SetWindow calls this too, possibly
// with no window, hence the test of FWindow.
void TLogMemo::WindowCleared()
{
    FCopy.reset();
    FPrimary.reset();
    ForgetLayouts();
    FTopShown = TLogPlace{FWindow ? FirstLine() : 0, 0};
    FSelecting = FPinned = false;
    FAutoScroll.stop();
    FAnnounceFrom = -1;
    if (FFind) FFind->LogCleared();
    ShownChanged();
}

void TLogMemo::WindowRenumbered(qint64 At, qint64 Removed)
{
    // Layouts are kept by line number; the window has moved its own places.
    ForgetLayouts();
    auto Moved = [At, Removed](qint64 Line) { return Line > At + Removed ? Line - Removed : std::min(Line, At); };
    // The row counted within a line whose place was taken, so it starts over. This must come
    // before the line is moved, as the test needs its old number.
    if (FTopShown.Line >= At && FTopShown.Line <= At + Removed) FTopShown.Row = 0;
    FTopShown.Line = Moved(FTopShown.Line);
    if (FAnnounceFrom >= 0) FAnnounceFrom = Moved(FAnnounceFrom);
    FFind->LogRenumbered();
    ShownChanged();
}

// Reports the caret, and before it the selection when Selection is set. The offsets come from the
// accessible text interface, so they count in the text that a screen reader is given, not in lines
// and columns of the log.
void TLogMemo::TellCaret(bool Selection)
{
    if (!QAccessible::isActive()) return;
    QAccessibleInterface *Reader = QAccessible::queryAccessibleInterface(this);
    QAccessibleTextInterface *Text = Reader ? Reader->textInterface() : nullptr;
    if (!Text) return;
    if (Selection) {
        int Start = 0, End = 0;
        Text->selection(0, &Start, &End);
        QAccessibleTextSelectionEvent Selected(this, Start, End);
        Selected.setCursorPosition(Text->cursorPosition());
        QAccessible::updateAccessibility(&Selected);
    }
    QAccessibleTextCursorEvent Moved(this, Text->cursorPosition());
    QAccessible::updateAccessibility(&Moved);
}

// Puts the selection on the clipboard that a middle click pastes, where the platform has one. An
// empty selection leaves that clipboard as it was. FPrimary is separate from FCopy, so selecting
// text does not disturb a copy the user asked for.
void TLogMemo::ToPrimary()
{
    QClipboard *Clipboard = QGuiApplication::clipboard();
    const TLogRange Selected = FWindow->Selection();
    if (!Clipboard->supportsSelection() || Selected.Empty()) return;
    // Past the limit the primary selection keeps what it had: no one asked to save anything.
    FPrimary = std::make_unique<TLogCopy>(
        Model(), Selected, LargestCopy, TLogCopy::TForm::Shown, ShownCopy(), FShowTimes);
    FPrimary->Start(
        [](const QString &Text) { QGuiApplication::clipboard()->setText(Text, QClipboard::Selection); }, {});
}

// No value means that no filter is on and every line counts. The set is returned by value, so a
// copy that takes several slices does not hold a pointer into the window.
std::optional<TLogLineSet> TLogMemo::ShownCopy() const
{
    if (!FWindow->Filtered()) return std::nullopt;
    return *FWindow->Shown();
}

void TLogMemo::Copy()
{
    const TLogRange Selected = FWindow->Selection();
    if (Selected.Empty()) return;
    // Replacing FCopy ends a copy that is still being built, so an older one cannot land on the
    // clipboard after this one. A selection past the limit asks for saving instead.
    FCopy = std::make_unique<TLogCopy>(Model(), Selected, LargestCopy, TLogCopy::TForm::Shown, ShownCopy(), FShowTimes);
    FCopy->Start(
        [](const QString &Text) { QGuiApplication::clipboard()->setText(Text); }, [this] { emit SaveRequested(true); });
}

void TLogMemo::CopyAsHex()
{
    const TLogRange Selected = FWindow->Selection();
    if (Selected.Empty()) return;
    // Built at once, not in slices as Copy is: its own, smaller limit (every line taken adds a
    // character at least) keeps that to a tenth of a second or so. A copy still being built
    // would overwrite it when done.
    FCopy.reset();
    // No value means that the dump would pass its limit; the clipboard is then left alone and
    // saving is asked for.
    const std::optional<QString> Dump = SelectionHexDump(Model(), Selected, LargestHexCopy, ShownCopy());
    if (Dump)
        QGuiApplication::clipboard()->setText(*Dump);
    else
        emit SaveRequested(true);
}

// The order matters: the layouts must fit the present width before places are measured, and the
// view must stop following before it moves to the match, or its top would still be taken from the
// log's end.
void TLogMemo::ShowMatch(const TLogRange &Match)
{
    Configure();
    HoldCurrent();
    EnsureShown(Match.From);
    FWindow->Select(Match.From, Match.To);
}

// Gives each open bar its height out of the viewport's margins, so that the bars cover no lines; a
// closed one gets 0. isVisibleTo asks whether the bar would show along with the view, so this also
// works before the view itself is on screen.
void TLogMemo::LayOutBars()
{
    TLogFindBar *FindBar = FFind->FindBar();
    TLogFilterBar *FilterBar = FFind->FilterBar();
    const int Top = FindBar->isVisibleTo(this) ? FindBar->sizeHint().height() : 0;
    const int Bottom = FilterBar->isVisibleTo(this) ? FilterBar->sizeHint().height() : 0;
    setViewportMargins(0, Top, 0, Bottom);
    const QRect Inside = contentsRect();
    FindBar->setGeometry(Inside.left(), Inside.top(), Inside.width(), Top);
    // QRect's bottom() is the last row inside, hence the 1: in a rectangle from 0 with height 100,
    // a bar 20 high starts at 80.
    FilterBar->setGeometry(Inside.left(), Inside.bottom() + 1 - Bottom, Inside.width(), Bottom);
    ShownChanged();
}

// The height left for rows between the margins, at least 1 however small the view gets.
int TLogMemo::Room() const
{
    return std::max(1, viewport()->height() - 2 * Margin);
}

void TLogMemo::ForgetLayouts()
{
    // The shown lines point into the layouts.
    FShown.clear();
    FLayouts.Forget();
}

// Brings the layouts up to date with font, width, style and time column. Code that measures rows
// calls it first; when nothing changed the layouts are kept. FShown is cleared whenever they are
// dropped, as it points into them.
void TLogMemo::Configure()
{
    // The column holds the widest time and a space on either side.
    const int TimeColumn = FShowTimes
        ? fontMetrics().horizontalAdvance(QStringLiteral("00:00:00.000")) + 2 * fontMetrics().horizontalAdvance(u' ')
        : 0;
    if (FLayouts.Configure(
            font(), std::max(1, viewport()->width() - 2 * Margin), TLogStyle::From(palette()), TimeColumn))
        FShown.clear();
    // Which entry comes before a line, and so where the day changes, moves with the filter.
    if (FShowTimes && FWindow && FWindow->ShownChanges() != FLaidForShown) {
        FLaidForShown = FWindow->ShownChanges();
        ForgetLayouts();
    }
}

// Walks up to the nearest shown entry that has a time and compares local dates, so 23:59 followed
// by 00:01 starts a day. Lines of text and entries without a time are passed over.
bool TLogMemo::StartsADay(qint64 Line, TLogTime Time) const
{
    // The entry shown before it is a few lines up: the walk is short, and bounded all the same.
    constexpr int Farthest = 4096;
    qint64 Before = FWindow->PreviousShown(Line);
    for (int Step = 0; Step < Farthest && Before >= FirstLine(); ++Step, Before = FWindow->PreviousShown(Before)) {
        const TLogLine Stored = Model().Line(Before);
        if (Stored.Kind == TLogKind::Text || Stored.Facts.Time == NoLogTime) continue;
        return LogLocalDate(Stored.Facts.Time) != LogLocalDate(Time);
    }
    // No earlier time was found, or none within the steps allowed: the date is drawn, so the first
    // entry with a time gets one.
    return true;
}

// Rebuilds FShown, the lines in view with their tops, which PositionAt and CharacterRect read. It
// starts at the current top and goes down through the shown lines until the viewport is full or
// the log ends.
void TLogMemo::Refresh()
{
    Configure();
    FShown.clear();
    // An empty log's top is its first line, row 0, followed or held: nothing to lay out.
    FTopShown = CurrentTop();
    if (!FWindow->AnyShown()) return;
    const TLogLayouts::TLaid &TopLaid = FLayouts.Get(FTopShown.Line);
    // A held row may no longer exist after the view was widened: row 5 of a line that now has 3
    // rows becomes row 2.
    FTopShown.Row = std::clamp(FTopShown.Row, 0, TopLaid.Layout.lineCount() - 1);
    // The top line may begin above the view, so that its top row sits at the margin: if that row
    // starts 40 pixels down the line, the line's top is at Margin - 40.
    int Y = Margin - static_cast<int>(TopLaid.RowTop(FTopShown.Row));
    qint64 Line = FTopShown.Line;
    for (; Line < EndLine() && Y < viewport()->height(); Line = FWindow->NextShown(Line)) {
        const TLogLayouts::TLaid &Laid = FLayouts.Get(Line);
        FShown.push_back(TShownLine{Line, Y, &Laid});
        Y += Laid.Height;
    }
    // Left until the loop has ended: Line is now one past the last line shown, so the layouts that
    // FShown points to are all kept.
    FLayouts.KeepOnly(FTopShown.Line, Line);
}

// Finds the top that puts the log's last row at the bottom of the view. It takes row heights off
// the room, from the last row upwards, until one does not fit; the place just below that row is
// the answer. With 100 pixels and rows of 30 the fourth row from the end fails, so the third is
// the top.
TLogPlace TLogMemo::BottomPlace()
{
    int Y = Room();
    for (qint64 Line = FWindow->LastShown(); Line >= FirstLine(); Line = FWindow->PreviousShown(Line)) {
        const TLogLayouts::TLaid &Laid = FLayouts.Get(Line);
        const int Rows = Laid.Layout.lineCount();
        for (int Row = Rows - 1; Row >= 0; --Row) {
            // A line's last row reaches down to the line's full height. Row 0 starts at 0, so the
            // date row above the text is counted with it.
            const qreal Below = Row + 1 < Rows ? Laid.RowTop(Row + 1) : Laid.Height;
            Y -= static_cast<int>(std::ceil(Below - Laid.RowTop(Row)));
            if (Y >= 0) continue;
            if (Row + 1 < Rows) return TLogPlace{Line, Row + 1};
            // The row that did not fit was its line's last, so the view starts with the next shown
            // line.
            if (const qint64 Next = FWindow->NextShown(Line); Next < EndLine()) return TLogPlace{Next, 0};
            return TLogPlace{Line, Row}; // one row taller than the log: show it anyway
        }
    }
    // Everything fits, so the top is the first shown line, or the window's first line when none is
    // shown.
    return TLogPlace{FWindow->AnyShown() ? FWindow->FirstShown() : FirstLine(), 0};
}

// While following, the top is worked out from the end each time, so it moves along with new lines;
// otherwise the window keeps it.
TLogPlace TLogMemo::CurrentTop()
{
    return FWindow->Following() ? BottomPlace() : FWindow->Top();
}

// Turns following into holding at the very place now in view, so nothing jumps. A view already
// held stays as it is.
void TLogMemo::HoldCurrent()
{
    if (FWindow->Following()) FWindow->HoldAt(CurrentTop());
}

void TLogMemo::ScrollRows(qint64 Rows)
{
    Configure();
    // A view that follows is at the bottom already; scrolling down must not turn it into a held
    // one.
    if (FWindow->Following() && Rows >= 0) return;
    HoldCurrent();
    FWindow->Scroll(Rows, BottomPlace(), [this](qint64 Line) { return RowsOf(Line); });
}

void TLogMemo::ScrollToTop()
{
    const TLogPlace Top{FWindow->FirstShown(), 0};
    // A log shorter than the view is at its bottom when at its top.
    if (BottomPlace() <= Top)
        FWindow->Follow();
    else
        FWindow->HoldAt(Top);
}

// An empty rectangle means no marker: the view follows the log, or nothing new is unseen.
// Otherwise the marker is sized to its label and stands 2 pixels from the bottom right corner.
QRect TLogMemo::NewEntriesMarker() const
{
    if (FWindow->Following() || FWindow->Unseen() == 0) return {};
    const QString Label = NewEntriesLabel();
    const QFontMetrics Metrics = fontMetrics();
    const QSize Size(Metrics.horizontalAdvance(Label) + Metrics.height(), Metrics.height() + 2);
    return QRect(QPoint(viewport()->width() - Size.width() - 2, viewport()->height() - Size.height() - 2), Size);
}

QString TLogMemo::NewEntriesLabel() const
{
    // The plural count is an int, so a larger number is capped, not wrapped round.
    return tr("\u2193 %n new", nullptr, static_cast<int>(std::min<qint64>(FWindow->Unseen(), INT_MAX)));
}

// Uses the lines of the last Refresh. A point above or below the viewport is moved to its edge, so
// a drag that leaves the view still gives a position.
TLogPosition TLogMemo::PositionAt(QPoint Point) const
{
    if (FShown.empty()) return TLogPosition{FirstLine(), 0};
    const int Y = std::clamp(Point.y(), 0, viewport()->height() - 1);
    for (const TShownLine &Shown : FShown) {
        const QTextLayout &Layout = Shown.Laid->Layout;
        // The last line in view also takes points in the empty space below it.
        if (Y >= Shown.Top + Shown.Laid->Height && &Shown != &FShown.back()) continue;
        const int Rows = Layout.lineCount();
        int Row = 0;
        while (Row + 1 < Rows && Y >= Shown.Top + Layout.lineAt(Row + 1).y()) ++Row;
        // Rows scrolled off above the top row are out of view, yet a point in the top margin would
        // land on one of them.
        if (Shown.Line == FTopShown.Line) Row = std::max(Row, FTopShown.Row);
        // The rows' own positions in the layout include the time column and the indent, so only
        // the margin comes off.
        return TLogPosition{Shown.Line, Layout.lineAt(Row).xToCursor(Point.x() - Margin)};
    }
    return TLogPosition{FShown.back().Line, FShown.back().Laid->Received.size()};
}

// The rectangle of the character at a position in viewport coordinates, empty when its line is not
// among those in view.
QRect TLogMemo::CharacterRect(TLogPosition At) const
{
    for (const TShownLine &Shown : FShown) {
        if (Shown.Line != At.Line) continue;
        const QTextLayout &Layout = Shown.Laid->Layout;
        const int Column = ColumnIn(Layout, At.Column);
        const QTextLine Row = Layout.lineForTextPosition(Column);
        if (!Row.isValid()) return {};
        const qreal Left = Row.cursorToX(Column);
        // At the end of a row there is no next character to measure to, so the width is 1.
        const qreal Right = Column < Row.textStart() + Row.textLength() ? Row.cursorToX(Column + 1) : Left + 1;
        return QRect(QPoint(Margin + static_cast<int>(Left), Shown.Top + static_cast<int>(Row.y())),
            QSize(std::max(1, static_cast<int>(Right - Left)), static_cast<int>(std::ceil(Row.height()))));
    }
    return {};
}

std::pair<qint64, qint64> TLogMemo::ReadableLines() const
{
    constexpr qint64 Beside = 8;
    const qint64 Shown = std::max<qint64>(1, static_cast<qint64>(FShown.size()));
    if (FWindow->Filtered()) {
        // Counted in shown lines, a few steps through the set.
        auto Back = [this](qint64 Line, qint64 Steps) {
            for (; Steps > 0; --Steps) {
                // A result before the first line means that no shown line is left above, so the
                // walk stays where it is.
                const qint64 Previous = FWindow->PreviousShown(Line);
                if (Previous < FirstLine()) break;
                Line = Previous;
            }
            return Line;
        };
        auto Forward = [this](qint64 Line, qint64 Steps) {
            for (; Steps > 0 && Line < EndLine(); --Steps) Line = FWindow->NextShown(Line);
            return Line;
        };
        if (FWindow->Following()) return {Back(EndLine(), Shown + Beside), EndLine()};
        const qint64 Top = FWindow->Top().Line;
        return {Back(Top, Beside), Forward(Top, Shown + Beside)};
    }
    qint64 From = 0, To = 0;
    if (FWindow->Following()) {
        To = EndLine();
        From = To - Shown - Beside;
    } else {
        From = FWindow->Top().Line - Beside;
        To = FWindow->Top().Line + Shown + Beside;
    }
    // Near either end of the log the lines beside the view do not exist, so both bounds are
    // brought back inside.
    return {std::max(From, FirstLine()), std::clamp(To, FirstLine(), EndLine())};
}

// Builds the text of the shown lines from First to End - 1. Starts and Lines run in parallel: the
// line numbered Lines[I] begins at offset Starts[I] in the text.
QString TLogMemo::ReadableText(
    qint64 First, qint64 End, std::vector<qsizetype> &Starts, std::vector<qint64> &Lines) const
{
    Lines.clear();
    if (!FWindow->Filtered()) {
        QString Text = Model().ShownText(First, End, Starts);
        // Without a filter the line numbers have no gaps, so they are counted up from the first
        // line, one for each start.
        for (qint64 Line = std::max(First, FirstLine()); Lines.size() < Starts.size(); ++Line) Lines.push_back(Line);
        return Text;
    }
    QString Text;
    Starts.clear();
    TLogLineSet::TRuns Runs;
    // Under a filter the text is put together from runs of neighbouring lines, each taken from the
    // model in one go.
    FWindow->Shown()->Runs(First, End, Runs);
    std::vector<qsizetype> RunStarts;
    for (const auto &[From, To] : Runs) {
        const QString Run = Model().ShownText(From, To, RunStarts);
        for (std::size_t I = 0; I < RunStarts.size(); ++I) {
            // A run's starts count from its own beginning, so the length of the text before it is
            // added: after 40 characters, starts 0 and 12 become 40 and 52. The run must be
            // appended after this, not before.
            Starts.push_back(Text.size() + RunStarts[I]);
            Lines.push_back(From + static_cast<qint64>(I));
        }
        Text += Run;
    }
    return Text;
}

// FOnAnnounce, when set, hears of the event even if no screen reader is active.
void TLogMemo::TellScreenReaders(QAccessibleEvent &Event)
{
    if (QAccessible::isActive()) QAccessible::updateAccessibility(&Event);
    if (FOnAnnounce) FOnAnnounce(Event);
}

void TLogMemo::Announce()
{
    // Taken and reset before any return below, so the next arrival starts a new batch even when
    // this one is not told.
    const qint64 From = FAnnounceFrom;
    FAnnounceFrom = -1;
    // Arrivals from now on start the next announcement, drawn or not.
    if (FWindow) FWindow->WantOutput();
    if ((!QAccessible::isActive() && !FOnAnnounce) || From < 0 || !FWindow) return;
    // A held view does not read out the new lines; it only reports that its description changed.
    if (!FWindow->Following()) {
        QAccessibleEvent Described(this, QAccessible::DescriptionChanged);
        TellScreenReaders(Described);
        return;
    }
    // The new lines that the screen reader is given, at their offsets in its text.
    const auto [First, End] = ReadableLines();
    std::vector<qsizetype> Starts;
    std::vector<qint64> Lines;
    const QString Text = ReadableText(First, End, Starts, Lines);
    const auto Arrived = std::lower_bound(Lines.begin(), Lines.end(), From);
    const qsizetype Offset = Arrived == Lines.end() ? Text.size()
                                                    : Starts[static_cast<std::size_t>(Arrived - Lines.begin())];
    const QString Inserted = Text.sliced(Offset);
    if (Inserted.isEmpty()) return;
    QAccessibleTextInsertEvent Insert(this, static_cast<int>(Offset), Inserted);
    TellScreenReaders(Insert);
}

// The layouts hold no colour by source, so a repaint is enough.
void TLogMemo::SetColoursBySource(bool Colours)
{
    if (Colours == FColoursBySource) return;
    FColoursBySource = Colours;
    ShownChanged();
}

void TLogMemo::SetShowTimes(bool Show)
{
    if (Show == FShowTimes) return;
    FShowTimes = Show;
    // Each layout was filled with or without its time and date under the old setting, so all must
    // be made anew.
    ForgetLayouts();
    ShownChanged();
    emit ShowTimesChanged(Show);
}
