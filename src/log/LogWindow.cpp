// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogWindow.h"

#include <algorithm>

// Tracks which part of a TLogModel is on view: the top row, the selection and an optional filter
// of lines. The model, a friend, reports additions, collapses and clears through the private
// calls, which move the stored places before they emit a signal. NextShown, PreviousShown and
// Selection clamp to the model's current bounds at each call. The places start at the model's
// first line, which need not be 0.
TLogWindow::TLogWindow(const TLogModel &Model)
    : FModel(Model)
    , FTop{Model.FirstLine(), 0}
    , FAnchor{Model.FirstLine(), 0}
    , FCursor{Model.FirstLine(), 0}
{
}

void TLogWindow::LinesAdded(qint64 From, qint64 First)
{
    if (!FFollowing) ++FUnseen;
    // Lines given up to make room take the places that stood on them to the first line left.
    if (FTop.Line < First) FTop = TLogPlace{First, 0};
    if (FAnchor.Line < First) FAnchor = TLogPosition{First, 0};
    if (FCursor.Line < First) FCursor = TLogPosition{First, 0};
    if (!FOutputWanted) return;
    // Lowered before the signal, so that a directly connected slot may call WantOutput and have
    // the next entry raise it again.
    FOutputWanted = false;
    emit OutputChanged(From);
}

qint64 TLogWindow::NextShown(qint64 Line) const
{
    const qint64 End = FModel.EndLine();
    // A Line before the log's start, such as one already given up, counts as FirstLine() - 1, so
    // the search begins at the first line held.
    const qint64 After = std::max(Line + 1, FModel.FirstLine());
    if (!FShown) return std::min(After, End);
    const qint64 Next = FShown->Next(After - 1);
    return Next < 0 ? End : std::min(Next, End);
}

qint64 TLogWindow::PreviousShown(qint64 Line) const
{
    const qint64 Before = FModel.FirstLine() - 1;
    const qint64 Previous = std::min(Line - 1, FModel.EndLine() - 1);
    if (!FShown) return std::max(Previous, Before);
    const qint64 Found = FShown->Previous(Previous + 1);
    return Found < FModel.FirstLine() ? Before : Found;
}

TLogPosition TLogWindow::ShownPosition(TLogPosition At) const
{
    if (IsShown(At.Line)) return At;
    const qint64 Next = NextShown(At.Line);
    if (Next < FModel.EndLine()) return TLogPosition{Next, 0};
    const qint64 Previous = PreviousShown(At.Line);
    if (Previous >= FModel.FirstLine()) return TLogPosition{Previous, FModel.ReceivedText(Previous).size()};
    return TLogPosition{FModel.FirstLine(), 0};
}

void TLogWindow::SetShown(const TLogLineSet *Shown)
{
    FShown = Shown;
    ShownGrew();
}

void TLogWindow::ShownGrew()
{
    ++FShownChanges;
    if (FShown) {
        FAnchor = ShownPosition(FAnchor);
        FCursor = ShownPosition(FCursor);
        if (!IsShown(FTop.Line)) FTop = TLogPlace{ShownPosition(TLogPosition{FTop.Line, 0}).Line, 0};
    }
    emit Scrolled();
}

void TLogWindow::LinesCollapsed(qint64 At, qint64 Removed)
{
    auto Moved = [At, Removed](qint64 Line) { return Line > At + Removed ? Line - Removed : std::min(Line, At); };
    auto MovedPosition = [&](TLogPosition &Place) {
        if (Place.Line >= At && Place.Line <= At + Removed) Place.Column = 0;
        Place.Line = Moved(Place.Line);
    };
    // The test needs the old number, so the row is reset before the line moves; a row of a line
    // that went has no meaning in the notice.
    if (FTop.Line >= At && FTop.Line <= At + Removed) FTop.Row = 0;
    FTop.Line = Moved(FTop.Line);
    MovedPosition(FAnchor);
    MovedPosition(FCursor);
    MovedPosition(FStartUnit.From);
    MovedPosition(FStartUnit.To);
    emit Renumbered(At, Removed);
}

void TLogWindow::ModelCleared()
{
    const TLogPosition First{FModel.FirstLine(), 0};
    FFollowing = true;
    FTop = TLogPlace{First.Line, 0};
    FUnseen = 0;
    FAnchor = FCursor = First;
    FUnit = TUnit::Character;
    FStartUnit = TLogRange{First, First};
    FOutputWanted = true;
    emit Cleared();
}

void TLogWindow::Follow()
{
    FFollowing = true;
    FUnseen = 0;
    emit Scrolled();
}

void TLogWindow::HoldAt(TLogPlace Top)
{
    if (FFollowing) FUnseen = 0;
    FFollowing = false;
    FTop = Top;
    emit Scrolled();
}

