// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "NameLookup.h"

#include "Worker.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// Runs blocking host name look-ups as worker jobs and reports each result under the id that Start
// returned. A job resolves its name, then delivers a closure that passes id, address and failure
// to the answer callback. The resolver's error codes are reduced to a few failure kinds on the
// way, and a failed look-up carries an empty address.
TLookupFailure FailureOf(int Error)
{
    switch (Error) {
    case EAI_AGAIN: return TLookupFailure::NoAnswer;
    case EAI_FAIL:
    case EAI_MEMORY:
    case EAI_SYSTEM: return TLookupFailure::Failed;
    default: return TLookupFailure::NoSuchName;
    }
}

} // namespace

TNameLookup::TNameLookup(TAnswerEvent OnAnswer)
    : FOnAnswer(std::move(OnAnswer))
    , FWorker(std::make_unique<TWorker>(TWorker::TEnd::Abandon, MaxWorkers))
{
}

// The worker abandons look-ups still running, and drops their answers.
TNameLookup::~TNameLookup() = default;

std::uint64_t TNameLookup::Start(const QByteArray &Host)
{
    // Counted up before the job is posted, so the first id is 1 and each job carries its own.
    const std::uint64_t Id = ++FLastId;
    // The job owns its name and id; Owner is used only by the answer, on this object's thread.
    FWorker->Post([Owner = this, Id, Host](std::stop_token, const TWorker::TDeliver &Deliver) {
        const TAnswer Answer = Resolve(Host);
        // Captured by value, because the job's local Answer ends with the job.
        Deliver([Owner, Id, Answer] {
            if (Owner->FOnAnswer) Owner->FOnAnswer(Id, Answer.Address, Answer.Failure);
        });
    });
    return Id;
}

bool TNameLookup::AwaitAnswers(std::chrono::steady_clock::time_point Deadline)
{
    return FWorker->WaitForResults(Deadline);
}

TNameLookup::TAnswer TNameLookup::Resolve(const QByteArray &Name)
{
    addrinfo Hints{};
    // Asking for IPv4 alone is what makes the cast to sockaddr_in below valid.
    Hints.ai_family = AF_INET;
    // With one socket type given, an address is not listed again for each type.
    Hints.ai_socktype = SOCK_DGRAM;
    addrinfo *Found = nullptr;
    if (const int Error = ::getaddrinfo(Name.constData(), nullptr, &Hints, &Found); Error != 0)
        return {{}, FailureOf(Error)};
    if (!Found) return {{}, TLookupFailure::NoSuchName};
    const auto *Address = reinterpret_cast<const sockaddr_in *>(Found->ai_addr);
    const auto *Bytes = reinterpret_cast<const unsigned char *>(&Address->sin_addr.s_addr);
    const QByteArray Dotted = QByteArray::number(Bytes[0]) + '.' + QByteArray::number(Bytes[1]) + '.'
        + QByteArray::number(Bytes[2]) + '.' + QByteArray::number(Bytes[3]);
    ::freeaddrinfo(Found);
    return {Dotted, TLookupFailure::None};
}
