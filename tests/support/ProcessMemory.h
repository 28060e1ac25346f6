// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include <fstream>
#include <string>

// This process's resident memory in bytes, from /proc/self/status (0 when it cannot be read).
inline long long ResidentBytes()
{
    std::ifstream Status("/proc/self/status");
    for (std::string Line; std::getline(Status, Line);)
        if (Line.rfind("VmRSS:", 0) == 0) return std::stoll(Line.substr(6)) * 1024;
    return 0;
}