TLogPlace TLogWindow::Moved(TLogPlace From, qint64 Rows, TLogPlace Limit, const TRowCounter &RowsOf) const
{
    TLogPlace At = From;
    while (Rows < 0) {
        if (At.Row > 0) {
            const qint64 Step = std::min<qint64>(-Rows, At.Row);
            At.Row -= static_cast<int>(Step);
            Rows += Step;
        } else if (const qint64 Previous = PreviousShown(At.Line); Previous >= FModel.FirstLine()) {
            At.Line = Previous;
            // Row is set one past the line's last row, and the next pass subtracts at least 1:
            // from row 0 with Rows -1 onto a line of 3 rows, it becomes 3, then 2. A count of 0 is
            // raised to 1 so that each line uses up a step.
            At.Row = std::max(1, RowsOf(At.Line));
        } else {
            break;
        }
    }
    while (Rows > 0 && At < Limit) {
        const int Count = std::max(1, RowsOf(At.Line));
        if (At.Row + Rows < Count) {
            At.Row += static_cast<int>(Rows);
            Rows = 0;
        } else {
            Rows -= Count - At.Row;
            At = TLogPlace{NextShown(At.Line), 0};
        }
    }
    // The last step can overshoot Limit, within its line or by a jump over lines not shown, and
    // From may already lie past it.
    return std::min(At, Limit);
}

void TLogWindow::Scroll(qint64 Rows, TLogPlace Bottom, const TRowCounter &RowsOf)
{
    const TLogPlace At = Moved(FTop, Rows, Bottom, RowsOf);
    if (At >= Bottom) {
        FFollowing = true;
        FUnseen = 0;
    } else {
        FFollowing = false;
    }
    FTop = At;
    emit Scrolled();
}

TLogPosition TLogWindow::Clamped(TLogPosition At) const
{
    if (At.Line < FModel.FirstLine()) return TLogPosition{FModel.FirstLine(), 0};
    return At;
}

TLogRange TLogWindow::Selection() const
{
    const TLogPosition Start = Clamped(std::min(FAnchor, FCursor));
    const TLogPosition End = Clamped(std::max(FAnchor, FCursor));
    // Clamped only raises a line to the first one, so an end past the last line, as in an empty
    // log, is caught here and gives an empty range.
    if (End.Line >= FModel.EndLine()) return TLogRange{Start, Start};
    return TLogRange{Start, End};
}

void TLogWindow::Select(TLogPosition Anchor, TLogPosition Cursor)
{
    FAnchor = Anchor;
    FCursor = Cursor;
    emit SelectionChanged();
    emit SelectionMade();
}

void TLogWindow::SelectAll()
{
    if (!AnyShown()) return;
    const qint64 Last = LastShown();
    Select(TLogPosition{FirstShown(), 0}, TLogPosition{Last, FModel.ReceivedText(Last).size()});
}

void TLogWindow::MoveCaret(TLogPosition To, bool Extend)
{
    FCursor = To;
    if (!Extend) FAnchor = To;
    emit SelectionChanged();
    if (Extend)
        emit SelectionMade();
    else
        emit CaretMoved();
}

void TLogWindow::PlaceCaret(TLogPosition At)
{
    FAnchor = FCursor = At;
    emit SelectionChanged();
}

TLogRange TLogWindow::UnitAround(TLogPosition At) const
{
    const QString Text = FModel.ReceivedText(At.Line);
    if (FUnit == TUnit::Line) return TLogRange{TLogPosition{At.Line, 0}, TLogPosition{At.Line, Text.size()}};
    // A column past the text is pulled back to its end. By characters, From and To stay equal,
    // which makes an empty unit.
    qsizetype From = std::min(At.Column, Text.size()), To = From;
    if (FUnit == TUnit::Word) {
        while (From > 0 && !Text[From - 1].isSpace()) --From;
        while (To < Text.size() && !Text[To].isSpace()) ++To;
    }
    return TLogRange{TLogPosition{At.Line, From}, TLogPosition{At.Line, To}};
}

void TLogWindow::StartSelection(TLogPosition At, TUnit Unit, bool Extend)
{
    FUnit = Unit;
    const TLogRange Around = UnitAround(At);
    if (Extend) {
        // The old anchor, as an empty unit, becomes the pivot, so later drags in either direction
        // keep it fixed.
        FStartUnit = TLogRange{FAnchor, FAnchor};
    } else {
        FStartUnit = Around;
        FAnchor = Around.From;
    }
    FCursor = Around.To;
    emit SelectionChanged();
    if (Unit != TUnit::Character) emit SelectionMade();
}

void TLogWindow::DragSelection(TLogPosition At)
{
    const TLogRange Around = UnitAround(At);
    // Dragged back past where it started, the selection grows the other way, in whole units.
    if (At < FStartUnit.From) {
        // The start unit stays selected whole: after a double click on the word at columns 10 to
        // 15, a drag back to the word at 3 to 6 puts the anchor at 15 and the caret at 3.
        FAnchor = FStartUnit.To;
        FCursor = Around.From;
    } else {
        FAnchor = FStartUnit.From;
        FCursor = FUnit == TUnit::Character ? At : Around.To;
    }
    emit SelectionChanged();
}

void TLogWindow::EndSelection()
{
    // A plain click leaves both ends equal, and then no selection is announced.
    if (HasSelection()) emit SelectionMade();
}
