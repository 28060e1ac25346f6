// Sends datagrams to 127.0.0.1 as fast as it can, for a bounded time.
// usage: udp_flood PORT SECONDS [SIZE]; prints how many datagrams left.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PORT SECONDS [SIZE]\n", argv[0]);
        return 2;
    }
    const int Port = std::atoi(argv[1]);
    const double Seconds = std::clamp(std::atof(argv[2]), 0.0, 30.0);
    const int Size = argc > 3 ? std::clamp(std::atoi(argv[3]), 0, 65507) : 64;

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
    const auto End = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
    long long Sent = 0;
    while (std::chrono::steady_clock::now() < End) {
        for (int Batch = 0; Batch < 64; ++Batch)
            if (::sendto(Socket, Data.data(), Data.size(), 0, reinterpret_cast<sockaddr *>(&To), sizeof To) >= 0)
                ++Sent;
    }
    std::printf("%lld\n", Sent);
    ::close(Socket);
    return 0;
}
