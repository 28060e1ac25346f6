// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include "LogLayout.h"
#include "LogWindow.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAccessibleEvent;
class TLogCopy;
class TLogFind;
class TSourceColours;

// The view of a log window: one entry per line, wrapped at its width, no scroll bars: the
// wheel and the keys scroll it by rows. It draws what its window says and turns input into
// calls on the window; it repaints when the window signals a change, at most once per
// event-loop turn, and for new entries at most once a frame. Only the lines around the view
// are decoded and laid out, when drawn.
class TLogMemo : public QAbstractScrollArea {
    Q_OBJECT
public:
    // A selection of more characters than this is offered for saving instead of copying.
    static constexpr qint64 LargestCopy = qint64(64) << 20;
    // The same for a hex dump, which is read by eye: some 13,000 rows of 16 bytes.
    static constexpr qint64 LargestHexCopy = qint64(1) << 20;

    explicit TLogMemo(QWidget *Parent = nullptr);
    ~TLogMemo() override;

    // The window that this view shows; it must outlive the view or be set again.
    void SetWindow(TLogWindow *Window);
    TLogWindow &Window() const { return *FWindow; }

    // What is shown, as of the last time the log was drawn or handled input.
    TLogPlace TopPlace() const { return FWindow->Following() ? FTopShown : FWindow->Top(); }
    QRect NewEntriesMarker() const;
    TLogPosition PositionAt(QPoint ViewportPoint) const;
    // The character's box in viewport coordinates; empty when it is not shown.
    QRect CharacterRect(TLogPosition At) const;
    // The lines that screen readers are given: those shown and a few beside them.
    std::pair<qint64, qint64> ReadableLines() const;
    // The shown lines among First to End - 1 as the log shows them, each followed by "\n";
    // Starts gets where each begins, Lines its number.
    QString ReadableText(qint64 First, qint64 End, std::vector<qsizetype> &Starts, std::vector<qint64> &Lines) const;

    // Copies the selection to the clipboard; one over LargestCopy is offered for saving.
    void Copy();
    // Copies the bytes of the entries that the selection touches, as kept, as a hex dump (see
    // LogHexDump.h); a dump over LargestCopy characters is offered for saving, as Copy does.
    void CopyAsHex();

    // Whether each entry's time is shown, in a column before its header row.
    bool ShowsTimes() const { return FShowTimes; }
    void SetShowTimes(bool Show);
    // Whether each received entry's header is drawn in its source's colour (see SourceColours.h)
    // rather than the one header colour; on at start.
    bool ColoursBySource() const { return FColoursBySource; }
    void SetColoursBySource(bool Colours);

    // Finding and filtering in this view, with the find field and the filter's bar.
    TLogFind &Find() const { return *FFind; }
    // Selects Match and brings it into view; the view stops following.
    void ShowMatch(const TLogRange &Match);
    // Makes room for the bars that are shown, along the log's edges.
    void LayOutBars();

    // Raised with each event that tells screen readers of new entries (a text insertion, or
    // a changed description while the view is held), whether or not one listens.
    using TAnnounceEvent = std::function<void(QAccessibleEvent &Event)>;
    void SetOnAnnounce(TAnnounceEvent Event) { FOnAnnounce = std::move(Event); }
    // Tells screen readers of Event (when one listens), and raises OnAnnounce with it: for the
    // view's own events and those of its find field and filter bar.
    void TellScreenReaders(QAccessibleEvent &Event);

signals:
    // The user asked to save the log (or only the selection) to a file.
    void SaveRequested(bool SelectionOnly);
    // Times were shown or hidden.
    void ShowTimesChanged(bool Shown);
    // The user asked to empty the log, from its menu.
    void ClearRequested();
    // The user asked to answer the source of a received entry: its address and port.
    void AnswerRequested(const QString &Address, const QString &Port);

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

    struct TShownLine {
        qint64 Line;
        int Top; // of the line's first row, which may be above the viewport
        const TLogLayouts::TLaid *Laid;
    };

    const TLogModel &Model() const { return FWindow->Model(); }
    qint64 FirstLine() const { return Model().FirstLine(); }
    qint64 EndLine() const { return Model().EndLine(); }

    void Arrived(qint64 From);
    void WindowCleared();
    void WindowRenumbered(qint64 At, qint64 Removed);
    void ShownChanged();
    // New entries: drawn with the next event-loop turn, or with the next frame if one was
    // drawn just now.
    void ArrivalShown();
    // Brings the layouts and the shown lines up to date with the log, size and window.
    void Refresh();
    void Configure();
    void ForgetLayouts();
    // The top row of the last page: the last row of the log at the bottom edge.
    TLogPlace BottomPlace();
    TLogPlace CurrentTop();
    int Room() const;
    int PageRows() const;
    int RowsOf(qint64 Line) { return FLayouts.RowsOf(Line); }
    void HoldCurrent();
    void ScrollRows(qint64 Rows);
    void ScrollToTop();
    void EnsureShown(TLogPosition At);
    void MoveCaret(TLogPosition To, bool Extend);
    TLogPosition RowMove(TLogPosition From, int Rows);
    TLogPosition RowEdge(TLogPosition From, bool End);
    void StartSelecting(QPoint Point, TLogWindow::TUnit Unit, bool Extend);
    // Whether an entry's header or notice at Time starts a day: it is the first shown, or the
    // entry shown before it came on another day.
    bool StartsADay(qint64 Line, TLogTime Time) const;
    // The header of the received entry that Line belongs to; empty when it is none.
    QByteArray ReceivedHeaderOf(qint64 Line) const;
    // Raises AnswerRequested with the source in Header ("FROM: address:port").
    void Answer(const QByteArray &Header);
    // What a copy of the selection takes: the lines shown, while a filter is on.
    std::optional<TLogLineSet> ShownCopy() const;
    // Tells screen readers where the caret (and the selection) went.
    void TellCaret(bool Selection);
    void ToPrimary();
    void Announce();
    void AutoScroll();
    // The marker's text: how many entries arrived below the view.
    QString NewEntriesLabel() const;

    QPointer<TLogWindow> FWindow;
    std::vector<QMetaObject::Connection> FWiring;
    TLogLayouts FLayouts;
    std::vector<TShownLine> FShown;
    TLogPlace FTopShown;
    bool FUpdatePending = false;
    QElapsedTimer FSincePaint;
    QTimer FArrivalFrame;

    bool FSelecting = false;
    bool FPinned = false;
    QPoint FDragPoint;
    QTimer FAutoScroll;
    QElapsedTimer FSinceDoubleClick;
    QPoint FDoubleClickPoint;
    int FWheelRest = 0;

    std::unique_ptr<TLogCopy> FCopy;
    std::unique_ptr<TLogCopy> FPrimary;

    std::unique_ptr<TLogFind> FFind;
    bool FShowTimes = false;
    quint64 FLaidForShown = 0;
    bool FColoursBySource = true;
    // Made again only when the palette's colours change: the paint handler keeps it.
    std::unique_ptr<TSourceColours> FSourceColours;

    TAnnounceEvent FOnAnnounce;
    QTimer FAnnounce;
    qint64 FAnnounceFrom = -1;
};
