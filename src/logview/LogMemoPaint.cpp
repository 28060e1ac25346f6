// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogMemo.h"

#include "LogFind.h"
#include "LogStyle.h"
#include "SourceColours.h"

#include <QPainter>
#include <QResizeEvent>

#include <cmath>

namespace {

// Draws the view from the lines that Refresh has laid out, and has them laid out again after a
// change of font or palette. A paint draws line by line: the text with its matches and selection,
// then date, time, bar, send mark and wrap marks. Caret and focus frame follow, and the marker for
// new entries comes last, over everything else.
const QString WrapMark = QStringLiteral("\u21AA");   // RIGHTWARDS ARROW WITH HOOK
const QString FailedMark = QStringLiteral("\u2717"); // BALLOT X
const QString PendingMark = QStringLiteral("\u2026");
const QString ReceivedHeader = QStringLiteral("FROM: ");

// Share runs from 0 (all Under) to 1 (all Over), and adding 0.5 rounds to the nearest value.
// Mixing 255 with 55 at 0.3 gives 195. The result is opaque.
QColor BlendedColour(const QColor &Under, const QColor &Over, double Share)
{
    auto Mix = [Share](int A, int B) { return static_cast<int>(A + (B - A) * Share + 0.5); };
    return QColor(Mix(Under.red(), Over.red()), Mix(Under.green(), Over.green()), Mix(Under.blue(), Over.blue()));
}

} // namespace

