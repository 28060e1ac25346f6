// The floor for receiving: a plain recvfrom loop on 127.0.0.1. Prints its port, then counts
// datagrams until none has come for IdleSeconds after the first; prints
// "count seconds user_seconds kernel_seconds", the CPU times from the first datagram on.
#include "CpuTime.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    const double IdleSeconds = argc > 1 ? std::atof(argv[1]) : 0.5;
    const int Socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in Local{};
    Local.sin_family = AF_INET;
    Local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(Socket, reinterpret_cast<sockaddr *>(&Local), sizeof Local);
    socklen_t Length = sizeof Local;
    ::getsockname(Socket, reinterpret_cast<sockaddr *>(&Local), &Length);
    std::printf("%d\n", ntohs(Local.sin_port));
    std::fflush(stdout);

    char Buffer[2048];
    long long Count = 0;
    using Clock = std::chrono::steady_clock;
    Clock::time_point First{}, Last{};
    CpuTime AtFirst;
    pollfd Wait{Socket, POLLIN, 0};
    // Waits up to 30 s for the flood to begin.
    while (::poll(&Wait, 1, Count ? static_cast<int>(IdleSeconds * 1000) : 30000) > 0) {
        sockaddr_in From{};
        socklen_t FromLength = sizeof From;
        while (::recvfrom(Socket, Buffer, sizeof Buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&From), &FromLength)
            >= 0) {
            if (Count++ == 0) {
                First = Clock::now();
                AtFirst = CpuTime::Now();
            }
            Last = Clock::now();
        }
    }
    const CpuTime Used = CpuTime::Now() - AtFirst;
    std::printf(
        "%lld %.6f %.6f %.6f\n", Count, std::chrono::duration<double>(Last - First).count(), Used.User, Used.Kernel);
    return 0;
}
