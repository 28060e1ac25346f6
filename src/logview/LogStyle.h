// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QColor>

class QPalette;

// The colours of the log's own marks, taken from the palette and made readable on its base
// colour (a contrast of at least MinimumContrast), in light and dark themes alike: entry
// headers and notices look like nothing that received text can draw.
struct TLogStyle {
    static constexpr double MinimumContrast = 4.5;

    QColor Background;
    QColor Text;
    QColor Header;
    QColor Failed;
    QColor Pending;
    QColor Notice;
    QColor Symbol; // the symbols shown for line breaks and bidirectional controls
    QColor Mark;   // the wrap mark of continuation rows

    static TLogStyle From(const QPalette &Palette);
};

// The WCAG contrast ratio of two colours, 1 to 21.
double ContrastRatio(const QColor &A, const QColor &B);
// Wanted, moved towards black or white (whichever stands out on Background) until its contrast
// on Background is at least TLogStyle::MinimumContrast.
QColor Readable(const QColor &Wanted, const QColor &Background);
