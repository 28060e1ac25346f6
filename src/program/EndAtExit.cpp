// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "EndAtExit.h"

#include <cstdlib>
#include <utility>

namespace {

std::function<void()> Pending;

extern "C" void RunPendingEnd()
{
    // Taken first, so that an exit() from within End cannot run it again.
    const std::function<void()> End = std::exchange(Pending, nullptr);
    if (End) End();
}

} // namespace

TEndAtExit::TEndAtExit(std::function<void()> End)
{
    static const bool Registered = std::atexit(RunPendingEnd) == 0;
    if (Registered) Pending = std::move(End);
}

TEndAtExit::~TEndAtExit()
{
    Pending = nullptr;
}
