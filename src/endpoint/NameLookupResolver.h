// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include "NameLookup.h"
#include "Resolver.h"

// The system's resolver on TNameLookup's worker threads.
class TNameLookupResolver final : public TResolver {
public:
    explicit TNameLookupResolver(TAnswerEvent OnAnswer);
    std::uint64_t Start(const QByteArray &Host) override;

private:
    TNameLookup FLookup;
};
