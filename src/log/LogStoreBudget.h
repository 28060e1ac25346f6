// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>

#include <chrono>
#include <cstddef>
#include <cstdint>

// How much the store may hold in memory and in its file, and where the file goes.
struct TLogStoreBudget {
    // The newest lines' blocks kept in memory while older ones go to the file.
    std::size_t KeptBytes = 16u << 20;
    // The most that lines not in the file may take (no disk-backed place, a full disk, or a
    // worker behind); past it the oldest of them are dropped.
    std::size_t LimitBytes = 256u << 20;
    // Blocks handed to the worker and not yet written, at most.
    std::size_t QueueBytes = 8u << 20;
    std::uint32_t BlockBytes = 128u << 10;
    // The most that the file may hold; past it its oldest lines are dropped. 0: half the room
    // that its file system had when the file was made, and never more than FileCeilingBytes.
    std::uint64_t FileBytes = 0;
    static constexpr std::uint64_t FileCeilingBytes = std::uint64_t(16) << 30;
    // The most blocks that the file may hold: each has an entry in memory. 0: as many as fit
    // in IndexBytes.
    std::size_t FileBlocks = 0;
    static constexpr std::size_t IndexBytes = 24u << 20;
    // How long after a failed write the file is tried again, if its file system has room.
    std::chrono::milliseconds RetryAfter{5000};
    // The file's folder, as the bytes of its path; empty: the program's folder in the user's
    // cache directory.
    QByteArray Folder;
    // No file at all: the log stays in memory within LimitBytes.
    bool MemoryOnly = false;
};
