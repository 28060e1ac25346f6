// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include <sys/resource.h>
#include <unistd.h>

// Lowers the open-file limit to the descriptors already open, so that the next socket cannot
// be made; restores the limit when it goes.
class NoMoreDescriptors {
public:
    NoMoreDescriptors()
    {
        ::getrlimit(RLIMIT_NOFILE, &FSaved);
        const int Next = ::dup(0);
        ::close(Next);
        rlimit Lowered = FSaved;
        Lowered.rlim_cur = static_cast<rlim_t>(Next);
        ::setrlimit(RLIMIT_NOFILE, &Lowered);
    }
    ~NoMoreDescriptors() { ::setrlimit(RLIMIT_NOFILE, &FSaved); }
    NoMoreDescriptors(const NoMoreDescriptors &) = delete;
    NoMoreDescriptors &operator=(const NoMoreDescriptors &) = delete;

private:
    rlimit FSaved{};
};
