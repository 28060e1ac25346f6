// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include <string>

// What stands in the way of showing the window, as one line; empty when a display or platform
// is named (Platform or Display from the command line, QT_QPA_PLATFORM, DISPLAY or WAYLAND_DISPLAY).
std::string MissingDisplay(const std::string &Platform, const std::string &Display);

// While it lives, Qt's fatal message (the platform or the display could not be opened) ends
// the program with status 1 and one line on standard error in place of Qt's abort.
class TDisplayStart {
public:
    TDisplayStart(const std::string &Platform, const std::string &Display);
    ~TDisplayStart();
    TDisplayStart(const TDisplayStart &) = delete;
    TDisplayStart &operator=(const TDisplayStart &) = delete;
};
