// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "SendQueue.h"

#include <algorithm>

TSendQueue::TSendQueue(TResolverMaker MakeResolver, TReadyEvent OnReady)
    : FMakeResolver(std::move(MakeResolver))
    , FOnReady(std::move(OnReady))
{
}

TSendQueue::~TSendQueue() = default;

void TSendQueue::Add(TSendReport Report, const QByteArray &Data)
{
    // Made here rather than with the queue, so that an endpoint that never sends to a name
    // never starts the resolver's machinery.
    if (!FResolver && FMakeResolver)
        FResolver = FMakeResolver([this](std::uint64_t Lookup, const QByteArray &Address, TLookupFailure Failure) {
            Answered(Lookup, Address, Failure);
        });
    if (!FResolver) return;
    std::deque<TWaitingSend> &Queue = FWaiting[Report.Host];
    // A send joins its host's running look-up, if there is one. An answered send at the back is
    // being handed back right now: a send made meanwhile asks anew.
    std::uint64_t Lookup = 0;
    if (!Queue.empty() && !Queue.back().Answered) {
        Lookup = Queue.back().Lookup;
    } else {
        Lookup = FResolver->Start(Report.Host);
        FLookupHost.emplace(Lookup, Report.Host);
    }
    Queue.push_back(TWaitingSend{++FAdded, Lookup, false, TLookupFailure::None, std::move(Report), Data});
}

std::vector<TSendReport> TSendQueue::Settle(std::chrono::steady_clock::time_point Deadline)
{
    while (!FWaiting.empty() && FResolver && FResolver->AwaitAnswers(Deadline)
        && std::chrono::steady_clock::now() < Deadline) {
    }
    std::vector<TWaitingSend> Dropped;
    for (auto &[Host, Queue] : FWaiting)
        for (TWaitingSend &Waiting : Queue) Dropped.push_back(std::move(Waiting));
    FWaiting.clear();
    // Their answers, should they still come, find no send.
    FLookupHost.clear();
    std::sort(Dropped.begin(), Dropped.end(),
        [](const TWaitingSend &Left, const TWaitingSend &Right) { return Left.Added < Right.Added; });
    std::vector<TSendReport> Reports;
    Reports.reserve(Dropped.size());
    for (TWaitingSend &Waiting : Dropped) Reports.push_back(std::move(Waiting.Report));
    return Reports;
}

void TSendQueue::Answered(std::uint64_t Lookup, const QByteArray &Address, TLookupFailure Failure)
{
    const auto Host = FLookupHost.find(Lookup);
    if (Host == FLookupHost.end()) return;
    const QByteArray HostText = Host->second;
    FLookupHost.erase(Host);
    const auto Queue = FWaiting.find(HostText);
    if (Queue == FWaiting.end()) return;
    for (TWaitingSend &Waiting : Queue->second)
        if (Waiting.Lookup == Lookup) {
            Waiting.Answered = true;
            Waiting.Report.Address = Address;
            Waiting.Failure = Failure;
        }
    HandBack(HostText);
}

void TSendQueue::HandBack(const QByteArray &Host)
{
    // The handler may add again, to this host too, or run the event loop and take further
    // answers: the host's queue is looked up anew each time.
    for (;;) {
        const auto Queue = FWaiting.find(Host);
        if (Queue == FWaiting.end()) return;
        if (Queue->second.empty()) {
            FWaiting.erase(Queue);
            return;
        }
        if (!Queue->second.front().Answered) return;
        TWaitingSend Next = std::move(Queue->second.front());
        Queue->second.pop_front();
        if (FOnReady) FOnReady(Next.Report, Next.Data, Next.Failure);
    }
}
