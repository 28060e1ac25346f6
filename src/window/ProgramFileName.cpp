// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "ProgramFileName.h"

#include <unistd.h>

#include <cerrno>

namespace {

QByteArray ExecutablePath()
{
    QByteArray Path(256, Qt::Uninitialized);
    for (;;) {
        const ssize_t Length = ::readlink("/proc/self/exe", Path.data(), static_cast<size_t>(Path.size()));
        if (Length < 0) return {};
        if (Length < Path.size()) {
            Path.truncate(Length);
            break;
        }
        Path.resize(Path.size() * 2);
    }
    // A program file replaced while it runs (an upgrade) is still the one that was started.
    static constexpr QByteArrayView Deleted = " (deleted)";
    if (Path.endsWith(Deleted) && ::access(Path.constData(), F_OK) != 0) Path.chop(Deleted.size());
    return Path;
}

} // namespace

QByteArray ProgramFileName()
{
    QByteArray Path = ExecutablePath();
    if (Path.isEmpty()) Path = program_invocation_name;
    return Path.mid(Path.lastIndexOf('/') + 1);
}
