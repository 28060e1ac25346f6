// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogSnapshot.h"

// Reads a snapshot's lines piece by piece, each piece a run within one block that Load takes from
// memory or else from the file.
std::shared_ptr<const TLogBlock> TLogSnapshot::Load(const TPiece &Run) const
{
    if (Run.Memory) return Run.Memory;
    return FFile ? std::shared_ptr<const TLogBlock>(FFile->Read(Run.Place)) : nullptr;
}

void TLogSnapshot::Add(TPiece Run)
{
    // The count so far is the new piece's start: pieces of 3 and 5 lines start at 0 and 3.
    FStarts.push_back(FCount);
    FCount += static_cast<qint64>(Run.Lines);
    FPieces.push_back(std::move(Run));
}

TLogSnapshot::TRead TLogSnapshot::ForEachIn(std::size_t Piece, const TReader &Take) const
{
    const TPiece &Run = FPieces[Piece];
    const std::shared_ptr<const TLogBlock> Lines = Load(Run);
    if (!Lines || Lines->Count() < Run.Skip + Run.Lines) return TRead::Unreadable;
    for (std::size_t I = Run.Skip; I < Run.Skip + Run.Lines; ++I)
        if (!Take(Lines->Bytes(I), Lines->Encoding(I), Lines->Kind(I))) return TRead::Stopped;
    return TRead::Done;
}

std::shared_ptr<const TLogBlock> TLogSnapshot::PieceBlock(std::size_t Piece, std::size_t &First) const
{
    const TPiece &Run = FPieces[Piece];
    std::shared_ptr<const TLogBlock> Lines = Load(Run);
    if (!Lines || Lines->Count() < Run.Skip + Run.Lines) return nullptr;
    First = Run.Skip;
    return Lines;
}

TLogSnapshot::TRead TLogSnapshot::ForEach(const TReader &Take) const
{
    // Lines taken before an unreadable piece have already reached Take.
    for (std::size_t Piece = 0; Piece < FPieces.size(); ++Piece)
        if (const TRead Read = ForEachIn(Piece, Take); Read != TRead::Done) return Read;
    return TRead::Done;
}
