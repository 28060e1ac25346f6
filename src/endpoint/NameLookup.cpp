// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "NameLookup.h"

#include <QObject>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

// What the GUI thread and the workers share. Workers hold it by shared_ptr and are detached:
// the process may end while one is still blocked in the system's resolver, and nothing it uses
// belongs to the endpoint.
struct TNameLookup::TShared {
    struct TJob {
        std::uint64_t Id;
        QByteArray Host;
    };
    std::mutex Lock;
    std::deque<TJob> Jobs;
    int Workers = 0;
    // Set, under Lock, before Context goes: from then on no answer is posted.
    bool Abandoned = false;
    QObject *Context = nullptr;
    TNameLookup *Owner = nullptr;
};

TNameLookup::TNameLookup(TAnswerEvent OnAnswer)
    : FOnAnswer(std::move(OnAnswer))
    , FContext(std::make_unique<QObject>())
    , FShared(std::make_shared<TShared>())
{
    FShared->Context = FContext.get();
    FShared->Owner = this;
}

TNameLookup::~TNameLookup()
{
    {
        const std::lock_guard Guard(FShared->Lock);
        FShared->Abandoned = true;
        FShared->Jobs.clear();
    }
    // Answers already posted are queued events of the context: they go with it.
    FContext.reset();
}

std::uint64_t TNameLookup::Start(const QByteArray &Host)
{
    const std::uint64_t Id = ++FLastId;
    bool NeedsWorker = false;
    {
        const std::lock_guard Guard(FShared->Lock);
        FShared->Jobs.push_back({Id, Host});
        NeedsWorker = FShared->Workers < MaxWorkers;
        if (NeedsWorker) ++FShared->Workers;
    }
    if (!NeedsWorker) return Id;
    try {
        std::thread(Work, FShared).detach();
    } catch (const std::system_error &) {
        // With no thread to be had and none running, the look-up runs here rather than never.
        bool RunHere = false;
        {
            const std::lock_guard Guard(FShared->Lock);
            RunHere = FShared->Workers == 1;
            if (!RunHere) --FShared->Workers;
        }
        if (RunHere) Work(FShared);
    }
    return Id;
}

void TNameLookup::Work(std::shared_ptr<TShared> Shared)
{
    for (;;) {
        TShared::TJob Job;
        {
            const std::lock_guard Guard(Shared->Lock);
            if (Shared->Abandoned || Shared->Jobs.empty()) {
                --Shared->Workers;
                return;
            }
            Job = std::move(Shared->Jobs.front());
            Shared->Jobs.pop_front();
        }
        const QByteArray Address = Resolve(Job.Host);
        const std::lock_guard Guard(Shared->Lock);
        if (Shared->Abandoned) continue;
        TNameLookup *Owner = Shared->Owner;
        QMetaObject::invokeMethod(
            Shared->Context, [Owner, Id = Job.Id, Address] { Owner->Deliver(Id, Address); }, Qt::QueuedConnection);
    }
}

void TNameLookup::Deliver(std::uint64_t Id, const QByteArray &Address)
{
    if (FOnAnswer) FOnAnswer(Id, Address);
}

QByteArray TNameLookup::Resolve(const QByteArray &Name)
{
    addrinfo Hints{};
    Hints.ai_family = AF_INET;
    Hints.ai_socktype = SOCK_DGRAM;
    addrinfo *Found = nullptr;
    if (::getaddrinfo(Name.constData(), nullptr, &Hints, &Found) != 0 || !Found) return {};
    const auto *Address = reinterpret_cast<const sockaddr_in *>(Found->ai_addr);
    const auto *Bytes = reinterpret_cast<const unsigned char *>(&Address->sin_addr.s_addr);
    const QByteArray Dotted = QByteArray::number(Bytes[0]) + '.' + QByteArray::number(Bytes[1]) + '.'
        + QByteArray::number(Bytes[2]) + '.' + QByteArray::number(Bytes[3]);
    ::freeaddrinfo(Found);
    return Dotted;
}
