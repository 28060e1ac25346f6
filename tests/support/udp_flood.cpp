// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

// Sends datagrams to 127.0.0.1 as fast as it can, for a bounded time.
// usage: udp_flood PORT SECONDS [SIZE [RATE]]; RATE in datagrams per second, 0 for as fast
// as it can; prints how many datagrams left.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PORT SECONDS [SIZE [RATE]]\n", argv[0]);
        return 2;
    }
    const int Port = std::atoi(argv[1]);
    const double Seconds = std::clamp(std::atof(argv[2]), 0.0, 30.0);
    const int Size = argc > 3 ? std::clamp(std::atoi(argv[3]), 0, 65507) : 64;
    const double Rate = argc > 4 ? std::max(0.0, std::atof(argv[4])) : 0.0;

    const int Socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in To{};
    To.sin_family = AF_INET;
    To.sin_port = htons(static_cast<uint16_t>(Port));
    To.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    std::vector<char> Data(static_cast<size_t>(Size), 'f');
    if (Size >= 2) {
        Data[Data.size() - 2] = '\r';
        Data[Data.size() - 1] = '\n';
    }
    using Clock = std::chrono::steady_clock;
    const auto Start = Clock::now();
    const auto End = Start + std::chrono::duration<double>(Seconds);
    constexpr int Batch = 16;
    long long Sent = 0, Tried = 0;
    while (Clock::now() < End) {
        for (int I = 0; I < Batch; ++I)
            if (::sendto(Socket, Data.data(), Data.size(), 0, reinterpret_cast<sockaddr *>(&To), sizeof To) >= 0)
                ++Sent;
        Tried += Batch;
        if (Rate > 0) std::this_thread::sleep_until(Start + std::chrono::duration<double>(Tried / Rate));
    }
    std::printf("%lld\n", Sent);
    ::close(Socket);
    return 0;
}
