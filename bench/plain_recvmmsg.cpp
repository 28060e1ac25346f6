// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

// The second floor for receiving: a plain recvmmsg loop on 127.0.0.1, up to 64 datagrams of
// up to 2048 bytes a call, with their sources. Prints its port, then counts datagrams until
// none has come for IdleSeconds after the first; prints the count and its times as one JSON
// object (see CountUntilIdle).
#include "FloorReceiver.h"

#include <algorithm>
#include <cstdlib>

int main(int argc, char **argv)
{
    const double IdleSeconds = argc > 1 ? std::atof(argv[1]) : 0.5;
    const int Socket = OpenLoopbackAndPrintPort();

    constexpr int Batch = 64;
    static char Buffers[Batch][2048];
    static sockaddr_in Sources[Batch];
    static iovec Vectors[Batch];
    static mmsghdr Headers[Batch];
    for (int I = 0; I < Batch; ++I) {
        Vectors[I] = {Buffers[I], sizeof Buffers[I]};
        Headers[I].msg_hdr.msg_name = &Sources[I];
        Headers[I].msg_hdr.msg_iov = &Vectors[I];
        Headers[I].msg_hdr.msg_iovlen = 1;
    }
    CountUntilIdle(Socket, IdleSeconds, [&] {
        for (int I = 0; I < Batch; ++I) Headers[I].msg_hdr.msg_namelen = sizeof Sources[I];
        return std::max(0, ::recvmmsg(Socket, Headers, Batch, MSG_DONTWAIT, nullptr));
    });
    return 0;
}
