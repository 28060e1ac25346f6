// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogLineSet.h"

#include <map>

// A plain set of runs for now, to wire the view; the compact form replaces it.
struct TLogLineSet::TChunks {
    std::map<qint64, qint64> Runs; // first to end
};
struct TLogLineSet::TCache {};

TLogLineSet::TLogLineSet()
    : FChunks(std::make_shared<TChunks>())
{
}
TLogLineSet::~TLogLineSet() = default;
TLogLineSet::TLogLineSet(const TLogLineSet &Other)
    : FChunks(Other.FChunks)
{
}
TLogLineSet &TLogLineSet::operator=(const TLogLineSet &Other)
{
    FChunks = Other.FChunks;
    return *this;
}
TLogLineSet::TLogLineSet(TLogLineSet &&) noexcept = default;
TLogLineSet &TLogLineSet::operator=(TLogLineSet &&) noexcept = default;

bool TLogLineSet::Contains(qint64 Line) const
{
    auto At = FChunks->Runs.upper_bound(Line);
    if (At == FChunks->Runs.begin()) return false;
    --At;
    return Line < At->second;
}

qint64 TLogLineSet::Next(qint64 Line) const
{
    if (Contains(Line + 1)) return Line + 1;
    const auto At = FChunks->Runs.upper_bound(Line);
    return At == FChunks->Runs.end() ? -1 : At->first;
}

qint64 TLogLineSet::Previous(qint64 Line) const
{
    if (Line <= 0) return -1;
    auto At = FChunks->Runs.upper_bound(Line - 1);
    if (At == FChunks->Runs.begin()) return -1;
    --At;
    return std::min(At->second - 1, Line - 1);
}

qint64 TLogLineSet::Last() const
{
    return FChunks->Runs.empty() ? -1 : FChunks->Runs.rbegin()->second - 1;
}

qint64 TLogLineSet::Count() const
{
    qint64 N = 0;
    for (const auto &[From, To] : FChunks->Runs) N += To - From;
    return N;
}

qint64 TLogLineSet::CountIn(qint64 From, qint64 To) const
{
    TRuns In;
    Runs(From, To, In);
    qint64 N = 0;
    for (const auto &[First, End] : In) N += End - First;
    return N;
}

void TLogLineSet::Runs(qint64 From, qint64 To, TRuns &Into) const
{
    for (const auto &[First, End] : FChunks->Runs) {
        const qint64 A = std::max(First, From), B = std::min(End, To);
        if (A < B) Into.emplace_back(A, B);
    }
}

void TLogLineSet::Add(qint64 From, qint64 To)
{
    if (From >= To) return;
    if (FChunks.use_count() > 1) FChunks = std::make_shared<TChunks>(*FChunks);
    auto &R = FChunks->Runs;
    auto At = R.upper_bound(From);
    if (At != R.begin() && std::prev(At)->second >= From) {
        --At;
        From = At->first;
        To = std::max(To, At->second);
        At = R.erase(At);
    }
    while (At != R.end() && At->first <= To) {
        To = std::max(To, At->second);
        At = R.erase(At);
    }
    R[From] = To;
}

void TLogLineSet::RemoveBelow(qint64 Line)
{
    if (FChunks.use_count() > 1) FChunks = std::make_shared<TChunks>(*FChunks);
    auto &R = FChunks->Runs;
    while (!R.empty() && R.begin()->first < Line) {
        const qint64 End = R.begin()->second;
        R.erase(R.begin());
        if (End > Line) R[Line] = End;
    }
}

void TLogLineSet::Clear()
{
    FChunks = std::make_shared<TChunks>();
}

std::size_t TLogLineSet::MemoryBytes() const
{
    return FChunks->Runs.size() * 48;
}
