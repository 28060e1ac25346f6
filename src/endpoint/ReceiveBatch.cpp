// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "ReceiveBatch.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

// Room for the drop counter, the receive time and any other message that the socket may add.
constexpr std::size_t ControlBytes = CMSG_SPACE(sizeof(std::uint32_t)) * 4 + CMSG_SPACE(sizeof(timespec)) * 2;

std::int64_t Microseconds(const timespec &Time)
{
    // Widened before multiplying; the nanoseconds are cut, not rounded, so 2 s and 1999 ns give
    // 2000001.
    return std::int64_t(Time.tv_sec) * 1000000 + Time.tv_nsec / 1000;
}

} // namespace

struct TReceiveBatch::TStorage {
    mmsghdr Headers[Capacity];
    iovec Vectors[Capacity];
    sockaddr_in Sources[Capacity];
    alignas(cmsghdr) unsigned char Control[Capacity][ControlBytes];
    char Buffers[Capacity][DatagramBytes];
};

TReceiveBatch::TReceiveBatch() = default;
TReceiveBatch::~TReceiveBatch() = default;

// Starts a new batch: datagrams not yet taken from the last one are lost, and views from earlier
// Take calls refer to buffers that are filled again here.
bool TReceiveBatch::Receive(int Socket)
{
    FNext = FCount = 0;
    if (!FStorage) {
        // Left uninitialised: the buffers are written by the kernel, the headers below.
        FStorage.reset(new TStorage);
        // These pointers hold for the life of the storage, so they are set only once.
        for (int I = 0; I < Capacity; ++I) {
            FStorage->Vectors[I] = {FStorage->Buffers[I], DatagramBytes};
            msghdr &Header = FStorage->Headers[I].msg_hdr;
            std::memset(&Header, 0, sizeof Header);
            Header.msg_name = &FStorage->Sources[I];
            Header.msg_iov = &FStorage->Vectors[I];
            Header.msg_iovlen = 1;
            Header.msg_control = FStorage->Control[I];
        }
    }
    // The kernel overwrites these fields with what it used, so they are reset before each call;
    // otherwise a short control length from one message would leave too little room for the next.
    for (int I = 0; I < Capacity; ++I) {
        msghdr &Header = FStorage->Headers[I].msg_hdr;
        Header.msg_namelen = sizeof(sockaddr_in);
        Header.msg_controllen = ControlBytes;
        Header.msg_flags = 0;
    }
    // MSG_TRUNC makes each length the datagram's true one, so a cut datagram is seen.
    const int Count = ::recvmmsg(Socket, FStorage->Headers, Capacity, MSG_DONTWAIT | MSG_TRUNC, nullptr);
    // Tells an empty queue from a real error; errno is read before another call can change it.
    FEmptied = Count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    if (Count <= 0) return false;
    FCount = Count;
    // One time for the whole batch, used for a datagram that brings no receive time of its own.
    timespec Now{};
    clock_gettime(CLOCK_REALTIME, &Now);
    FTakenAt = Microseconds(Now);
    return true;
}

// Call it at most once for each datagram that Receive counted, since the index is taken as it
// stands. The bytes and the source address stay in the batch's storage and are good only until the
// next Receive.
TReceiveBatch::TDatagram TReceiveBatch::Take()
{
    const int I = FNext++;
    const mmsghdr &Message = FStorage->Headers[I];
    TDatagram Taken;
    Taken.Fits = !(Message.msg_hdr.msg_flags & MSG_TRUNC) && Message.msg_len <= DatagramBytes;
    // The reported length can exceed the buffer, so a cut datagram gets an empty view. Fits tells
    // it from a datagram that really is empty.
    Taken.Bytes = QByteArrayView(FStorage->Buffers[I], Taken.Fits ? static_cast<qsizetype>(Message.msg_len) : 0);
    Taken.From = &FStorage->Sources[I];
    Taken.Time = FTakenAt;
    auto *Header = const_cast<msghdr *>(&Message.msg_hdr);
    for (cmsghdr *Control = CMSG_FIRSTHDR(Header); Control; Control = CMSG_NXTHDR(Header, Control)) {
        if (Control->cmsg_level != SOL_SOCKET) continue;
        if (Control->cmsg_type == SO_RXQ_OVFL && Control->cmsg_len >= CMSG_LEN(sizeof(std::uint32_t))) {
            // Copied bytewise, since the control data need not be aligned for its type.
            std::memcpy(&Taken.DropCount, CMSG_DATA(Control), sizeof Taken.DropCount);
            Taken.HasDropCount = true;
        } else if (Control->cmsg_type == SO_TIMESTAMPNS && Control->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
            timespec Received;
            std::memcpy(&Received, CMSG_DATA(Control), sizeof Received);
            // The kernel's own time replaces the batch time, so that waiting in the queue does not
            // shift it.
            Taken.Time = Microseconds(Received);
        }
    }
    return Taken;
}
