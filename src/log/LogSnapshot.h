// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include "LogBlockFile.h"

#include <functional>
#include <memory>
#include <vector>

// A run of the log's lines as they were when it was taken, readable from any thread: it holds
// the blocks that it needs (and the file that holds the others) for as long as it lives.
class TLogSnapshot {
public:
    enum class TRead { Done, Stopped, Unreadable };
    using TReader = std::function<bool(QByteArrayView Bytes, TLogEncoding How, TLogKind Kind)>;
    // A reader that takes each line's facts as well.
    using TFactsReader
        = std::function<bool(QByteArrayView Bytes, TLogEncoding How, TLogKind Kind, const TLogFacts &Facts)>;

    qint64 Count() const { return FCount; }
    // Calls Take for each line in order until it returns false (Stopped); Unreadable when a
    // block cannot be read back from the file.
    TRead ForEach(const TReader &Take) const;

    // The snapshot in pieces of one block each, which different threads may read at once:
    // piece P holds the snapshot's lines PieceStart(P) to PieceStart(P) + PieceLines(P) - 1.
    std::size_t PieceCount() const { return FPieces.size(); }
    qint64 PieceStart(std::size_t Piece) const { return FStarts[Piece]; }
    qint64 PieceLines(std::size_t Piece) const { return static_cast<qint64>(FPieces[Piece].Lines); }
    // As ForEach, for one piece's lines.
    TRead ForEachIn(std::size_t Piece, const TReader &Take) const;
    // Piece P's block, from memory or read back from the file, for scans of its bytes end to
    // end: the piece is its lines First to First + PieceLines(P) - 1. Null when it cannot be read.
    std::shared_ptr<const TLogBlock> PieceBlock(std::size_t Piece, std::size_t &First) const;

private:
    friend class TLogStore;
    struct TPiece {
        std::shared_ptr<const TLogBlock> Memory; // null: in the file, at Place
        TLogBlockPlace Place;
        std::size_t Skip = 0;
        std::size_t Lines = 0;
    };
    std::shared_ptr<const TLogBlock> Load(const TPiece &Run) const;

    void Add(TPiece Run);

    std::vector<TPiece> FPieces;
    std::vector<qint64> FStarts; // of each piece, within the snapshot
    std::shared_ptr<TLogBlockFile> FFile;
    // While it is held, the store gives no part of its file back to the file system.
    std::shared_ptr<const int> FReaders;
    qint64 FCount = 0;
};
