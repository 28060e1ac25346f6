// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT
#pragma once

#include <sys/resource.h>

#include <csignal>

// Makes the disk full for this process while it lives: writes past Bytes fail (with SIGXFSZ
// ignored) instead of ending the process. The limit and the signal's handling come back on
// destruction, whatever the test did in between.
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(rlim_t Bytes)
        : FSavedSignal(std::signal(SIGXFSZ, SIG_IGN))
    {
        ::getrlimit(RLIMIT_FSIZE, &FSaved);
        rlimit Small = FSaved;
        Small.rlim_cur = Bytes;
        FActive = ::setrlimit(RLIMIT_FSIZE, &Small) == 0;
    }
    ~TFileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &FSaved);
        std::signal(SIGXFSZ, FSavedSignal);
    }
    TFileSizeLimit(const TFileSizeLimit &) = delete;
    TFileSizeLimit &operator=(const TFileSizeLimit &) = delete;

    bool Active() const { return FActive; }

private:
    void (*FSavedSignal)(int);
    rlimit FSaved{};
    bool FActive = false;
};
