// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include "LogLineSet.h"
#include "LogModel.h"

#include <QObject>

#include <compare>
#include <functional>

// A place in the log: a line by its number and a row of that line's wrapped text.
struct TLogPlace {
    qint64 Line = 0;
    int Row = 0;
    friend auto operator<=>(const TLogPlace &, const TLogPlace &) = default;
};

// A window onto a log, apart from any widget that draws it: which rows are shown, whether it
// follows the newest entry, how many entries came below it, and the selection and caret. It
// follows only while it is at the bottom; held anywhere else, arrivals leave it where it is
// and are counted as unseen. Its bounds follow the model's signals. Rows are a drawing's
// business: the calls that move by rows take the drawing's count of them.
class TLogWindow : public QObject {
    Q_OBJECT
public:
    // How many rows line number Line takes at the width drawn.
    using TRowCounter = std::function<int(qint64 Line)>;
    // What a mouse selection grows by: characters, words (after a double click) or lines.
    enum class TUnit { Character, Word, Line };

    const TLogModel &Model() const { return FModel; }

    // Only the lines in Shown are shown, or every line when it is null; the window does not own
    // it. Places on lines that are not shown move to the nearest line that is.
    void SetShown(const TLogLineSet *Shown);
    const TLogLineSet *Shown() const { return FShown; }
    bool Filtered() const { return FShown != nullptr; }
    // Lines joined the shown set (or left it, with the oldest lines).
    void ShownGrew();
    // Counts the changes of the shown set, for caches of what is shown.
    quint64 ShownChanges() const { return FShownChanges; }
    bool IsShown(qint64 Line) const { return FModel.Holds(Line) && (!FShown || FShown->Contains(Line)); }
    bool AnyShown() const { return FirstShown() < FModel.EndLine(); }
    // The shown line after Line, or EndLine() when there is none; the one before it, or
    // FirstLine() - 1.
    qint64 NextShown(qint64 Line) const;
    qint64 PreviousShown(qint64 Line) const;
    qint64 FirstShown() const { return NextShown(FModel.FirstLine() - 1); }
    qint64 LastShown() const { return PreviousShown(FModel.EndLine()); }

    bool Following() const { return FFollowing; }
    // The top row while held; while following, the drawing works it out from the bottom.
    TLogPlace Top() const { return FTop; }
    qint64 Unseen() const { return FUnseen; }
    void Follow();
    void HoldAt(TLogPlace Top);
    // Moves the top by Rows (up when negative), no higher than the first row and no lower
    // than Bottom, the top of the last page; reaching Bottom follows again.
    void Scroll(qint64 Rows, TLogPlace Bottom, const TRowCounter &RowsOf);
    // From moved by Rows within the log's first row and Limit; the arithmetic of Scroll.
    TLogPlace Moved(TLogPlace From, qint64 Rows, TLogPlace Limit, const TRowCounter &RowsOf) const;

    TLogPosition Caret() const { return FCursor; }
    TLogPosition Anchor() const { return FAnchor; }
    bool HasSelection() const { return FAnchor != FCursor; }
    // The selection, within the lines held: the one range that copying, the primary
    // selection, saving and screen readers take.
    TLogRange Selection() const;
    void Select(TLogPosition Anchor, TLogPosition Cursor);
    void SelectAll();
    // Moves the caret; with Extend the selection grows to it, otherwise it is left empty there.
    void MoveCaret(TLogPosition To, bool Extend);
    // Puts the caret (and an empty selection) at At without telling anyone but the drawing.
    void PlaceCaret(TLogPosition At);
    // A selection by Unit: started at At (or, with Extend, grown from the anchor to At), then
    // dragged, then ended.
    void StartSelection(TLogPosition At, TUnit Unit, bool Extend);
    void DragSelection(TLogPosition At);
    void EndSelection();

    // Asks for the next OutputChanged: raised once, for the first entry added after this call,
    // so that a drawing under a flood hears of new lines once per frame, not once per line.
    void WantOutput() { FOutputWanted = true; }

signals:
    // Lines from From on were added (see WantOutput).
    void OutputChanged(qint64 From);
    void Cleared();
    void MarkChanged(qint64 Line);
    void Scrolled();
    // The selection or the caret changed in any way (while dragging, at every step).
    void SelectionChanged();
    // A selection was made, by keys, a click of a unit, the end of a drag, or a call.
    void SelectionMade();
    // The caret moved by itself, leaving the selection empty.
    void CaretMoved();
    // Lines At to At + Removed became one notice at At, and later lines' numbers went down by
    // Removed: whatever keeps line numbers moves them likewise.
    void Renumbered(qint64 At, qint64 Removed);

private:
    friend class TLogModel;
    explicit TLogWindow(const TLogModel &Model);
    // What the model tells its windows.
    // First: the model's first line now.
    void LinesAdded(qint64 From, qint64 First);
    // Lines At to At + Removed became one notice at At; later lines moved down by Removed.
    void LinesCollapsed(qint64 At, qint64 Removed);
    void ModelCleared();
    // The unit of text around At.
    TLogRange UnitAround(TLogPosition At) const;
    TLogPosition Clamped(TLogPosition At) const;
    // At, or the start of the nearest shown line after it (before it, at the end).
    TLogPosition ShownPosition(TLogPosition At) const;

    const TLogModel &FModel;
    const TLogLineSet *FShown = nullptr;
    quint64 FShownChanges = 0;
    bool FFollowing = true;
    TLogPlace FTop;
    qint64 FUnseen = 0;

    TLogPosition FAnchor, FCursor;
    TUnit FUnit = TUnit::Character;
    TLogRange FStartUnit; // the unit where the selection started
    bool FOutputWanted = true;
};
