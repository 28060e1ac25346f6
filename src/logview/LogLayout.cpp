// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogLayout.h"

#include "LogText.h"

#include <QFontMetrics>
#include <QTextOption>

#include <cmath>

TLogLayouts::TLogLayouts(TLineSource Source)
    : FSource(std::move(Source))
{
}

bool TLogLayouts::Configure(const QFont &Font, int Width, const TLogStyle &Style, int TimeColumn)
{
    const int Indent = QFontMetrics(Font).horizontalAdvance(QStringLiteral("MM"));
    if (Font == FFont && Width == FWidth && Indent == FIndent && Style.Symbol == FStyle.Symbol
        && TimeColumn == FTimeColumn)
        return false;
    FFont = Font;
    FWidth = Width;
    FIndent = Indent;
    FTimeColumn = TimeColumn;
    FStyle = Style;
    Forget();
    return true;
}

void TLogLayouts::Forget()
{
    FLaid.clear();
}

const TLogLayouts::TLaid &TLogLayouts::Get(qint64 Line)
{
    std::unique_ptr<TLaid> &Slot = FLaid[Line];
    if (Slot) return *Slot;
    Slot = std::make_unique<TLaid>();
    TLaid &L = *Slot;
    FSource(Line, L);
    if (!FTimeColumn) L.Time = L.Date = QString();
    const QString Shown = VisibleLineText(L.Received);

    QFont Font = FFont;
    if (L.Kind == TLogKind::Header) Font.setBold(true);
    if (L.Kind == TLogKind::Notice) Font.setItalic(true);
    L.Layout.setText(Shown);
    L.Layout.setFont(Font);
    // Every line on its own, left to right: nothing received can turn what follows around.
    QTextOption Option;
    Option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    Option.setTextDirection(Qt::LeftToRight);
    L.Layout.setTextOption(Option);
    QList<QTextLayout::FormatRange> Symbols;
    QTextCharFormat SymbolFormat;
    SymbolFormat.setForeground(FStyle.Symbol);
    for (qsizetype I = 0; I < Shown.size(); ++I) {
        if (Shown[I] == L.Received[I]) continue;
        Symbols.append({static_cast<int>(I), 1, SymbolFormat});
    }
    L.Layout.setFormats(Symbols);
    L.Layout.setCacheEnabled(true);

    // The date row is as tall as a row of plain text; the rows of text stand below it and
    // right of the time column.
    L.DateHeight = L.Date.isEmpty() ? 0 : QFontMetrics(FFont).height();
    qreal Y = L.DateHeight;
    L.Layout.beginLayout();
    for (QTextLine Row = L.Layout.createLine(); Row.isValid(); Row = L.Layout.createLine()) {
        // Continuation rows stand in by an indent that holds their wrap mark.
        const int Left = FTimeColumn + (Row.lineNumber() == 0 ? 0 : FIndent);
        Row.setLineWidth(std::max(1, FWidth - Left));
        Row.setPosition(QPointF(Left, Y));
        Y += Row.height();
    }
    L.Layout.endLayout();
    L.Height = static_cast<int>(std::ceil(Y));
    return L;
}

void TLogLayouts::KeepOnly(qint64 From, qint64 To)
{
    constexpr qint64 Beside = 64;
    FLaid.erase(FLaid.begin(), FLaid.lower_bound(From - Beside));
    FLaid.erase(FLaid.lower_bound(To + Beside), FLaid.end());
}
