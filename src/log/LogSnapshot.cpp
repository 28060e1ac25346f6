#include "LogSnapshot.h"

TLogSnapshot::TRead TLogSnapshot::ForEach(const Reader &Take) const
{
    for (const Piece &Run : FPieces) {
        std::shared_ptr<const TLogBlock> Lines = Run.Memory;
        if (!Lines && FFile) Lines = FFile->Read(Run.Place);
        if (!Lines || Lines->Count() < Run.Skip + Run.Lines) return TRead::Unreadable;
        for (std::size_t I = Run.Skip; I < Run.Skip + Run.Lines; ++I)
            if (!Take(Lines->Bytes(I), Lines->Encoding(I), Lines->Kind(I))) return TRead::Stopped;
    }
    return TRead::Done;
}
