// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogView.h"

#include <algorithm>

// Keeps the top row of a scrolling log as a line number and a row, and whether it follows the
// newest entry. SetBounds stores the first line, which is where Scroll stops going up, so it has
// to be current before scrolling. Row counts come from the caller.
void TLogView::SetBounds(qint64 First, qint64 End)
{
    FFirst = First;
    if (FTop.Line < First) FTop = TLogPlace{First, 0};
    if (FTop.Line >= End) FTop = TLogPlace{std::max(First, End - 1), 0};
}

void TLogView::EntryAdded()
{
    if (!FFollowing) ++FUnseen;
}

void TLogView::Follow()
{
    FFollowing = true;
    FUnseen = 0;
}

void TLogView::HoldAt(TLogPlace Top)
{
    if (FFollowing) FUnseen = 0;
    FFollowing = false;
    FTop = Top;
}

void TLogView::Scroll(qint64 Rows, TLogPlace Bottom, const RowCounter &RowsOf)
{
    TLogPlace At = FTop;
    while (Rows < 0) {
        if (At.Row > 0) {
            const qint64 Step = std::min<qint64>(-Rows, At.Row);
            At.Row -= static_cast<int>(Step);
            Rows += Step;
        } else if (At.Line > FFirst) {
            --At.Line;
            At.Row = std::max(1, RowsOf(At.Line));
        } else {
            break;
        }
    }
    while (Rows > 0 && At < Bottom) {
        const int Count = std::max(1, RowsOf(At.Line));
        if (At.Row + Rows < Count) {
            At.Row += static_cast<int>(Rows);
            Rows = 0;
        } else {
            // Leaving a line spends the rows left in it: from row 1 of 3 with Rows 4, 2 are spent
            // and 2 remain.
            Rows -= Count - At.Row;
            At = TLogPlace{At.Line + 1, 0};
        }
    }
    if (At >= Bottom) {
        Follow();
        FTop = Bottom;
        return;
    }
    FFollowing = false;
    FTop = At;
}

void TLogView::Clear()
{
    *this = TLogView{};
}
