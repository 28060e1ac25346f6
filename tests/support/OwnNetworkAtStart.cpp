// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "OwnNetwork.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Runs before main, while the process has its one thread, which the namespaces require.
[[maybe_unused]] const bool InOwnNetwork = [] {
    std::string Failure;
    if (EnterOwnNetwork(Failure)) return true;
    std::fprintf(stderr,
        "No network namespace of its own (%s): this test runs on the machine's loopback, where "
        "127.0.0.1:19800 must be free, and a name look-up may leave the machine.\n",
        Failure.c_str());
    return false;
}();

} // namespace
