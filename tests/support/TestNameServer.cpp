// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "TestNameServer.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace {

// The question starts right after this fixed DNS header.
constexpr int HeaderSize = 12;

// The question's name as dotted text, and where the question (name, type, class) ends.
QByteArray QuestionName(const QByteArray &Packet, qsizetype &End)
{
    QByteArray Name;
    qsizetype At = HeaderSize;
    while (At < Packet.size()) {
        const int Length = static_cast<unsigned char>(Packet[At]);
        // Zero ends the name. A length over 63 is no plain label, and one running past the packet
        // would read beyond it.
        if (Length == 0 || Length > 63 || At + 1 + Length > Packet.size()) break;
        if (!Name.isEmpty()) Name += '.';
        Name += Packet.mid(At + 1, Length);
        At += 1 + Length;
    }
    // One byte for the closing zero and four for type and class, held to the packet's size when it
    // is cut short.
    End = std::min(At + 1 + 4, Packet.size());
    return Name;
}

} // namespace

TestNameServer::TestNameServer(const char *Address)
    : FSocket(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0))
{
    if (FSocket < 0) return;
    sockaddr_in Local{};
    Local.sin_family = AF_INET;
    Local.sin_port = htons(53);
    FBound = ::inet_aton(Address, &Local.sin_addr) != 0
        && ::bind(FSocket, reinterpret_cast<sockaddr *>(&Local), sizeof Local) == 0;
}

TestNameServer::~TestNameServer()
{
    if (FSocket >= 0) ::close(FSocket);
}

// The reference is to the server's own list, which later calls append to.
const QList<TestNameServer::Query> &TestNameServer::Queries()
{
    for (;;) {
        QByteArray Packet(4096, '\0');
        Query Got;
        socklen_t Length = sizeof Got.From;
        // The socket does not block, so with nothing waiting this gives -1 and the loop ends.
        const ssize_t Count = ::recvfrom(FSocket, Packet.data(), static_cast<size_t>(Packet.size()), 0,
            reinterpret_cast<sockaddr *>(&Got.From), &Length);
        if (Count < HeaderSize) break;
        Packet.truncate(Count);
        qsizetype End = 0;
        Got.Name = QuestionName(Packet, End);
        Got.Packet = Packet;
        FQueries << Got;
    }
    return FQueries;
}

// No address and an empty one both answer "no such name"; text that is no IPv4 address returns
// false with nothing sent.
bool TestNameServer::Answer(const Query &Asked, const std::optional<QByteArray> &Address) const
{
    qsizetype End = 0;
    QuestionName(Asked.Packet, End);
    // Keeps the query's id and question, which the resolver matches, and drops any records after
    // them. Queries() keeps only packets with a full header, so the writes below stay in range.
    QByteArray Reply = Asked.Packet.left(End);
    const bool Found = Address && !Address->isEmpty();
    // A response, recursion available, and "no error" or "no such name"; one question.
    Reply[2] = char(0x81);
    Reply[3] = char(Found ? 0x80 : 0x83);
    Reply[4] = 0, Reply[5] = 1;
    Reply[6] = 0, Reply[7] = char(Found ? 1 : 0);
    // The authority and additional counts must be zero, as their records were cut off above.
    for (int I = 8; I < HeaderSize; ++I) Reply[I] = 0;
    if (Found) {
        in_addr Binary{};
        if (::inet_aton(Address->constData(), &Binary) == 0) return false;
        // The question's name by pointer, type A, class IN, a minute to live, four bytes.
        Reply += QByteArray::fromHex("c00c000100010000003c0004");
        // inet_aton already gives network byte order, so the bytes are copied as they lie.
        Reply += QByteArray(reinterpret_cast<const char *>(&Binary.s_addr), 4);
    }
    return ::sendto(FSocket, Reply.constData(), static_cast<size_t>(Reply.size()), 0,
               reinterpret_cast<const sockaddr *>(&Asked.From), sizeof Asked.From)
        == Reply.size();
}
