// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "SaveByKeys.h"

#include "TestDisplay.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

// Drives a save through the keyboard and reports the first step that failed as text, or nothing on
// success. The window title alone marks the stages: it must vanish with the dialog, then return
// with the progress. A file at Path ends either wait, which covers a save too quick to show
// progress.
QByteArray SaveByKeys(TTestDisplay &Display, const QString &Path)
{
    if (!Display.Focus(QStringLiteral("Kestrune ["))) return "no window";
    Display.PressWithControl('s');
    if (!Display.Focus(QStringLiteral("Save Log"))) return "no file dialog";
    Display.Press(TTestDisplay::TKey::Return);
    // The file dialog and then the progress share the title.
    const QDeadlineTimer Deadline(30000);
    while (Display.Shows(QStringLiteral("Save Log")) && !QFile::exists(Path))
        if (Deadline.hasExpired()) return "the file dialog stayed";
    while (!Display.Shows(QStringLiteral("Save Log")) && !QFile::exists(Path))
        if (Deadline.hasExpired()) return "neither progress nor file";
    return {};
}

// An earlier failure passes through unchanged; otherwise a fresh 30 s starts here. The file alone
// is not enough: the progress window must be gone too.
QByteArray SaveByKeysToEnd(TTestDisplay &Display, const QString &Path)
{
    if (QByteArray Failed = SaveByKeys(Display, Path); !Failed.isEmpty()) return Failed;
    const QDeadlineTimer Deadline(30000);
    while (!QFile::exists(Path) || Display.Shows(QStringLiteral("Save Log"))) {
        if (Deadline.hasExpired()) return "the save did not end";
        QThread::msleep(20);
    }
    return {};
}
