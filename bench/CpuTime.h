// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include <sys/resource.h>

// This process's CPU time so far, in user space and in the kernel on its behalf, in seconds.
struct CpuTime {
    double User = 0, Kernel = 0;

    static CpuTime Now()
    {
        rusage Usage{};
        ::getrusage(RUSAGE_SELF, &Usage);
        auto Seconds = [](const timeval &T) { return double(T.tv_sec) + double(T.tv_usec) / 1e6; };
        return {Seconds(Usage.ru_utime), Seconds(Usage.ru_stime)};
    }
    CpuTime operator-(const CpuTime &Before) const { return {User - Before.User, Kernel - Before.Kernel}; }
};
