// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "AllocationCounter.h"

#include <atomic>
#include <cstddef>

// glibc's own allocator under its internal names: these definitions stand in front of it for
// the whole process, and every library's calls come through them.
extern "C" {
void *__libc_malloc(std::size_t Size);
void *__libc_calloc(std::size_t Count, std::size_t Size);
void *__libc_realloc(void *Block, std::size_t Size);
void __libc_free(void *Block);
}

namespace {
std::atomic<long long> Allocations{0};
}

long long AllocationCount()
{
    return Allocations.load(std::memory_order_relaxed);
}

extern "C" {
void *malloc(std::size_t Size)
{
    Allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(Size);
}
void *calloc(std::size_t Count, std::size_t Size)
{
    Allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(Count, Size);
}
void *realloc(void *Block, std::size_t Size)
{
    Allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(Block, Size);
}
void free(void *Block)
{
    __libc_free(Block);
}
}
