// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogMemo.h"

#include "LogAccessible.h"
#include "LogCopy.h"
#include "LogText.h"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>

#include <algorithm>
#include <cmath>

namespace {

constexpr int AnnounceMilliseconds = 250;
// Arrivals are drawn at most this often (one frame at 60 Hz): under a flood each event-loop
// turn brings new lines, and drawing them every turn would take the time to receive them.
constexpr int ArrivalFrameMilliseconds = 16;

} // namespace

TLogMemo::TLogMemo(QWidget *Parent)
    : QAbstractScrollArea(Parent)
    , FDecodeNarrow([](QByteArrayView Bytes) { return QString::fromUtf8(Bytes); })
    , FLayouts([this](qint64 Line, QString &Text, TLogKind &Kind) {
        // One read of the line: it may cost a block read in the store.
        const TLogLine Stored = FStore.Line(static_cast<qsizetype>(Line - FirstLine()));
        Text = Decoded(Stored);
        Kind = Stored.Kind;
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
    InstallLogAccessibility();
}

TLogMemo::~TLogMemo() = default;

void TLogMemo::SetNarrowDecoder(Decoder Decode)
{
    FDecodeNarrow = std::move(Decode);
    ForgetLayouts();
    ++FChanges;
    ShownChanged();
}

void TLogMemo::AddEntry(const QString &Entry)
{
    AppendEntry(Entry.toUtf8(), TLogEncoding::Utf8, TLogKind::Text);
    EntryAdded();
}

qint64 TLogMemo::AddSentEntry(const QString &Header, const QString &Message)
{
    const qint64 HeaderLine = EndLine();
    AppendEntry(Header.toUtf8(), TLogEncoding::Utf8, TLogKind::Header);
    AppendEntry(Message.toUtf8(), TLogEncoding::Utf8, TLogKind::Text);
    EntryAdded();
    return HeaderLine;
}

void TLogMemo::SetSendMark(qint64 HeaderLine, TSendMark Mark)
{
    FStore.SetSendMark(HeaderLine, std::move(Mark));
    ShownChanged();
}

void TLogMemo::AddReceivedEntry(QByteArrayView IP, QByteArrayView Port, QByteArrayView Text)
{
    // The header is announced with its text.
    if (FAnnounceFrom < 0) FAnnounceFrom = EndLine();
    FStore.Append({"FROM: ", IP, ":", Port}, TLogEncoding::Narrow, TLogKind::Header);
    AppendEntry(Text, TLogEncoding::Narrow, TLogKind::Text);
    EntryAdded();
}

void TLogMemo::AddNotice(const QString &Text)
{
    AppendEntry(Text.toUtf8(), TLogEncoding::Utf8, TLogKind::Notice);
    EntryAdded();
}

void TLogMemo::AppendEntry(QByteArrayView Entry, TLogEncoding How, TLogKind Kind)
{
    if (FAnnounceFrom < 0) FAnnounceFrom = EndLine();
    // Line-breaking characters other than CR LF stay in the stored bytes; they are shown as
    // symbols when the line is drawn.
    ForEachCrLfPiece(Entry, [&](QByteArrayView Piece) { FStore.Append({Piece}, How, Kind); });
}

void TLogMemo::EntryAdded()
{
    ++FChanges;
    FView.EntryAdded();
    if (!FAnnounce.isActive()) FAnnounce.start();
    ArrivalShown();
}

void TLogMemo::ArrivalShown()
{
    if (FUpdatePending || FArrivalFrame.isActive()) return;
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

void TLogMemo::Clear()
{
    FCopy.reset();
    FPrimary.reset();
    FStore.Clear();
    ForgetLayouts();
    FView.Clear();
    FTopShown = TLogPlace{};
    FAnchor = FCursor = Position{};
    FSelecting = FPinned = false;
    FAutoScroll.stop();
    FAnnounceFrom = -1;
    ++FChanges;
    ShownChanged();
}

QString TLogMemo::ReceivedText(qint64 Line) const
{
    if (Line < FirstLine() || Line >= EndLine()) return {};
    return Decoded(FStore.Line(static_cast<qsizetype>(Line - FirstLine())));
}

QString TLogMemo::Decoded(const TLogLine &Stored) const
{
    return Stored.Encoding == TLogEncoding::Utf8 ? QString::fromUtf8(Stored.Bytes) : FDecodeNarrow(Stored.Bytes);
}

QString TLogMemo::LineText(qint64 Line) const
{
    return VisibleLineText(ReceivedText(Line));
}

TLogKind TLogMemo::KindOf(qint64 Line) const
{
    if (Line < FirstLine() || Line >= EndLine()) return TLogKind::Text;
    return FStore.Line(static_cast<qsizetype>(Line - FirstLine())).Kind;
}

TSendMark TLogMemo::SendMarkOf(qint64 Line) const
{
    if (Line < FirstLine() || Line >= EndLine()) return {};
    return FStore.SendMarkOf(static_cast<qsizetype>(Line - FirstLine()));
}

QString TLogMemo::Text() const
{
    QString Result;
    for (qint64 Line = FirstLine(); Line < EndLine(); ++Line) Result += LineText(Line) + u'\n';
    return Result;
}

TLogMemo::Position TLogMemo::Clamped(Position At) const
{
    if (At.Line < FirstLine()) return Position{FirstLine(), 0};
    return At;
}

QString TLogMemo::SelectedText() const
{
    const Position Start = Clamped(SelectionStart()), End = Clamped(SelectionEnd());
    if (Start == End || End.Line >= EndLine()) return {};
    QString Result;
    for (qint64 Line = Start.Line; Line <= End.Line; ++Line) {
        const QString Text = ReceivedText(Line);
        const qsizetype To = Line == End.Line ? std::min(End.Column, Text.size()) : Text.size();
        const qsizetype From = Line == Start.Line ? std::min(Start.Column, To) : 0;
        Result += QStringView(Text).sliced(From, To - From);
        if (Line != End.Line) Result += u'\n';
    }
    return Result;
}

void TLogMemo::Select(Position Anchor, Position Cursor)
{
    FAnchor = Anchor;
    FCursor = Cursor;
    Selected();
    ShownChanged();
}

void TLogMemo::SelectAll()
{
    if (FStore.Count() == 0) return;
    Select(Position{FirstLine(), 0}, Position{EndLine() - 1, ReceivedText(EndLine() - 1).size()});
}

void TLogMemo::Selected()
{
    ToPrimary();
    TellCaret(true);
}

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

std::unique_ptr<TLogCopy> TLogMemo::CopyOf(Position Start, Position End) const
{
    return std::make_unique<TLogCopy>(Start.Line, Start.Column, End.Line, End.Column, LargestCopy,
        [this](qint64 Line) { return ReceivedText(Line); });
}

void TLogMemo::ToPrimary()
{
    QClipboard *Clipboard = QGuiApplication::clipboard();
    const Position Start = Clamped(SelectionStart()), End = Clamped(SelectionEnd());
    if (!Clipboard->supportsSelection() || Start == End) return;
    // Past the limit the primary selection keeps what it had: no one asked to save anything.
    FPrimary = CopyOf(Start, End);
    FPrimary->Start(
        [](const QString &Text) { QGuiApplication::clipboard()->setText(Text, QClipboard::Selection); }, {});
}

void TLogMemo::Copy()
{
    const Position Start = Clamped(SelectionStart()), End = Clamped(SelectionEnd());
    if (Start == End || End.Line >= EndLine()) return;
    FCopy = CopyOf(Start, End);
    FCopy->Start(
        [](const QString &Text) { QGuiApplication::clipboard()->setText(Text); }, [this] { emit SaveRequested(true); });
}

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

void TLogMemo::Configure()
{
    if (FLayouts.Configure(font(), std::max(1, viewport()->width() - 2 * Margin), TLogStyle::From(palette())))
        FShown.clear();
}

void TLogMemo::Refresh()
{
    Configure();
    FShown.clear();
    // An empty log's top is its first line, row 0, followed or held: nothing to lay out.
    FTopShown = CurrentTop();
    if (FStore.Count() == 0) return;
    const TLogLayouts::Laid &TopLaid = FLayouts.Get(FTopShown.Line);
    FTopShown.Row = std::clamp(FTopShown.Row, 0, TopLaid.Layout.lineCount() - 1);
    int Y = Margin - static_cast<int>(TopLaid.Layout.lineAt(FTopShown.Row).y());
    qint64 Line = FTopShown.Line;
    for (; Line < EndLine() && Y < viewport()->height(); ++Line) {
        const TLogLayouts::Laid &Laid = FLayouts.Get(Line);
        FShown.push_back(ShownLine{Line, Y, &Laid});
        Y += Laid.Height;
    }
    FLayouts.KeepOnly(FTopShown.Line, Line);
}

TLogPlace TLogMemo::BottomPlace()
{
    int Y = Room();
    for (qint64 Line = EndLine() - 1; Line >= FirstLine(); --Line) {
        const TLogLayouts::Laid &Laid = FLayouts.Get(Line);
        const int Rows = Laid.Layout.lineCount();
        for (int Row = Rows - 1; Row >= 0; --Row) {
            const qreal Below = Row + 1 < Rows ? Laid.Layout.lineAt(Row + 1).y() : Laid.Height;
            Y -= static_cast<int>(std::ceil(Below - Laid.Layout.lineAt(Row).y()));
            if (Y >= 0) continue;
            if (Row + 1 < Rows) return TLogPlace{Line, Row + 1};
            if (Line + 1 < EndLine()) return TLogPlace{Line + 1, 0};
            return TLogPlace{Line, Row}; // one row taller than the log: show it anyway
        }
    }
    return TLogPlace{FirstLine(), 0};
}

TLogPlace TLogMemo::CurrentTop()
{
    FView.SetBounds(FirstLine(), EndLine());
    return FView.Following() ? BottomPlace() : FView.Top();
}

void TLogMemo::HoldCurrent()
{
    if (FView.Following()) FView.HoldAt(CurrentTop());
}

void TLogMemo::ScrollRows(qint64 Rows)
{
    Configure();
    if (FView.Following() && Rows >= 0) return;
    HoldCurrent();
    FView.Scroll(Rows, BottomPlace(), [this](qint64 Line) { return FLayouts.RowsOf(Line); });
    ShownChanged();
}

void TLogMemo::ScrollToTop()
{
    const TLogPlace Top{FirstLine(), 0};
    // A log shorter than the view is at its bottom when at its top.
    if (BottomPlace() <= Top)
        FView.Follow();
    else
        FView.HoldAt(Top);
    ShownChanged();
}

void TLogMemo::Follow()
{
    FView.Follow();
    ShownChanged();
}

QRect TLogMemo::NewEntriesMarker() const
{
    if (FView.Following() || FView.Unseen() == 0) return {};
    const QString Label = NewEntriesLabel();
    const QFontMetrics Metrics = fontMetrics();
    const QSize Size(Metrics.horizontalAdvance(Label) + Metrics.height(), Metrics.height() + 2);
    return QRect(QPoint(viewport()->width() - Size.width() - 2, viewport()->height() - Size.height() - 2), Size);
}

QString TLogMemo::NewEntriesLabel() const
{
    return tr("\u2193 %n new", nullptr, static_cast<int>(std::min<qint64>(FView.Unseen(), INT_MAX)));
}

TLogMemo::Position TLogMemo::PositionAt(QPoint Point) const
{
    if (FShown.empty()) return Position{FirstLine(), 0};
    const int Y = std::clamp(Point.y(), 0, viewport()->height() - 1);
    for (const ShownLine &Shown : FShown) {
        const QTextLayout &Layout = Shown.Laid->Layout;
        if (Y >= Shown.Top + Shown.Laid->Height && &Shown != &FShown.back()) continue;
        const int Rows = Layout.lineCount();
        int Row = 0;
        while (Row + 1 < Rows && Y >= Shown.Top + Layout.lineAt(Row + 1).y()) ++Row;
        if (Shown.Line == FTopShown.Line) Row = std::max(Row, FTopShown.Row);
        return Position{Shown.Line, Layout.lineAt(Row).xToCursor(Point.x() - Margin)};
    }
    return Position{FShown.back().Line, FShown.back().Laid->Received.size()};
}

QRect TLogMemo::CharacterRect(Position At) const
{
    for (const ShownLine &Shown : FShown) {
        if (Shown.Line != At.Line) continue;
        const QTextLayout &Layout = Shown.Laid->Layout;
        const int Column = ColumnIn(Layout, At.Column);
        const QTextLine Row = Layout.lineForTextPosition(Column);
        if (!Row.isValid()) return {};
        const qreal Left = Row.cursorToX(Column);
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
    qint64 From = 0, To = 0;
    if (FView.Following()) {
        To = EndLine();
        From = To - Shown - Beside;
    } else {
        From = FView.Top().Line - Beside;
        To = FView.Top().Line + Shown + Beside;
    }
    return {std::max(From, FirstLine()), std::clamp(To, FirstLine(), EndLine())};
}

QString TLogMemo::ReadableText(qint64 First, qint64 End, std::vector<qsizetype> &Starts) const
{
    QString Text;
    Starts.clear();
    for (qint64 Line = First; Line < End; ++Line) {
        Starts.push_back(Text.size());
        Text += LineText(Line) + u'\n';
    }
    return Text;
}

void TLogMemo::Announce()
{
    const qint64 From = FAnnounceFrom;
    FAnnounceFrom = -1;
    if ((!QAccessible::isActive() && !FOnAnnounce) || From < 0) return;
    auto Raise = [this](QAccessibleEvent &Event) {
        if (QAccessible::isActive()) QAccessible::updateAccessibility(&Event);
        if (FOnAnnounce) FOnAnnounce(Event);
    };
    if (!FView.Following()) {
        QAccessibleEvent Described(this, QAccessible::DescriptionChanged);
        Raise(Described);
        return;
    }
    // The new lines that the screen reader is given, at their offsets in its text.
    const auto [First, End] = ReadableLines();
    std::vector<qsizetype> Starts;
    const QString Text = ReadableText(First, End, Starts);
    const qsizetype Offset = From <= First ? 0
        : From >= End                      ? Text.size()
                                           : Starts[static_cast<std::size_t>(From - First)];
    const QString Inserted = Text.sliced(Offset);
    if (Inserted.isEmpty()) return;
    QAccessibleTextInsertEvent Insert(this, static_cast<int>(Offset), Inserted);
    Raise(Insert);
}
