// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>
#include <QString>

class TTestDisplay;

// Saves the log of the program on Display as a user does: Ctrl+S, and Enter for the name that
// the dialog offers (kestrune.log in the home folder). Then waits until the save's progress
// shows, as it does after half a second of saving, or the file is there at Path; what did not
// happen, or empty.
QByteArray SaveByKeys(TTestDisplay &Display, const QString &Path);
// The same, then waits until the save has ended with the file at Path (at most 30 s).
QByteArray SaveByKeysToEnd(TTestDisplay &Display, const QString &Path);