void TLogMemo::paintEvent(QPaintEvent *)
{
    // Cleared before anything is drawn, so that a change signalled from here on can ask for
    // another paint. This paint also shows waiting arrivals, hence the stopped timer.
    FUpdatePending = false;
    FArrivalFrame.stop();
    FSincePaint.start();
    if (!FWindow) return;
    // What arrives from now on is drawn with a later frame.
    FWindow->WantOutput();
    Refresh();
    QPainter Painter(viewport());
    const TLogStyle Style = TLogStyle::From(palette());
    if (FColoursBySource && (!FSourceColours || !FSourceColours->MadeFor(Style)))
        FSourceColours = std::make_unique<TSourceColours>(Style);
    const TSourceColours *Sources = FColoursBySource ? FSourceColours.get() : nullptr;
    const QRectF Clip = viewport()->rect();
    const QFontMetrics Metrics(font());
    const TLogRange Selection = FWindow->Selection();
    const TLogPosition Start = Selection.From, End = Selection.To;
    QTextCharFormat Selected;
    Selected.setBackground(palette().brush(QPalette::Highlight));
    Selected.setForeground(palette().brush(QPalette::HighlightedText));
    // Matches of the find field: the selection's colour, faint, under the text's own.
    QTextCharFormat Match;
    Match.setBackground(BlendedColour(palette().color(QPalette::Base), palette().color(QPalette::Highlight), 0.3));
    std::vector<TLogMatch> Matches;
    QFont DateFont = font();
    DateFont.setItalic(true);

    // FShown holds plain pointers to laid-out lines, so nothing in this loop may drop or rebuild
    // the layouts.
    for (const TShownLine &Shown : FShown) {
        const TLogLayouts::TLaid &Laid = *Shown.Laid;
        QColor Pen = Style.Text;
        QString After;
        if (Laid.Kind == TLogKind::Header) {
            const TSendMark Mark = Model().SendMarkOf(Shown.Line);
            const TSendState State = Mark.State;
            Pen = State == TSendState::Failed  ? Style.Failed
                : State == TSendState::Pending ? Style.Pending
                                               : Style.Header;
            // Only the program writes headers, so "FROM: " here is a received entry's.
            if (Sources && Laid.Received.startsWith(ReceivedHeader))
                Pen = Sources->Of(QStringView(Laid.Received).sliced(ReceivedHeader.size()));
            After = State == TSendState::Failed ? FailedMark : State == TSendState::Pending ? PendingMark : QString();
            const QString &Port = Mark.PortNote;
            // A port note comes before the mark for a failed or pending entry, with a space
            // between them.
            if (!Port.isEmpty()) After = After.isEmpty() ? Port : Port + u' ' + After;
        } else if (Laid.Kind == TLogKind::Notice) {
            Pen = Style.Notice;
        }
        QList<QTextLayout::FormatRange> Selections;
        FFind->HighlightsIn(Laid.Layout.text(), Matches);
        for (const TLogMatch &Found : Matches)
            Selections.append({static_cast<int>(Found.Column), static_cast<int>(Found.Length), Match});
        // Added after the matches, so that the selection is drawn over a match it covers.
        if (Start < End && Start.Line <= Shown.Line && Shown.Line <= End.Line) {
            const qsizetype From = Shown.Line == Start.Line ? Start.Column : 0;
            const qsizetype To = Shown.Line == End.Line ? End.Column : Laid.Layout.text().size() + 1;
            if (To > From) Selections.append({static_cast<int>(From), static_cast<int>(To - From), Selected});
        }
        Painter.setPen(Pen);
        Laid.Layout.draw(&Painter, QPointF(Margin, Shown.Top), Selections, Clip);
        if (!Laid.Date.isEmpty()) {
            // The day's row is the program's own, drawn as a notice is.
            Painter.setPen(Style.Notice);
            Painter.setFont(DateFont);
            // drawText takes the baseline, not the top, so the ascent is added.
            Painter.drawText(QPointF(Margin, Shown.Top + Metrics.ascent()), Laid.Date);
            // The time, the marks and the lines that follow need the upright font back.
            Painter.setFont(font());
        }
        if (!Laid.Time.isEmpty()) {
            const QTextLine First = Laid.Layout.lineAt(0);
            Painter.setPen(Style.Text);
            Painter.drawText(
                QPointF(Margin + Metrics.horizontalAdvance(u' '), Shown.Top + First.y() + First.ascent()), Laid.Time);
        }

        // The program's own lines carry a bar that no received text can draw.
        if (Laid.Kind != TLogKind::Text) Painter.fillRect(QRect(BarLeft, Shown.Top, BarWidth, Laid.Height), Pen);
        // The date and the time changed the pen; the mark after the text takes the entry's colour.
        Painter.setPen(Pen);
        if (!After.isEmpty()) {
            const QTextLine Last = Laid.Layout.lineAt(Laid.Layout.lineCount() - 1);
            // Placed by the natural width because the row itself may be as wide as the view. The
            // mark is not in the layout's text, so the find field does not match it.
            const QPointF At(Margin + Last.x() + Last.naturalTextWidth() + Metrics.horizontalAdvance(u' '),
                Shown.Top + Last.y() + Last.ascent());
            Painter.drawText(At, After);
        }
        Painter.setPen(Style.Mark);
        for (int Row = 1; Row < Laid.Layout.lineCount(); ++Row) {
            const QTextLine Line = Laid.Layout.lineAt(Row);
            const qreal Y = Shown.Top + Line.y();
            // A long line can have many rows outside the view; their marks are skipped.
            if (Y + Line.height() < 0 || Y > viewport()->height()) continue;
            Painter.drawText(QPointF(Margin + FLayouts.TimeColumn(), Y + Line.ascent()), WrapMark);
        }
    }

    if (hasFocus()) {
        const QRect Caret = CharacterRect(FWindow->Caret());
        if (!Caret.isEmpty()) Painter.fillRect(QRect(Caret.topLeft(), QSize(1, Caret.height())), Style.Text);
        Painter.setPen(QPen(palette().color(QPalette::Highlight), FrameWidth));
        Painter.setBrush(Qt::NoBrush);
        // The pen is 2 wide and centred on its path, so an inset of 1 keeps the frame within the
        // outer two pixels, clear of the bar that starts at 3.
        Painter.drawRect(QRectF(viewport()->rect()).adjusted(1, 1, -1, -1));
    }

    const QRect Marker = NewEntriesMarker();
    if (!Marker.isEmpty()) {
        Painter.fillRect(Marker, palette().color(QPalette::Highlight));
        Painter.setPen(palette().color(QPalette::HighlightedText));
        Painter.drawText(Marker, Qt::AlignCenter, NewEntriesLabel());
    }
}

void TLogMemo::resizeEvent(QResizeEvent *Event)
{
    QAbstractScrollArea::resizeEvent(Event);
    LayOutBars();
}

void TLogMemo::changeEvent(QEvent *Event)
{
    QAbstractScrollArea::changeEvent(Event);
    if (Event->type() == QEvent::FontChange || Event->type() == QEvent::PaletteChange) {
        // Layouts made with the old font or colours must go before the repaint is asked for, as
        // Refresh will then build new ones.
        ForgetLayouts();
        ShownChanged();
    }
}
