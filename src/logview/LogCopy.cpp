// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogCopy.h"

#include "LogText.h"

#include <QElapsedTimer>

namespace {

constexpr qint64 SliceNanoseconds = 8'000'000;

} // namespace

TLogCopy::TLogCopy(const TLogModel &Log, const TLogRange &Range, qint64 Limit, TForm Form,
    std::optional<TLogLineSet> Shown, bool Times)
    : FLine(Range.From.Line)
    , FToLine(Range.To.Line)
    , FFromColumn(Range.From.Column)
    , FToColumn(Range.To.Column)
    , FLimit(Limit)
    , FForm(Form)
    , FShown(std::move(Shown))
    , FDecor(Times)
    , FLog(Log)
{
    FTimer.setInterval(0);
    QObject::connect(&FTimer, &QTimer::timeout, [this] { Slice(); });
}

void TLogCopy::Start(std::function<void(const QString &)> Done, std::function<void()> TooLarge)
{
    FDone = std::move(Done);
    FTooLarge = std::move(TooLarge);
    // Every line but the last adds at least its "\n".
    if ((FShown ? FShown->CountIn(FLine, FToLine + 1) : FToLine - FLine) > FLimit) {
        if (FTooLarge) FTooLarge();
        return;
    }
    Slice();
}

void TLogCopy::Slice()
{
    QElapsedTimer Clock;
    Clock.start();
    QString Date, After;
    while (FLine <= FToLine) {
        const TLogLine Stored = FLog.Line(FLine);
        // A symbol stands for one character: the selection's columns are the same in both forms.
        const QString Line = FForm == TForm::Shown ? VisibleLineText(FLog.Decoded(Stored)) : FLog.Decoded(Stored);
        const qsizetype To = FLine == FToLine ? std::min(FToColumn, Line.size()) : Line.size();
        const qsizetype From = std::min(FFromColumn, To);
        // What the view shows around the line goes with it when the line is taken from its start
        // or to its end.
        QByteArrayView Time;
        Date.clear();
        After.clear();
        if (FForm == TForm::Shown && To > From) {
            if (From == 0) Time = FDecor.Before(Stored.Kind, Stored.Facts, Date);
            if (To == Line.size() && Stored.Kind == TLogKind::Header)
                After = TLogShownLine::After(FLog.SendMarkOf(FLine));
        }
        const qsizetype Decor = (Date.isEmpty() ? 0 : Date.size() + 1) + Time.size() + After.size();
        if (FText.size() + (To - From) + Decor > FLimit) {
            FTimer.stop();
            FText.clear();
            if (FTooLarge) FTooLarge();
            return;
        }
        if (!Date.isEmpty()) FText += Date + u'\n';
        FText += QLatin1StringView(Time.data(), Time.size());
        FText += QStringView(Line).sliced(From, To - From);
        FText += After;
        FFromColumn = 0;
        const qint64 Next = FShown ? FShown->Next(FLine) : FLine + 1;
        if (Next <= FToLine && Next >= 0) FText += u'\n';
        FLine = Next < 0 ? FToLine + 1 : Next;
        if (FLine <= FToLine && Clock.nsecsElapsed() > SliceNanoseconds) {
            FTimer.start();
            return;
        }
    }
    FTimer.stop();
    if (FDone) FDone(FText);
}
