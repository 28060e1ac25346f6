// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "RawUdp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// Opens one IPv4 datagram socket that sending and receiving share for the object's life. The bound
// address is read back, so asking for port 0 still gives the real number in Port(). If the socket
// or the bind fails, IsBound() stays false and Port() stays 0.
RawUdp::RawUdp(std::uint16_t Port, bool AnyAddress)
    : FSocket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
{
    if (FSocket < 0) return;
    sockaddr_in Local{};
    Local.sin_family = AF_INET;
    Local.sin_port = htons(Port);
    Local.sin_addr.s_addr = htonl(AnyAddress ? INADDR_ANY : INADDR_LOOPBACK);
    FBound = ::bind(FSocket, reinterpret_cast<sockaddr *>(&Local), sizeof Local) == 0;
    socklen_t Length = sizeof Local;
    if (FBound && ::getsockname(FSocket, reinterpret_cast<sockaddr *>(&Local), &Length) == 0)
        FPort = ntohs(Local.sin_port);
}

RawUdp::~RawUdp()
{
    if (FSocket >= 0) ::close(FSocket);
}

bool RawUdp::SendTo(std::uint16_t Port, const QByteArray &Data) const
{
    sockaddr_in To{};
    To.sin_family = AF_INET;
    To.sin_port = htons(Port);
    To.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // True means the system took the whole datagram, not that a peer received it.
    return ::sendto(FSocket, Data.constData(), static_cast<size_t>(Data.size()), 0, reinterpret_cast<sockaddr *>(&To),
               sizeof To)
        == Data.size();
}

std::optional<RawUdp::Datagram> RawUdp::Receive(int TimeoutMs) const
{
    pollfd Wait{FSocket, POLLIN, 0};
    // Zero is a timeout and a negative result an error; both give nullopt.
    if (::poll(&Wait, 1, TimeoutMs) <= 0) return std::nullopt;
    // Larger than the biggest IPv4 UDP payload, 65507 bytes, so no datagram is cut.
    QByteArray Buffer(65536, '\0');
    sockaddr_in From{};
    socklen_t Length = sizeof From;
    const ssize_t Count = ::recvfrom(
        FSocket, Buffer.data(), static_cast<size_t>(Buffer.size()), 0, reinterpret_cast<sockaddr *>(&From), &Length);
    // A count of 0 is an empty datagram and is returned as one.
    if (Count < 0) return std::nullopt;
    Buffer.truncate(Count);
    return Datagram{Buffer, ntohs(From.sin_port)};
}
