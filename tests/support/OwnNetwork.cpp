// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "OwnNetwork.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Without O_CREAT a missing file fails with ENOENT, which EnterOwnNetwork tells apart for
// setgroups. The text goes out in one write, as the kernel takes an id map only once and whole.
bool WriteFile(const char *Path, const std::string &Text)
{
    const int File = ::open(Path, O_WRONLY | O_CLOEXEC);
    if (File < 0) return false;
    const bool Written = ::write(File, Text.data(), Text.size()) == static_cast<ssize_t>(Text.size());
    ::close(File);
    return Written;
}

// Reads errno, so it must run before any call that could change it.
std::string Reason(const char *What)
{
    return std::string(What) + ": " + std::strerror(errno);
}

bool LoopbackUp(std::string &Failure)
{
    const int Socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (Socket < 0) {
        Failure = Reason("socket");
        return false;
    }
    ifreq Request{};
    std::strncpy(Request.ifr_name, "lo", IFNAMSIZ - 1);
    // The flags are read first so that adding IFF_UP keeps the others.
    bool Up = ::ioctl(Socket, SIOCGIFFLAGS, &Request) == 0;
    if (Up) {
        Request.ifr_flags = static_cast<short>(Request.ifr_flags | IFF_UP);
        Up = ::ioctl(Socket, SIOCSIFFLAGS, &Request) == 0;
    }
    if (!Up) Failure = Reason("bringing the loopback up");
    ::close(Socket);
    return Up;
}

} // namespace

bool EnterOwnNetwork(std::string &Failure)
{
    // The same user and group inside, so files and child processes look as they do outside.
    const std::string Uid = std::to_string(::getuid()), Gid = std::to_string(::getgid());
    // The ids were taken before this call: until the maps are written, getuid and getgid give the
    // overflow id inside.
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        Failure = Reason("unshare(CLONE_NEWUSER | CLONE_NEWNET)");
        return false;
    }
    // An unprivileged process may write gid_map only after setgroups is denied; a kernel lacking
    // the file has no such rule.
    if (!WriteFile("/proc/self/setgroups", "deny") && errno != ENOENT) {
        Failure = Reason("/proc/self/setgroups");
        return false;
    }
    // For user 1000 this writes "1000 1000 1": inside id, outside id, and a range of one.
    if (!WriteFile("/proc/self/uid_map", Uid + " " + Uid + " 1\n")) {
        Failure = Reason("/proc/self/uid_map");
        return false;
    }
    if (!WriteFile("/proc/self/gid_map", Gid + " " + Gid + " 1\n")) {
        Failure = Reason("/proc/self/gid_map");
        return false;
    }

    // A new network namespace starts with its loopback down.
    return LoopbackUp(Failure);
}

bool EnterOwnNetworkAsRoot(std::string &Failure)
{
    if (::unshare(CLONE_NEWNET) != 0) {
        Failure = Reason("unshare(CLONE_NEWNET)");
        return false;
    }
    return LoopbackUp(Failure);
}
