// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>

// The running program's file name without its directory, as the file system's bytes (never
// decoded, so a name that is not valid in the locale's character set still arrives whole):
// from /proc/self/exe, else from the name that the program was started under.
QByteArray ProgramFileName();
