// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include "LogWindow.h"

#include <QString>

#include <vector>

// The text of every line as shown, each followed by "\n": for small logs only.
inline QString AllText(const TLogModel &Log)
{
    std::vector<qsizetype> Starts;
    return Log.ShownText(Log.FirstLine(), Log.EndLine(), Starts);
}

// The selection as received (no symbols, lines joined by "\n"): for small selections only.
inline QString SelectedText(const TLogWindow &Window)
{
    const TLogRange Selected = Window.Selection();
    if (Selected.Empty()) return {};
    QString Result;
    for (qint64 Line = Selected.From.Line; Line <= Selected.To.Line; ++Line) {
        const QString Text = Window.Model().ReceivedText(Line);
        const qsizetype To = Line == Selected.To.Line ? std::min(Selected.To.Column, Text.size()) : Text.size();
        const qsizetype From = Line == Selected.From.Line ? std::min(Selected.From.Column, To) : 0;
        Result += QStringView(Text).sliced(From, To - From);
        if (Line != Selected.To.Line) Result += u'\n';
    }
    return Result;
}
