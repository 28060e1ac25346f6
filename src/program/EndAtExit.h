// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include <functional>

// Runs End if the process exits while this object lives, without returning from main: as it
// does when the display's connection breaks (Qt and Xlib then call exit()). End runs at most once;
// once this object is gone the program has ended the normal way and the hook does nothing.
// End runs after the destructors of the statics made since this object was: it must not
// destroy Qt objects, whose teardown may use them.
class TEndAtExit {
public:
    explicit TEndAtExit(std::function<void()> End);
    ~TEndAtExit();
    TEndAtExit(const TEndAtExit &) = delete;
    TEndAtExit &operator=(const TEndAtExit &) = delete;
};
