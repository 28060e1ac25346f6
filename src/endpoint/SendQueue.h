// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include "Resolver.h"
#include "SendReport.h"

#include <QByteArray>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

// Sends waiting for their host's name. One look-up runs per host text at a time: a send to a host
// already being looked up joins that look-up, so a name that never answers holds up only its own
// sends, and takes one of the resolver's threads. The answers for different hosts may come in any
// order; the sends to one host text leave in the order they were added. The queue never touches a
// socket: a send whose turn has come is handed back through OnReady.
class TSendQueue {
public:
    // Makes the resolver, at the first name to look up (never null); it raises OnAnswer.
    using TResolverMaker = std::function<std::unique_ptr<TResolver>(TResolver::TAnswerEvent OnAnswer)>;
    // Raised when a send's look-up has answered and every earlier send to its host text has left:
    // Report.Address holds the answer, empty when the name did not resolve, and Failure says why.
    // The handler may add.
    using TReadyEvent = std::function<void(TSendReport &Report, const QByteArray &Data, TLookupFailure Failure)>;

    TSendQueue(TResolverMaker MakeResolver, TReadyEvent OnReady);
    // Abandons the look-ups still running: nothing is raised for their sends.
    ~TSendQueue();
    TSendQueue(const TSendQueue &) = delete;
    TSendQueue &operator=(const TSendQueue &) = delete;

    // Queues the send behind those already waiting for Report.Host, and starts looking the host
    // up unless a look-up for it is running already.
    void Add(TSendReport Report, const QByteArray &Data);
    // For a queue about to go: hands back, without an event loop, the sends whose look-ups answer
    // by Deadline, then drops the sends still waiting and returns them, oldest first.
    std::vector<TSendReport> Settle(std::chrono::steady_clock::time_point Deadline);

private:
    struct TWaitingSend {
        std::uint64_t Added = 0; // orders the sends of all hosts
        std::uint64_t Lookup = 0;
        bool Answered = false;
        TLookupFailure Failure = TLookupFailure::None;
        TSendReport Report;
        QByteArray Data;
    };
    void Answered(std::uint64_t Lookup, const QByteArray &Address, TLookupFailure Failure);
    void HandBack(const QByteArray &Host);

    TResolverMaker FMakeResolver;
    TReadyEvent FOnReady;
    // Sends waiting, in order, per host text; and which host each look-up is for.
    std::map<QByteArray, std::deque<TWaitingSend>> FWaiting;
    std::map<std::uint64_t, QByteArray> FLookupHost;
    std::uint64_t FAdded = 0;
    // Last, so that it goes first: no answer can come while the queue is taken down.
    std::unique_ptr<TResolver> FResolver;
};
