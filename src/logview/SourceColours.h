// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include "LogStyle.h"

#include <QColor>
#include <QStringView>

#include <vector>

// The colours in which received entries' headers are drawn, one for each source, so that a
// reader can follow one peer down a busy log. Each is readable on the log's background and
// stays clear of the colours that mean something else there: failed and pending sends,
// notices and received text.
class TSourceColours {
public:
    // The least distance (CIE76 ΔE) of a source's colour from those of failed and pending sends,
    // notices and received text; and the least difference in hue from the coloured ones of them.
    static constexpr double MinimumDistance = 25;
    static constexpr double MinimumHueDegrees = 40;

    explicit TSourceColours(const TLogStyle &Style);

    // Source: "address:port". The same source has the same colour under the same style, in this
    // session and the next: its place among the colours is a fixed hash of its text.
    QColor Of(QStringView Source) const;
    // Every colour that Of may give; Style.Header alone where the palette leaves no other.
    const std::vector<QColor> &Colours() const { return FColours; }
    // Whether these are the colours for Style, so that a drawing may keep them from frame to frame.
    bool MadeFor(const TLogStyle &Style) const;

private:
    std::vector<QColor> FColours;
    TLogStyle FStyle;
};

// The colour of Source's headers under Style: TSourceColours(Style).Of(Source).
QColor SourceColour(QStringView Source, const TLogStyle &Style);

// How far apart two colours look: CIE76 ΔE, the distance between them in CIELAB.
double ColourDistance(const QColor &A, const QColor &B);
// The difference in hue of two colours in CIELAB's LCh, 0 to 180 degrees.
double HueDifference(const QColor &A, const QColor &B);
// A colour's chroma in CIELAB: 0 for greys.
double Chroma(const QColor &C);
