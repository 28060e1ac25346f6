// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>
#include <QList>

// The line rules stated plainly, to check the endpoint against: a piece runs to just after
// the first CR LF that no zero byte comes before, or else to the end; its text stops at its
// first zero byte; the pieces follow each other and cover the datagram exactly once.
struct ModelPiece {
    QByteArray Text;
    qsizetype End;  // where the next piece starts
    bool Delimited; // it ends with its CR LF
};

inline QList<ModelPiece> ModelPieces(const QByteArray &Datagram)
{
    QList<ModelPiece> Pieces;
    qsizetype Start = 0;
    while (Start < Datagram.size()) {
        qsizetype Zero = Datagram.indexOf('\0', Start);
        if (Zero < 0) Zero = Datagram.size();
        const qsizetype Delimiter = Datagram.indexOf("\r\n", Start);
        const bool Ends = Delimiter >= 0 && Delimiter + 2 <= Zero;
        const qsizetype End = Ends ? Delimiter + 2 : Datagram.size();
        Pieces.append({Datagram.mid(Start, std::min(End, Zero) - Start), End, Ends});
        Start = End;
    }
    return Pieces;
}
