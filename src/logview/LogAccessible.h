// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

// Registers, once, the accessibility interface through which screen readers read the log
// (its text, the selection, characters under a point).
void InstallLogAccessibility();
