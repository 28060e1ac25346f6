// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QProcess>
#include <QString>

// An X server of the test's own (Xvfb, on a display number it picks), and a keyboard on it: keys
// go in through the XTEST extension, so that the program under test reads them as a user's.
class TTestDisplay {
public:
    // Starts the server and connects to it; Name() is empty when either failed.
    TTestDisplay();
    // Kills the server if it still runs.
    ~TTestDisplay();
    TTestDisplay(const TTestDisplay &) = delete;
    TTestDisplay &operator=(const TTestDisplay &) = delete;

    // ":N", for DISPLAY or -display.
    const QString &Name() const { return FName; }
    // Kills the server outright, by its process id, and waits for it to end; true when it ended.
    bool Kill();

    // Gives the keyboard focus to the shown top-level window whose title starts with Title,
    // waiting for one at most TimeoutMs; false when none appeared.
    bool Focus(const QString &Title, int TimeoutMs = 10000);
    // Whether a top-level window whose title starts with Title is shown.
    bool Shows(const QString &Title);

    enum class TKey { Return, Escape };
    void Press(TKey Key);
    // Control and Letter, as for a shortcut.
    void PressWithControl(char Letter);

private:
    void Close();
    void PressKeysym(unsigned long Keysym, bool WithControl);

    QProcess FServer;
    QString FName;
    // Xlib's Display, opaque here so that tests need not see Xlib's macros.
    void *FConnection = nullptr;
};
