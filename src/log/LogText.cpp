#include "LogText.h"

namespace {

// The symbol shown in place of a line-breaking character, or a null QChar to keep it.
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
    case 0x0085: // NEXT LINE
    case 0x2028: // LINE SEPARATOR
    case 0x2029: // PARAGRAPH SEPARATOR
        return QChar(0x2424);                   // SYMBOL FOR NEWLINE
    default: return QChar();
    }
}

} // namespace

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
