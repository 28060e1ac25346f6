// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "SourceColours.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace {

struct TLab {
    double L, A, B;
};

TLab LabOf(const QColor &C)
{
    auto Linear = [](double V) { return V <= 0.04045 ? V / 12.92 : std::pow((V + 0.055) / 1.055, 2.4); };
    const double R = Linear(C.redF()), G = Linear(C.greenF()), B = Linear(C.blueF());
    // sRGB to XYZ, relative to the D65 white.
    const double X = (0.4124 * R + 0.3576 * G + 0.1805 * B) / 0.95047;
    const double Y = 0.2126 * R + 0.7152 * G + 0.0722 * B;
    const double Z = (0.0193 * R + 0.1192 * G + 0.9505 * B) / 1.08883;
    constexpr double Delta = 6.0 / 29.0;
    auto F = [](double T) { return T > Delta * Delta * Delta ? std::cbrt(T) : T / (3 * Delta * Delta) + 4.0 / 29.0; };
    return TLab{116 * F(Y) - 16, 500 * (F(X) - F(Y)), 200 * (F(Y) - F(Z))};
}

double HueOf(const TLab &Lab)
{
    return std::atan2(Lab.B, Lab.A) * 180 / std::numbers::pi;
}

// Greys have no hue to tell them by: a colour below this chroma is told from others by ΔE only.
constexpr double GreyChroma = 20;
// The colours differ from each other by at least this much, so that two sources can be told apart.
constexpr double DistanceBetweenColours = 18;
constexpr int Hues = 24;

// FNV-1a over the UTF-16 code units: fixed, unlike qHash's seed, and spreads short texts that
// differ in one digit.
std::uint32_t SourceHash(QStringView Source)
{
    std::uint32_t Hash = 2166136261u;
    for (const QChar C : Source) {
        Hash = (Hash ^ C.unicode()) * 16777619u;
    }
    // The low bits of FNV-1a depend weakly on the last characters: fold the high ones in.
    return Hash ^ (Hash >> 16);
}

} // namespace

double ColourDistance(const QColor &A, const QColor &B)
{
    const TLab La = LabOf(A), Lb = LabOf(B);
    return std::hypot(La.L - Lb.L, La.A - Lb.A, La.B - Lb.B);
}

double HueDifference(const QColor &A, const QColor &B)
{
    const double Difference = std::fabs(HueOf(LabOf(A)) - HueOf(LabOf(B)));
    return Difference > 180 ? 360 - Difference : Difference;
}

double Chroma(const QColor &C)
{
    const TLab Lab = LabOf(C);
    return std::hypot(Lab.A, Lab.B);
}

TSourceColours::TSourceColours(const TLogStyle &Style)
    : FStyle(Style)
{
    const QColor Avoided[] = {Style.Failed, Style.Pending, Style.Notice, Style.Text};
    auto ClearOfMarks = [&Avoided](const QColor &C) {
        return std::all_of(std::begin(Avoided), std::end(Avoided), [&C](const QColor &Mark) {
            return ColourDistance(C, Mark) >= MinimumDistance
                && (Chroma(Mark) < GreyChroma || HueDifference(C, Mark) >= MinimumHueDegrees);
        });
    };
    auto ClearOfTaken = [this](const QColor &C) {
        return std::all_of(FColours.begin(), FColours.end(),
            [&C](const QColor &Taken) { return ColourDistance(C, Taken) >= DistanceBetweenColours; });
    };
    // Vivid hues, light on a dark background and dark on a light one, before Readable darkens or
    // lightens them to the contrast needed.
    const bool Dark = ContrastRatio(Style.Background, Qt::white) > ContrastRatio(Style.Background, Qt::black);
    for (int Hue = 0; Hue < Hues; ++Hue) {
        const QColor Wanted = QColor::fromHslF(static_cast<float>(Hue) / Hues, 0.85f, Dark ? 0.62f : 0.42f);
        const QColor C = Readable(Wanted, Style.Background);
        if (ContrastRatio(C, Style.Background) < TLogStyle::MinimumContrast || Chroma(C) < GreyChroma) continue;
        if (ClearOfMarks(C) && ClearOfTaken(C)) FColours.push_back(C);
    }
    if (FColours.empty()) FColours.push_back(Style.Header);
}

bool TSourceColours::MadeFor(const TLogStyle &Style) const
{
    return Style.Background == FStyle.Background && Style.Text == FStyle.Text && Style.Header == FStyle.Header
        && Style.Failed == FStyle.Failed && Style.Pending == FStyle.Pending && Style.Notice == FStyle.Notice;
}

QColor TSourceColours::Of(QStringView Source) const
{
    return FColours[SourceHash(Source) % FColours.size()];
}

QColor SourceColour(QStringView Source, const TLogStyle &Style)
{
    return TSourceColours(Style).Of(Source);
}
