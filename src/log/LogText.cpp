// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogText.h"

namespace {

// The symbol shown in place of a character that could break a line or reorder the text around
// it, or a null QChar to keep it.
QChar VisibleSymbolFor(char16_t C)
{
    switch (C) {
    case 0x000A: return QChar(0x240A); // SYMBOL FOR LINE FEED
    case 0x000B: return QChar(0x240B); // SYMBOL FOR VERTICAL TABULATION
    case 0x000C: return QChar(0x240C); // SYMBOL FOR FORM FEED
    case 0x000D: return QChar(0x240D); // SYMBOL FOR CARRIAGE RETURN
    case 0x001C: return QChar(0x241C);
    case 0x001D: return QChar(0x241D);
    case 0x001E: return QChar(0x241E);
    case 0x0085:              // NEXT LINE
    case 0x2028:              // LINE SEPARATOR
    case 0x2029:              // PARAGRAPH SEPARATOR
        return QChar(0x2424); // SYMBOL FOR NEWLINE
    // Bidirectional controls: arrows that say which way each one pushes.
    case 0x200E: return QChar(0x2192); // LEFT-TO-RIGHT MARK
    case 0x200F: return QChar(0x2190); // RIGHT-TO-LEFT MARK
    case 0x061C: return QChar(0x219C); // ARABIC LETTER MARK
    case 0x202A: return QChar(0x21A6); // LEFT-TO-RIGHT EMBEDDING
    case 0x202B: return QChar(0x21A4); // RIGHT-TO-LEFT EMBEDDING
    case 0x202C: return QChar(0x22A3); // POP DIRECTIONAL FORMATTING
    case 0x202D: return QChar(0x21D2); // LEFT-TO-RIGHT OVERRIDE
    case 0x202E: return QChar(0x21D0); // RIGHT-TO-LEFT OVERRIDE
    case 0x2066: return QChar(0x21A3); // LEFT-TO-RIGHT ISOLATE
    case 0x2067: return QChar(0x21A2); // RIGHT-TO-LEFT ISOLATE
    case 0x2068: return QChar(0x21AD); // FIRST STRONG ISOLATE
    case 0x2069: return QChar(0x22A5); // POP DIRECTIONAL ISOLATE
    default: return QChar();
    }
}

} // namespace

bool IsShownAsSymbol(QChar Character)
{
    return !VisibleSymbolFor(Character.unicode()).isNull();
}

QString VisibleLineText(QString Line)
{
    for (QChar &C : Line) {
        const QChar Symbol = VisibleSymbolFor(C.unicode());
        if (!Symbol.isNull()) C = Symbol;
    }
    return Line;
}

QStringList LogLinesOf(const QString &Entry)
{
    QStringList Lines;
    const QByteArray Bytes = Entry.toUtf8();
    ForEachCrLfPiece(Bytes, [&Lines](QByteArrayView Piece) { Lines << VisibleLineText(QString::fromUtf8(Piece)); });
    return Lines;
}
