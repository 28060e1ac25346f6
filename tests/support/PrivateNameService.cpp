// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "PrivateNameService.h"

#include "OwnNetwork.h"

#include <QDir>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

bool WriteFile(const QByteArray &Path, const QByteArray &Text)
{
    const int File = ::open(Path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (File < 0) return false;
    const bool Whole = ::write(File, Text.constData(), static_cast<size_t>(Text.size())) == Text.size();
    ::close(File);
    return Whole;
}

QString Failed(const char *What)
{
    return QStringLiteral("%1: %2").arg(QString::fromLatin1(What), QString::fromLocal8Bit(std::strerror(errno)));
}

// Puts Text over Target for this mount namespace; the file itself is removed at once.
bool MountOver(const char *Target, const QByteArray &Text, QString &Why)
{
    const QByteArray Path = QDir::tempPath().toLocal8Bit() + "/kestrune-" + QByteArray::number(::getpid()) + "-"
        + QByteArray(std::strrchr(Target, '/') + 1);
    if (!WriteFile(Path, Text)) return Why = Failed("writing a file to mount"), false;
    const bool Mounted = ::mount(Path.constData(), Target, "none", MS_BIND, nullptr) == 0;
    if (!Mounted) Why = Failed(Target);
    ::unlink(Path.constData());
    return Mounted;
}

QByteArray ResolvConf(const QByteArray &ResolverOptions)
{
    return QByteArray("nameserver ") + NameServerAddress + "\noptions " + ResolverOptions + "\n";
}

} // namespace

bool SetResolverOptions(const QByteArray &ResolverOptions)
{
    // The system's resolver notices the changed file at its next look-up.
    return WriteFile("/etc/resolv.conf", ResolvConf(ResolverOptions));
}

bool EnterPrivateNameService(const QByteArray &ResolverOptions, QString &Why)
{
    std::string Failure;
    if (!EnterOwnNetwork(Failure)) return Why = QString::fromStdString(Failure), false;
    // Still one thread, and every capability in the new user namespace: enough for these too.
    if (::unshare(CLONE_NEWNS | CLONE_NEWUTS) != 0) return Why = Failed("unshare(CLONE_NEWNS | CLONE_NEWUTS)"), false;
    // A host name without a dot gives the resolver no search domain to try as well.
    const char HostName[] = "lookup-test";
    ::sethostname(HostName, sizeof HostName - 1);
    // Mounts made here stay here.
    ::mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr);
    if (!MountOver("/etc/resolv.conf", ResolvConf(ResolverOptions), Why)) return false;
    // Without the file the system's default already asks DNS for hosts.
    if (::access("/etc/nsswitch.conf", F_OK) == 0
        && !MountOver("/etc/nsswitch.conf", "passwd: files\ngroup: files\nshadow: files\nhosts: files dns\n", Why))
        return false;
    return true;
}
