// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include <string>

// Moves the calling process, which must still have one thread, into a user and network
// namespace of its own with its loopback up: its ports are free of every other program's, and
// nothing it sends can leave the machine. On failure returns false with the reason in Failure.
bool EnterOwnNetwork(std::string &Failure);
// For a process of the real root: a network namespace of its own, with its loopback up, in the
// machine's user namespace, so that it may still mount file systems; false with the reason
// otherwise.
bool EnterOwnNetworkAsRoot(std::string &Failure);
