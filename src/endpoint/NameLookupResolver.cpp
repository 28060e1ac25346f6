// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "NameLookupResolver.h"

// Passes each look-up to the TNameLookup it owns, whose ids and answers go through unchanged.
TNameLookupResolver::TNameLookupResolver(TAnswerEvent OnAnswer)
    : FLookup(std::move(OnAnswer))
{
}

std::uint64_t TNameLookupResolver::Start(const QByteArray &Host)
{
    return FLookup.Start(Host);
}
