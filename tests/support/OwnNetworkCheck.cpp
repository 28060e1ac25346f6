// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "OwnNetwork.h"

#include <cstdio>

// Tells the build whether the tests can each have a network of their own on this machine.
int main()
{
    std::string Failure;
    if (EnterOwnNetwork(Failure)) return 0;
    std::puts(Failure.c_str());
    return 1;
}
