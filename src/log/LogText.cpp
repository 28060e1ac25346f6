// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogText.h"

namespace {

// The symbol shown in place of a character that could break a line, reorder the text around
// it or act on a terminal it is copied to, or a null QChar to keep it.
QChar VisibleSymbolFor(char16_t C)
{
    // The C0 controls but TAB have Control Pictures of their own, at U+2400 + C.
    if (C < 0x20) return C == u'\t' ? QChar() : QChar(char16_t(0x2400 + C));
    if (C == 0x7F) return QChar(0x2421); // SYMBOL FOR DELETE
    if (C < 0x80) return QChar();
    switch (C) {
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
    case 0x2069:
        return QChar(0x22A5); // POP DIRECTIONAL ISOLATE
    // The other C1 controls have no pictures, and a symbol must stay one character to keep the
    // columns: all share SYMBOL FOR SUBSTITUTE FORM TWO, which no text of its own is likely to hold.
    default: return C <= 0x9F ? QChar(0x2426) : QChar();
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
