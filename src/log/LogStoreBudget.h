// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

// How much the store may hold in memory, and where its file goes.
struct TLogStoreBudget {
    // The newest lines' blocks kept in memory while older ones go to the file.
    std::size_t KeptBytes = 16u << 20;
    // The most that lines not in the file may take (no disk-backed place, a full disk, or a
    // worker behind); past it the oldest blocks are dropped.
    std::size_t LimitBytes = 256u << 20;
    // Blocks handed to the worker and not yet written, at most.
    std::size_t QueueBytes = 8u << 20;
    std::uint32_t BlockBytes = 128u << 10;
    // The file's folder; empty: the program's folder in the user's cache directory.
    QString Folder;
    // No file at all: the log stays in memory within LimitBytes.
    bool MemoryOnly = false;
};
