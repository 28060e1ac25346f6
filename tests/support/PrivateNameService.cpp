#include "PrivateNameService.h"

#include <QDir>

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

bool BringLoopbackUp(QString &Why)
{
    const int Socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (Socket < 0) return Why = Failed("socket for the loopback"), false;
    ifreq Request{};
    std::strncpy(Request.ifr_name, "lo", IFNAMSIZ - 1);
    bool Up = ::ioctl(Socket, SIOCGIFFLAGS, &Request) == 0;
    if (Up) {
        Request.ifr_flags = static_cast<short>(Request.ifr_flags | IFF_UP);
        Up = ::ioctl(Socket, SIOCSIFFLAGS, &Request) == 0;
    }
    if (!Up) Why = Failed("bringing the loopback up");
    ::close(Socket);
    return Up;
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
    const uid_t User = ::geteuid();
    const gid_t Group = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWNS | CLONE_NEWUTS) != 0) return Why = Failed("unshare"), false;
    if (!WriteFile("/proc/self/setgroups", "deny")
        || !WriteFile("/proc/self/uid_map", "0 " + QByteArray::number(User) + " 1")
        || !WriteFile("/proc/self/gid_map", "0 " + QByteArray::number(Group) + " 1"))
        return Why = Failed("mapping the user"), false;
    // A host name without a dot gives the resolver no search domain to try as well.
    const char HostName[] = "lookup-test";
    ::sethostname(HostName, sizeof HostName - 1);
    // Mounts made here stay here.
    ::mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr);
    if (!BringLoopbackUp(Why)) return false;
    if (!MountOver("/etc/resolv.conf", ResolvConf(ResolverOptions), Why)) return false;
    // Without the file the system's default already asks DNS for hosts.
    if (::access("/etc/nsswitch.conf", F_OK) == 0
        && !MountOver("/etc/nsswitch.conf", "passwd: files\ngroup: files\nshadow: files\nhosts: files dns\n", Why))
        return false;
    return true;
}
