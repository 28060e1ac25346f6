// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogCopy.h"

#include <QElapsedTimer>

namespace {

constexpr qint64 SliceNanoseconds = 8'000'000;

} // namespace

TLogCopy::TLogCopy(qint64 FromLine, qsizetype FromColumn, qint64 ToLine, qsizetype ToColumn, qint64 Limit, Source Read)
    : FLine(FromLine)
    , FToLine(ToLine)
    , FFromColumn(FromColumn)
    , FToColumn(ToColumn)
    , FLimit(Limit)
    , FRead(std::move(Read))
{
    FTimer.setInterval(0);
    QObject::connect(&FTimer, &QTimer::timeout, [this] { Slice(); });
}

void TLogCopy::Start(std::function<void(const QString &)> Done, std::function<void()> TooLarge)
{
    FDone = std::move(Done);
    FTooLarge = std::move(TooLarge);
    // Every line but the last adds at least its "\n".
    if (FToLine - FLine > FLimit) {
        if (FTooLarge) FTooLarge();
        return;
    }
    Slice();
}

void TLogCopy::Slice()
{
    QElapsedTimer Clock;
    Clock.start();
    while (FLine <= FToLine) {
        const QString Line = FRead(FLine);
        const qsizetype To = FLine == FToLine ? std::min(FToColumn, Line.size()) : Line.size();
        const qsizetype From = std::min(FFromColumn, To);
        if (FText.size() + (To - From) > FLimit) {
            FTimer.stop();
            FText.clear();
            if (FTooLarge) FTooLarge();
            return;
        }
        FText += QStringView(Line).sliced(From, To - From);
        if (FLine != FToLine) FText += u'\n';
        FFromColumn = 0;
        ++FLine;
        if (FLine <= FToLine && Clock.nsecsElapsed() > SliceNanoseconds) {
            FTimer.start();
            return;
        }
    }
    FTimer.stop();
    if (FDone) FDone(FText);
}
