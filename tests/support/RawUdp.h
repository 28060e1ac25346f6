// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>

#include <cstdint>
#include <optional>

// A plain POSIX UDP socket on 127.0.0.1 for tests: the peer that the program talks to.
class RawUdp {
public:
    // Binds 127.0.0.1 (or 0.0.0.0 with AnyAddress) at Port; 0 lets the system choose.
    explicit RawUdp(std::uint16_t Port = 0, bool AnyAddress = false);
    ~RawUdp();
    RawUdp(const RawUdp &) = delete;
    RawUdp &operator=(const RawUdp &) = delete;

    bool IsBound() const { return FBound; }
    std::uint16_t Port() const { return FPort; }

    bool SendTo(std::uint16_t Port, const QByteArray &Data) const;

    struct Datagram {
        QByteArray Data;
        std::uint16_t SourcePort = 0;
    };
    // Waits at most TimeoutMs for one datagram.
    std::optional<Datagram> Receive(int TimeoutMs = 2000) const;

private:
    int FSocket = -1;
    bool FBound = false;
    std::uint16_t FPort = 0;
};
