// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>
#include <QList>

#include <netinet/in.h>

#include <optional>

// A name server of the test's own: a UDP socket on an address of the loopback, port 53, that
// keeps every query it gets and answers only when told to. Left alone it is the resolver that
// never answers.
class TestNameServer {
public:
    explicit TestNameServer(const char *Address);
    ~TestNameServer();
    TestNameServer(const TestNameServer &) = delete;
    TestNameServer &operator=(const TestNameServer &) = delete;

    bool IsBound() const { return FBound; }

    struct Query {
        QByteArray Packet;
        sockaddr_in From{};
        QByteArray Name; // dotted, as asked
    };
    // Every query received so far, oldest first; reads what waits without blocking.
    const QList<Query> &Queries();
    // Answers Asked with one IPv4 address, or with "no such name" when Address is empty.
    bool Answer(const Query &Asked, const std::optional<QByteArray> &Address) const;

private:
    int FSocket = -1;
    bool FBound = false;
    QList<Query> FQueries;
};
