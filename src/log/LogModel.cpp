// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogModel.h"

#include "LogStore.h"
#include "LogText.h"
#include "LogWindow.h"

#include <algorithm>
#include <memory>

TLogModel::TLogModel(const QByteArray &NarrowCharset, TLogStoreBudget Budget, QObject *Parent)
    : QObject(Parent)
    , FNarrow(NarrowCharset)
    , FStore(std::make_unique<TLogStore>(std::move(Budget)))
{
}

TLogModel::~TLogModel() = default;

qint64 TLogModel::FirstLine() const
{
    return FStore->FirstLine();
}

qint64 TLogModel::EndLine() const
{
    return FStore->EndLine();
}

qsizetype TLogModel::Count() const
{
    return FStore->Count();
}

// Stores Entry as one line per CR LF piece and returns the serial of the first, or -1 if there was
// no piece. Callers keep the serial and not the line number, because Renumbered shows that numbers
// can shift.
qint64 TLogModel::AppendPieces(QByteArrayView Entry, TLogEncoding How, TLogKind Kind, const TLogFacts &Facts)
{
    // Line-breaking characters other than CR LF stay in the stored bytes; they are shown as
    // symbols when the line is drawn.
    qint64 First = -1;
    ForEachCrLfPiece(Entry, [&](QByteArrayView Piece) {
        // Only the first line carries the facts, so a time or size is not repeated on the lines
        // that follow it.
        FStore->Append({Piece}, How, Kind, First < 0 ? Facts : TLogFacts{});
        if (First < 0) First = FStore->EndSerial() - 1;
    });
    return First;
}

qint64 TLogModel::Renumbered(qint64 From)
{
    for (const TLogCollapse &Gap : FStore->TakeCollapses()) {
        const qint64 Last = Gap.At + Gap.Removed;
        From = From > Last ? From - Gap.Removed : std::min(From, Gap.At);
        for (const std::unique_ptr<TLogWindow> &Window : FWindows) Window->LinesCollapsed(Gap.At, Gap.Removed);
    }
    return From;
}

// The last step of every adding method. From is EndLine() as it was before the append, so it must
// be read before anything is stored.
void TLogModel::Added(qint64 From)
{
    ++FChanges;
    // Before the windows hear of the new lines, as From is still in the old numbering.
    if (FStore->Collapsed()) From = Renumbered(From);
    const qint64 First = FirstLine();
    for (const std::unique_ptr<TLogWindow> &Window : FWindows) Window->LinesAdded(From, First);
    // Even a signal that nobody hears costs more than the rest of a line.
    if (FLinesAddedHeard) emit LinesAdded(From, EndLine());
}

void TLogModel::connectNotify(const QMetaMethod &Signal)
{
    // Counts connections to this one signal; Added emits it only while the count is not zero.
    if (Signal == QMetaMethod::fromSignal(&TLogModel::LinesAdded)) ++FLinesAddedHeard;
}

void TLogModel::disconnectNotify(const QMetaMethod &Signal)
{
    if (Signal == QMetaMethod::fromSignal(&TLogModel::LinesAdded)) --FLinesAddedHeard;
}

void TLogModel::AddEntry(const QString &Entry)
{
    const qint64 From = EndLine();
    AppendPieces(Entry.toUtf8(), TLogEncoding::Utf8, TLogKind::Text);
    Added(From);
}

qint64 TLogModel::AddSentEntry(const QString &Host, const QString &Port, const QString &Message, TLogTime Time)
{
    return AddSentEntry(Host, Port, Message.toUtf8(), TLogEncoding::Utf8, Time);
}

