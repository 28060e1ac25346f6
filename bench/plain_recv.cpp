// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

// The floor for receiving: a plain recvfrom loop on 127.0.0.1, a datagram a call. Prints its
// port, then counts datagrams until none has come for IdleSeconds after the first; prints the
// count and its times as one JSON object (see CountUntilIdle).
#include "FloorReceiver.h"

#include <cstdlib>

int main(int argc, char **argv)
{
    const double IdleSeconds = argc > 1 ? std::atof(argv[1]) : 0.5;
    const int Socket = OpenLoopbackAndPrintPort();
    char Buffer[2048];
    CountUntilIdle(Socket, IdleSeconds, [&] {
        sockaddr_in From{};
        socklen_t FromLength = sizeof From;
        return ::recvfrom(Socket, Buffer, sizeof Buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&From), &FromLength)
                >= 0
            ? 1
            : 0;
    });
    return 0;
}
