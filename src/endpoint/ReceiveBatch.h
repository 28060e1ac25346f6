// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArrayView>

#include <cstdint>
#include <memory>

struct sockaddr_in;

// Up to Capacity datagrams taken from a socket by one recvmmsg call, each with its source and
// the socket's drop counter as it stood when the datagram was queued (SO_RXQ_OVFL). The
// datagrams are handed out in arrival order; those not yet taken stay for the next Take.
class TReceiveBatch {
public:
    static constexpr int Capacity = 64;
    static constexpr int DatagramBytes = 2048;

    struct TDatagram {
        QByteArrayView Bytes; // valid until the next Receive or Discard
        bool Fits = false;    // false: longer than DatagramBytes, and cut
        const sockaddr_in *From = nullptr;
        bool HasDropCount = false; // the counter comes only once something was dropped
        std::uint32_t DropCount = 0;
        // When the system received it, in microseconds since the epoch (UTC); where the system
        // gives no time, when the batch was taken.
        std::int64_t Time = 0;
    };

    TReceiveBatch();
    ~TReceiveBatch();
    TReceiveBatch(const TReceiveBatch &) = delete;
    TReceiveBatch &operator=(const TReceiveBatch &) = delete;

    // Takes what waits on the non-blocking Socket (with SO_RXQ_OVFL and SO_TIMESTAMPNS set); false when nothing came or the call failed.
    // Call only when nothing is pending.
    bool Receive(int Socket);
    // True when the last Receive found the socket empty (EAGAIN), rather than failing otherwise.
    bool Emptied() const { return FEmptied; }
    bool Pending() const { return FNext < FCount; }
    TDatagram Take();
    // Forgets what is pending, as when the socket closes.
    void Discard()
    {
        FNext = FCount = 0;
        FEmptied = false;
    }

private:
    struct TStorage;
    std::unique_ptr<TStorage> FStorage; // made at the first Receive: an idle endpoint costs nothing
    int FCount = 0;
    int FNext = 0;
    std::int64_t FTakenAt = 0; // when the last Receive returned
    bool FEmptied = false;
};