qint64 TLogModel::AddSentEntry(
    const QString &Host, const QString &Port, QByteArrayView Message, TLogEncoding How, TLogTime Time)
{
    // Taken before the header is stored, so that From covers both the header and the message.
    const qint64 From = EndLine();
    const qint64 Ticket = AppendPieces(
        QStringLiteral("TO: %1:%2").arg(Host, Port).toUtf8(), TLogEncoding::Utf8, TLogKind::Header, TLogFacts{Time});
    AppendPieces(Message, How, TLogKind::Text);
    // The texts as typed: the header joins them with a colon that either may hold.
    TSendMark &Kept = FSendMarks[Ticket];
    Kept.Host = Host;
    Kept.Port = Port;
    // Last, so that a window or listener that asks for the mark at once finds the host and port.
    Added(From);
    return Ticket;
}

void TLogModel::AddReceivedEntry(QByteArrayView IP, QByteArrayView Port, QByteArrayView Text, const TLogFacts &Datagram)
{
    const qint64 From = EndLine();
    // The header is a single line and carries only the time; size and part numbers go with the
    // first line of the text.
    FStore->Append({"FROM: ", IP, ":", Port}, TLogEncoding::Narrow, TLogKind::Header, TLogFacts{Datagram.Time});
    AppendPieces(
        Text, TLogEncoding::Narrow, TLogKind::Text, TLogFacts{NoLogTime, Datagram.Size, Datagram.Part, Datagram.Parts});
    Added(From);
}

void TLogModel::AddNotice(const QString &Text, TLogTime Time)
{
    const qint64 From = EndLine();
    AppendPieces(Text.toUtf8(), TLogEncoding::Utf8, TLogKind::Notice, TLogFacts{Time});
    Added(From);
}

// Puts the outcome of a send on its header line. Returns false, and tells nobody, when Ticket no
// longer leads to a held header.
bool TLogModel::SetSendMark(qint64 Ticket, TSendMark Mark)
{
    // Marks of lines given up at the start go with them.
    FSendMarks.erase(FSendMarks.begin(), FSendMarks.lower_bound(FStore->SerialOfLine(FirstLine())));
    const qint64 HeaderLine = FStore->LineOfSerial(Ticket);
    if (HeaderLine < 0 || KindOf(HeaderLine) != TLogKind::Header) return false;
    if (Mark.Time == NoLogTime) Mark.Time = LogTimeNow();
    TSendMark &Kept = FSendMarks[Ticket];
    // Host and port come from AddSentEntry and replace those in the Mark passed in. They must be
    // moved out before Kept is overwritten below.
    Mark.Host = std::move(Kept.Host);
    Mark.Port = std::move(Kept.Port);
    Kept = std::move(Mark);
    ++FChanges;
    for (const std::unique_ptr<TLogWindow> &Window : FWindows) Window->MarkChanged(HeaderLine);
    emit MarkChanged(HeaderLine);
    return true;
}

void TLogModel::Clear()
{
    FStore->Clear();
    // Marks are keyed by the serials of lines that are now gone.
    FSendMarks.clear();
    ++FChanges;
    for (const std::unique_ptr<TLogWindow> &Window : FWindows) Window->ModelCleared();
    emit Cleared();
}

TLogLine TLogModel::Line(qint64 Number) const
{
    if (!Holds(Number)) return {};
    return FStore->Line(IndexOf(Number));
}

QString TLogModel::Decoded(const TLogLine &Stored) const
{
    return Stored.Encoding == TLogEncoding::Utf8 ? QString::fromUtf8(Stored.Bytes) : FNarrow.Decode(Stored.Bytes);
}

// The decoded text as received, before LineText puts symbols in place of characters that cannot be
// shown. Empty for a line not held.
QString TLogModel::ReceivedText(qint64 Line) const
{
    if (!Holds(Line)) return {};
    return Decoded(FStore->Line(IndexOf(Line)));
}

QString TLogModel::LineText(qint64 Line) const
{
    return VisibleLineText(ReceivedText(Line));
}

TLogKind TLogModel::KindOf(qint64 Line) const
{
    // A line not held counts as plain text, so a caller cannot take it for a header or a notice.
    if (!Holds(Line)) return TLogKind::Text;
    return FStore->Line(IndexOf(Line)).Kind;
}

