// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include "LogModel.h"
#include "LogShownLine.h"

#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

// Builds the text of a selection a slice at a time, so that a large one never holds the GUI
// thread: the first slice runs at once (a small selection is done before Start returns), the
// rest on the event loop. A text that grows past its limit is given up.
class TLogCopy {
public:
    // As the log shows it, as a saved file has it (symbols for controls, the sends' marks, and
    // with Times the entries' times and dates: see LogShownLine.h), or as received.
    enum class TForm { Shown, Received };

    // Range: lines of Log; a line given up meanwhile reads as empty.
    // Shown: only these lines are taken (those a filter shows); every line when it is empty.
    TLogCopy(const TLogModel &Log, const TLogRange &Range, qint64 Limit, TForm Form = TForm::Shown,
        std::optional<TLogLineSet> Shown = std::nullopt, bool Times = false);

    // Done gets the text; TooLarge is called instead when it would pass the limit.
    void Start(std::function<void(const QString &)> Done, std::function<void()> TooLarge);

private:
    void Slice();

    qint64 FLine, FToLine;
    qsizetype FFromColumn, FToColumn;
    qint64 FLimit;
    TForm FForm;
    std::optional<TLogLineSet> FShown;
    TLogShownLine FDecor;
    const TLogModel &FLog;
    QString FText;
    std::function<void(const QString &)> FDone;
    std::function<void()> FTooLarge;
    QTimer FTimer;
};
