// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogSnapshot.h"

std::shared_ptr<const TLogBlock> TLogSnapshot::Load(const TPiece &Run) const
{
    if (Run.Memory) return Run.Memory;
    return FFile ? std::shared_ptr<const TLogBlock>(FFile->Read(Run.Place)) : nullptr;
}

TLogSnapshot::TRead TLogSnapshot::ForEach(const TReader &Take) const
{
    for (const TPiece &Run : FPieces) {
        const std::shared_ptr<const TLogBlock> Lines = Load(Run);
        if (!Lines || Lines->Count() < Run.Skip + Run.Lines) return TRead::Unreadable;
        for (std::size_t I = Run.Skip; I < Run.Skip + Run.Lines; ++I)
            if (!Take(Lines->Bytes(I), Lines->Encoding(I), Lines->Kind(I))) return TRead::Stopped;
    }
    return TRead::Done;
}
