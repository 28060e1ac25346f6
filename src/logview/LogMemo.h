// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include "LogLayout.h"
#include "LogStore.h"
#include "LogView.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

class QAccessibleEvent;
class TLogCopy;

// The window's read-only log: one entry per line, wrapped at its width, no scroll bars: the
// wheel and the keys scroll it by rows. It follows the newest entry while it is at the bottom;
// scrolled up, it stays put and a marker at its bottom edge counts the entries below. Lines are
// kept as bytes in the store; only the lines around the view are decoded and laid out, when
// drawn, and painting happens at most once per event-loop turn (for new entries, at most once
// a frame).
class TLogMemo : public QAbstractScrollArea {
    Q_OBJECT
public:
    using Decoder = std::function<QString(QByteArrayView)>;
    // A selection of more characters than this is offered for saving instead of copying.
    static constexpr qint64 LargestCopy = qint64(64) << 20;

    explicit TLogMemo(QWidget *Parent = nullptr);
    ~TLogMemo() override;

    // How received lines are decoded; UTF-8 until set.
    void SetNarrowDecoder(Decoder Decode);

    // Adds Entry followed by a line break (see LogLinesOf for the lines it shows).
    void AddEntry(const QString &Entry);
    // A sent message: its "TO:" header, then the message. Returns the header's line number,
    // which SetSendMark takes once the send's outcome is known.
    qint64 AddSentEntry(const QString &Header, const QString &Message);
    void SetSendMark(qint64 HeaderLine, TSendMark Mark);
    // One received line: its "FROM:" header made of the source, then the line's text, in the
    // narrow character set and kept as bytes; the view is repainted at most once a frame.
    void AddReceivedEntry(QByteArrayView IP, QByteArrayView Port, QByteArrayView Text);
    // A notice of the program's own, drawn so that no received text can look like it.
    void AddNotice(const QString &Text);
    void Clear();

    qsizetype LineCount() const { return FStore.Count(); }
    const TLogStore &Store() const { return FStore; }
    // Line numbers: the store's FirstLine() plus the line's index; FirstLine() to EndLine() - 1.
    qint64 FirstLine() const { return FStore.FirstLine(); }
    qint64 EndLine() const { return FStore.EndLine(); }
    // The text of every line as shown, each followed by "\n": for small logs only.
    QString Text() const;
    // A line as shown (line breaks and bidirectional controls as symbols), and as received.
    QString LineText(qint64 Line) const;
    QString ReceivedText(qint64 Line) const;
    TLogKind KindOf(qint64 Line) const;
    TSendMark SendMarkOf(qint64 Line) const;

    // Where a character of the log stands: its line number, and its column in the line.
    struct Position {
        qint64 Line = 0;
        qsizetype Column = 0;
        friend auto operator<=>(const Position &, const Position &) = default;
    };
    Position SelectionStart() const { return std::min(FAnchor, FCursor); }
    Position SelectionEnd() const { return std::max(FAnchor, FCursor); }
    Position Caret() const { return FCursor; }
    void Select(Position Anchor, Position Cursor);
    void SelectAll();
    // The selection as received (no symbols, lines joined by "\n"): for small selections.
    QString SelectedText() const;
    // Copies the selection to the clipboard; one over LargestCopy is offered for saving.
    void Copy();

    // What is shown, as of the last time the log was drawn or handled input.
    bool Following() const { return FView.Following(); }
    TLogPlace TopPlace() const { return FView.Following() ? FTopShown : FView.Top(); }
    qint64 UnseenEntries() const { return FView.Unseen(); }
    QRect NewEntriesMarker() const;
    Position PositionAt(QPoint ViewportPoint) const;
    // The character's box in viewport coordinates; empty when it is not shown.
    QRect CharacterRect(Position At) const;
    // The lines that screen readers are given: those shown and a few beside them.
    std::pair<qint64, qint64> ReadableLines() const;
    // The text they are given for lines First to End - 1: each as shown and followed by "\n";
    // Starts gets where each line starts in it.
    QString ReadableText(qint64 First, qint64 End, std::vector<qsizetype> &Starts) const;
    // Counts every change of the lines, for caches of their text.
    quint64 Changes() const { return FChanges; }

