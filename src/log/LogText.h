#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>

// How log entries become lines. An entry ends a line, and so does each CR LF in it; every
// other character that a text view would break a line at, and every bidirectional control,
// is shown as a visible symbol, so that received text can never draw a line of its own (such
// as a forged "FROM:" entry) nor reorder the characters that follow it.

// The lines that one entry shows.
QStringList LogLinesOf(const QString &Entry);

// Line, with the characters above replaced by their symbols, one for one: a column of the
// shown text is the same column of the received text.
QString VisibleLineText(QString Line);
bool IsShownAsSymbol(QChar Character);

// Calls Emit(piece) for each piece of Entry between CR LFs: the raw form of LogLinesOf, for
// bytes in any ASCII-compatible character set (CR and LF never occur inside a character there).
template <typename Callback>
void ForEachCrLfPiece(QByteArrayView Entry, Callback Emit)
{
    qsizetype Start = 0;
    for (;;) {
        const qsizetype Break = Entry.indexOf(QByteArrayView("\r\n", 2), Start);
        if (Break < 0) break;
        Emit(Entry.sliced(Start, Break - Start));
        Start = Break + 2;
    }
    Emit(Entry.sliced(Start));
}
