// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include "LogMemo.h"

#include <QSize>

// A log, a window onto it and a view of that window, at the window's size of the log.
struct TShownLog {
    TLogModel Model{"UTF-8"};
    TLogWindow &Window{*Model.CreateWindow()};
    TLogMemo View;

    explicit TShownLog(QSize Size = QSize(425, 153))
    {
        View.SetWindow(&Window);
        View.resize(Size);
    }
    operator TLogMemo &() { return View; }
};
