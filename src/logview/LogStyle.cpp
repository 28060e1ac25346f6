// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogStyle.h"

#include <QPalette>

#include <cmath>

namespace {

// Builds the log's colours from a palette. From takes the base colour as the background, then
// sends the wanted colours through Readable, which blends each with Mixed towards black or white
// until ContrastRatio, computed from Luminance, is high enough. Background therefore has to be set
// before the rest.
double Luminance(const QColor &C)
{
    auto Channel = [](double V) { return V <= 0.04045 ? V / 12.92 : std::pow((V + 0.055) / 1.055, 2.4); };
    return 0.2126 * Channel(C.redF()) + 0.7152 * Channel(C.greenF()) + 0.0722 * Channel(C.blueF());
}

// T runs from 0 (A) to 1 (B). Alpha is not carried over, so a translucent palette colour comes out
// opaque.
QColor Mixed(const QColor &A, const QColor &B, double T)
{
    return QColor::fromRgbF(static_cast<float>(A.redF() + (B.redF() - A.redF()) * T),
        static_cast<float>(A.greenF() + (B.greenF() - A.greenF()) * T),
        static_cast<float>(A.blueF() + (B.blueF() - A.blueF()) * T));
}

} // namespace

double ContrastRatio(const QColor &A, const QColor &B)
{
    const double La = Luminance(A), Lb = Luminance(B);
    return (std::max(La, Lb) + 0.05) / (std::min(La, Lb) + 0.05);
}

QColor Readable(const QColor &Wanted, const QColor &Background)
{
    // At a luminance of 0.18 black gives 0.23 / 0.05 = 4.6 and white 1.05 / 0.23 = 4.57, so the
    // end chosen here passes 4.5 on any background.
    const QColor Far = Luminance(Background) > 0.18 ? QColor(Qt::black) : QColor(Qt::white);
    // Step 0 is Wanted itself, so a colour that already passes keeps its shade.
    for (int Step = 0; Step <= 20; ++Step) {
        const QColor C = Mixed(Wanted, Far, Step / 20.0);
        if (ContrastRatio(C, Background) >= TLogStyle::MinimumContrast) return QColor(C.rgb());
    }
    return Far;
}

TLogStyle TLogStyle::From(const QPalette &Palette)
{
    TLogStyle Style;
    Style.Background = Palette.color(QPalette::Base);
    const bool Dark = Luminance(Style.Background) < 0.18;
    Style.Text = Readable(Palette.color(QPalette::Text), Style.Background);
    Style.Header = Readable(Palette.color(QPalette::Link), Style.Background);
    Style.Failed = Readable(Dark ? QColor(255, 110, 100) : QColor(200, 0, 0), Style.Background);
    Style.Pending = Readable(Palette.color(QPalette::PlaceholderText), Style.Background);
    Style.Notice = Readable(Dark ? QColor(120, 200, 120) : QColor(0, 120, 0), Style.Background);
    Style.Symbol = Readable(Palette.color(QPalette::LinkVisited), Style.Background);
    Style.Mark = Style.Pending;
    return Style;
}
