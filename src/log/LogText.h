// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <cstring>

// How log entries become lines. An entry ends a line, and so does each CR LF in it; every
// other character that a text view would break a line at, every bidirectional control and
// every other control character but TAB is shown as a visible symbol, so that received text
// can never draw a line of its own (such as a forged "FROM:" entry), reorder the characters
// that follow it, nor reach a terminal that a saved or copied log is shown in.

// The lines that one entry shows.
QStringList LogLinesOf(const QString &Entry);

// Line, with the characters above replaced by their symbols, one for one: a column of the
// shown text is the same column of the received text.
QString VisibleLineText(QString Line);
bool IsShownAsSymbol(QChar Character);

// Calls Emit(piece) for each piece of Entry between CR LFs: the raw form of LogLinesOf, for
// bytes in any ASCII-compatible character set (CR and LF never occur inside a character there).
// Every received line passes here, so the search is a memchr for CR: a general substring
// search costs several times more on short lines.
template <typename Callback>
void ForEachCrLfPiece(QByteArrayView Entry, Callback Emit)
{
    const char *const Begin = Entry.data();
    const char *const End = Begin + Entry.size();
    const char *Start = Begin;
    for (const char *Scan = Begin; Scan < End;) {
        const auto *CR = static_cast<const char *>(std::memchr(Scan, '\r', static_cast<std::size_t>(End - Scan)));
        if (!CR || CR + 1 >= End) break;
        if (CR[1] != '\n') {
            Scan = CR + 1;
            continue;
        }
        Emit(QByteArrayView(Start, CR - Start));
        Start = Scan = CR + 2;
    }
    Emit(QByteArrayView(Start, End - Start));
}