    // Raised with each event that tells screen readers of new entries (a text insertion, or
    // a changed description while the view is held), whether or not one listens.
    using AnnounceEvent = std::function<void(QAccessibleEvent &Event)>;
    void SetOnAnnounce(AnnounceEvent Event) { FOnAnnounce = std::move(Event); }

    // Scrolls by rows (up when negative); Follow() goes back to the newest entry.
    void ScrollRows(qint64 Rows);
    void ScrollToTop();
    void Follow();

signals:
    // The user asked to save the log (or only the selection) to a file.
    void SaveRequested(bool SelectionOnly);

protected:
    void paintEvent(QPaintEvent *Event) override;
    void resizeEvent(QResizeEvent *Event) override;
    void keyPressEvent(QKeyEvent *Event) override;
    void mousePressEvent(QMouseEvent *Event) override;
    void mouseMoveEvent(QMouseEvent *Event) override;
    void mouseReleaseEvent(QMouseEvent *Event) override;
    void mouseDoubleClickEvent(QMouseEvent *Event) override;
    void wheelEvent(QWheelEvent *Event) override;
    void contextMenuEvent(QContextMenuEvent *Event) override;
    void changeEvent(QEvent *Event) override;
    void focusInEvent(QFocusEvent *Event) override;
    void focusOutEvent(QFocusEvent *Event) override;
    bool viewportEvent(QEvent *Event) override;

private:
    // The text stands in from the edges by Margin; the focus frame and the bar that marks the
    // program's own lines are drawn in that margin, side by side.
    static constexpr int Margin = 6;
    static constexpr int FrameWidth = 2;
    static constexpr int BarLeft = 3, BarWidth = 2;

    struct ShownLine {
        qint64 Line;
        int Top; // of the line's first row, which may be above the viewport
        const TLogLayouts::Laid *Laid;
    };

    void AppendEntry(QByteArrayView Entry, TLogEncoding How, TLogKind Kind);
    QString Decoded(const TLogLine &Stored) const;
    void EntryAdded();
    void ShownChanged();
    // New entries: drawn with the next event-loop turn, or with the next frame if one was
    // drawn just now.
    void ArrivalShown();
    // Brings the layouts and the shown lines up to date with the store, size and view.
    void Refresh();
    void Configure();
    void ForgetLayouts();
    // The top row of the last page: the last row of the log at the bottom edge.
    TLogPlace BottomPlace();
    TLogPlace CurrentTop();
    int Room() const;
    int PageRows() const;
    void HoldCurrent();
    void EnsureShown(Position At);
    void MoveCaret(Position To, bool Extend);
    // Mouse selection by characters, words (after a double click) or lines (after a triple).
    enum class SelectUnit { Character, Word, Line };
    std::pair<Position, Position> UnitAround(Position At) const;
    void StartSelecting(QPoint Point, SelectUnit Unit, bool Extend);
    void DragTo(QPoint Point);
    Position RowMove(Position From, int Rows);
    Position RowEdge(Position From, bool End);
    void Selected();
    // Tells screen readers where the caret (and the selection) went.
    void TellCaret(bool Selection);
    // Builds the received text from Start to End, a slice at a time, up to LargestCopy.
    std::unique_ptr<TLogCopy> CopyOf(Position Start, Position End) const;
    void ToPrimary();
    void Announce();
    void AutoScroll();
    Position Clamped(Position At) const;
    // The marker's text: how many entries arrived below the view.
    QString NewEntriesLabel() const;

    TLogStore FStore;
    Decoder FDecodeNarrow;
    TLogView FView;
    TLogLayouts FLayouts;
    std::vector<ShownLine> FShown;
    TLogPlace FTopShown;
    bool FUpdatePending = false;
    QElapsedTimer FSincePaint;
    QTimer FArrivalFrame;
    quint64 FChanges = 0;

    Position FAnchor, FCursor;
    bool FSelecting = false;
    SelectUnit FUnit = SelectUnit::Character;
    Position FUnitFrom, FUnitTo; // the unit where the selection started
    bool FPinned = false;
    QPoint FDragPoint;
    QTimer FAutoScroll;
    QElapsedTimer FSinceDoubleClick;
    QPoint FDoubleClickPoint;
    int FWheelRest = 0;

    std::unique_ptr<TLogCopy> FCopy;
    std::unique_ptr<TLogCopy> FPrimary;

    AnnounceEvent FOnAnnounce;
    QTimer FAnnounce;
    qint64 FAnnounceFrom = -1;
};