TSendMark TLogModel::SendMarkOf(qint64 Line) const
{
    if (!Holds(Line)) return {};
    if (FSendMarks.empty()) return {};
    // Looked up by serial, which is how the marks are kept.
    const auto Found = FSendMarks.find(FStore->SerialOfLine(Line));
    return Found == FSendMarks.end() ? TSendMark{} : Found->second;
}

// Joins the lines from First to End - 1, each followed by "\n", and sets Starts to the offset of
// each in the result: "abc" and "de" give 0 and 4. Starts[0] belongs to the first line still held,
// which may be later than First.
QString TLogModel::ShownText(qint64 First, qint64 End, std::vector<qsizetype> &Starts) const
{
    QString Text;
    Starts.clear();
    First = std::max(First, FirstLine());
    End = std::min(End, EndLine());
    for (const TLogLine &Stored : FStore->Lines(IndexOf(First), static_cast<qsizetype>(End - First))) {
        Starts.push_back(Text.size());
        Text += VisibleLineText(Decoded(Stored)) + u'\n';
    }
    return Text;
}

TLogRange TLogModel::Everything() const
{
    // Ends at column 0 after the last line, which Extract reads as whole lines up to there.
    return TLogRange{TLogPosition{FirstLine(), 0}, TLogPosition{EndLine(), 0}};
}

TLogSnapshot TLogModel::Snapshot(qint64 First, qint64 End) const
{
    First = std::max(First, FirstLine());
    End = std::min(End, EndLine());
    if (First >= End) return {};
    return FStore->Snapshot(IndexOf(First), IndexOf(End));
}

TLogExtract TLogModel::Extract(const TLogRange &Range) const
{
    // Lines before the first one held are gone, so a range that starts there begins at the first
    // held line, column 0.
    const TLogPosition Start = std::max(Range.From, TLogPosition{FirstLine(), 0});
    const TLogPosition End = std::max(Range.To, Start);
    TLogExtract Taken;
    Taken.Columns.First = Start.Column;
    // A range that ends at the start of a line does not take that line.
    const bool TakesEndLine = End.Column > 0 || End.Line == Start.Line;
    if (TakesEndLine) Taken.Columns.End = End.Column;
    Taken.Lines = FStore->Snapshot(IndexOf(Start.Line), IndexOf(End.Line) + (TakesEndLine ? 1 : 0));
    Taken.FirstLine = Start.Line;
    if (!FSendMarks.empty()) {
        const qint64 EndTaken = Start.Line + Taken.Lines.Count();
        for (auto Kept = FSendMarks.lower_bound(FStore->SerialOfLine(Start.Line)); Kept != FSendMarks.end(); ++Kept) {
            const qint64 Line = FStore->LineOfSerial(Kept->first);
            // Serials and line numbers rise together, so no later mark can be in the range.
            if (Line >= EndTaken) break;
            // Leaves out a mark whose serial has no line any more. Sends is keyed by line number,
            // as the reader has no store to ask for serials.
            if (Line >= Start.Line) Taken.Sends.emplace(Line, Kept->second);
        }
    }
    // The reader decodes on its own thread, with a converter of its own.
    auto Narrow = std::make_shared<TNarrowText>(FNarrow.Charset());
    // Copies of this function share the one converter, which lives as long as the last of them.
    Taken.DecodeNarrow = [Narrow](QByteArrayView Bytes) { return Narrow->Decode(Bytes); };
    Taken.NarrowKeepsAscii = FNarrow.AsciiAsAscii();
    return Taken;
}

// The model owns the window and tells it of each change; the caller gets a plain pointer and must
// not delete it.
TLogWindow *TLogModel::CreateWindow()
{
    FWindows.push_back(std::unique_ptr<TLogWindow>(new TLogWindow(*this)));
    return FWindows.back().get();
}
