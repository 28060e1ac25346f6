// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QtGlobal>

#include <compare>
#include <functional>

// A place in the log: a line by its number (the store's FirstLine() plus its index, so that it
// stays the same line when older lines are given up) and a row of that line's wrapped text.
struct TLogPlace {
    qint64 Line = 0;
    int Row = 0;
    friend auto operator<=>(const TLogPlace &, const TLogPlace &) = default;
};

// Which rows the log shows, apart from the widget that draws them: the top row, and whether
// the view follows the newest entry. It follows only while it is at the bottom; held anywhere
// else, arrivals leave it where it is and are counted as unseen.
class TLogView {
public:
    // How many rows line number Line takes at the width drawn.
    using RowCounter = std::function<int(qint64 Line)>;

    bool Following() const { return FFollowing; }
    // The top row while held; while following, the widget works it out from the bottom.
    TLogPlace Top() const { return FTop; }
    qint64 Unseen() const { return FUnseen; }

    // The lines that exist: numbers First to End - 1. A top line given up moves to First.
    void SetBounds(qint64 First, qint64 End);
    void EntryAdded();
    void Follow();
    void HoldAt(TLogPlace Top);
    // Moves the top by Rows (up when negative), no higher than the first row and no lower
    // than Bottom, the top of the last page; reaching Bottom follows again.
    void Scroll(qint64 Rows, TLogPlace Bottom, const RowCounter &RowsOf);
    void Clear();

private:
    bool FFollowing = true;
    TLogPlace FTop;
    qint64 FUnseen = 0;
    qint64 FFirst = 0;
};
