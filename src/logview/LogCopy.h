// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QString>
#include <QTimer>

#include <functional>

// Builds the text of a selection a slice at a time, so that a large one never holds the GUI
// thread: the first slice runs at once (a small selection is done before Start returns), the
// rest on the event loop. A text that grows past its limit is given up.
class TLogCopy {
public:
    // The received text of line number Line; a null string when the line is gone.
    using Source = std::function<QString(qint64 Line)>;

    TLogCopy(qint64 FromLine, qsizetype FromColumn, qint64 ToLine, qsizetype ToColumn, qint64 Limit, Source Read);

    // Done gets the text; TooLarge is called instead when it would pass the limit.
    void Start(std::function<void(const QString &)> Done, std::function<void()> TooLarge);

private:
    void Slice();

    qint64 FLine, FToLine;
    qsizetype FFromColumn, FToColumn;
    qint64 FLimit;
    Source FRead;
    QString FText;
    std::function<void(const QString &)> FDone;
    std::function<void()> FTooLarge;
    QTimer FTimer;
};
