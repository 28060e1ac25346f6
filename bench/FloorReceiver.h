// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include "CpuTime.h"
#include "JsonOut.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>

// What the two receiving floors share: a UDP socket on 127.0.0.1 at a port the system chooses,
// its port printed for the driver, and a count of datagrams from the first one on.

inline int OpenLoopbackAndPrintPort()
{
    const int Socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in Local{};
    Local.sin_family = AF_INET;
    Local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(Socket, reinterpret_cast<sockaddr *>(&Local), sizeof Local);
    socklen_t Length = sizeof Local;
    ::getsockname(Socket, reinterpret_cast<sockaddr *>(&Local), &Length);
    std::printf("%d\n", ntohs(Local.sin_port));
    std::fflush(stdout);
    return Socket;
}

// Calls Receive() (the datagrams it took without waiting, 0 when none waits) until none has
// come for IdleSeconds after the first, waiting up to 30 s for the flood to begin; prints one
// JSON object: received (datagrams), first_to_last_s (from the first datagram to the last), and
// user_cpu_s and kernel_cpu_s, the CPU times from the first datagram on.
template <typename ReceiveWaiting>
void CountUntilIdle(int Socket, double IdleSeconds, ReceiveWaiting Receive)
{
    long long Count = 0;
    using Clock = std::chrono::steady_clock;
    Clock::time_point First{}, Last{};
    CpuTime AtFirst;
    pollfd Wait{Socket, POLLIN, 0};
    while (::poll(&Wait, 1, Count ? static_cast<int>(IdleSeconds * 1000) : 30000) > 0) {
        for (int Got = Receive(); Got > 0; Got = Receive()) {
            if (Count == 0) {
                First = Clock::now();
                AtFirst = CpuTime::Now();
            }
            Count += Got;
            Last = Clock::now();
        }
    }
    const CpuTime Used = CpuTime::Now() - AtFirst;
    JsonOut()
        .Int("received", Count)
        .Real("first_to_last_s", std::chrono::duration<double>(Last - First).count(), "%.6f")
        .Real("user_cpu_s", Used.User, "%.6f")
        .Real("kernel_cpu_s", Used.Kernel, "%.6f")
        .Print();
}
