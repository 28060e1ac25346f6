// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

// Heap allocations made by this process so far (malloc, calloc and realloc, whoever calls them:
// the program, Qt or the C++ library). Linking AllocationCounter.cpp into a benchmark counts them.
long long AllocationCount();
