// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogSaver.h"

#include "LogBlock.h"
#include "LogJsonLines.h"
#include "LogSaveFile.h"
#include "LogSaveOutput.h"
#include "LogShownLine.h"
#include "LogText.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr qint64 LinesPerReport = 1 << 16;
// JSON Lines go to the output in pieces of about this size.
constexpr qsizetype JsonPieceBytes = 256 << 10;

// Bytes that are the same in UTF-8 text as in the stored line, in any character set the log
// decodes: ASCII, less the characters that the log shows as symbols (the controls but TAB).
const std::array<bool, 256> &KeptAsIs()
{
    static const std::array<bool, 256> Kept = [] {
        std::array<bool, 256> Table{};
        for (char16_t C = 0; C < 0x80; ++C) Table[C] = !IsShownAsSymbol(QChar(C));
        return Table;
    }();
    return Kept;
}

bool AllKeptAsIs(const std::array<bool, 256> &Kept, QByteArrayView Bytes)
{
    const char *At = Bytes.data(), *End = At + Bytes.size();
    // Eight at a time: only a byte below 0x20, DEL or one from 0x80 up needs the table. A carry
    // or borrow between bytes comes only from a byte that is caught anyway.
    constexpr std::uint64_t Ones = 0x0101010101010101u, Highs = 0x8080808080808080u;
    for (; End - At >= 8; At += 8) {
        std::uint64_t Word;
        std::memcpy(&Word, At, 8);
        if (((Word - 0x20 * Ones) | Word | (Word + Ones)) & Highs)
            for (int I = 0; I < 8; ++I)
                if (!Kept[static_cast<unsigned char>(At[I])]) return false;
    }
    for (; At < End; ++At)
        if (!Kept[static_cast<unsigned char>(*At)]) return false;
    return true;
}

QString Reason(int Error)
{
    return QString::fromLocal8Bit(std::strerror(Error));
}

// The snapshot's blocks, read (from the log's file: decompressed and decrypted) on threads of
// their own ahead of the save: that reading is most of a text save's work. The blocks are let
// go of there too, where their mappings are kept for the next ones.
class TPieceReader {
public:
    explicit TPieceReader(const TLogSnapshot &Lines)
        : FLines(Lines)
    {
    }

    // Piece's block, null when it cannot be read; First gets its first line. Pieces are taken
    // in order; Done is the block taken before, given back.
    std::shared_ptr<const TLogBlock> Take(std::size_t Piece, std::size_t &First, std::shared_ptr<const TLogBlock> Done)
    {
        FDone = std::move(Done);
        while (FPosted < std::min(Piece + Ahead, FLines.PieceCount())) Post(FPosted++);
        auto Found = FRead.find(Piece);
        while (Found == FRead.end()) {
            FReader.WaitForResults(std::chrono::steady_clock::now() + std::chrono::seconds(1));
            Found = FRead.find(Piece);
        }
        const std::shared_ptr<const TLogBlock> Block = std::move(Found->second.first);
        First = Found->second.second;
        FRead.erase(Found);
        return Block;
    }

private:
    static constexpr std::size_t Ahead = 3;

    void Post(std::size_t Piece)
    {
        FReader.Post([this, Piece, Done = std::move(FDone)](std::stop_token, const TWorker::TDeliver &Deliver) mutable {
            Done.reset();
            std::size_t First = 0;
            std::shared_ptr<const TLogBlock> Block = FLines.PieceBlock(Piece, First);
            Deliver([this, Piece, Block = std::move(Block), First]() mutable {
                FRead.emplace(Piece, std::make_pair(std::move(Block), First));
            });
        });
    }

    const TLogSnapshot &FLines;
    std::size_t FPosted = 0;
    std::shared_ptr<const TLogBlock> FDone;
    std::map<std::size_t, std::pair<std::shared_ptr<const TLogBlock>, std::size_t>> FRead;
    // Last, so that it ends before the blocks go.
    TWorker FReader{TWorker::TEnd::Join, Ahead - 1};
};

} // namespace

TLogSaver::TLogSaver(TLogSnapshot Lines, QString Path, TDecoder DecodeNarrow, TColumns Columns, QObject *Parent)
    : QObject(Parent)
    , FLines(std::move(Lines))
    , FPath(std::move(Path))
    , FDecodeNarrow(std::move(DecodeNarrow))
    , FColumns(Columns)
{
}

TLogSaver::TLogSaver(TLogExtract Lines, QString Path, TLogSaveFormat Format, QObject *Parent)
    : QObject(Parent)
    , FLines(std::move(Lines.Lines))
    , FPath(std::move(Path))
    , FDecodeNarrow(std::move(Lines.DecodeNarrow))
    , FNarrowKeepsAscii(Lines.NarrowKeepsAscii)
    , FColumns(Lines.Columns)
    , FShown(std::move(Lines.Shown))
    , FFirstLine(Lines.FirstLine)
    , FSends(std::move(Lines.Sends))
    , FTimes(Lines.Times)
    , FFormat(Format)
{
}

TLogSaver::~TLogSaver()
{
    // The worker then stops and waits for the save to end.
    Cancel();
}

bool TLogSaver::CancelAndWait()
{
    Cancel();
    FWorker.Wait();
    return FSaved;
}

void TLogSaver::SetShown(TLogLineSet Shown, qint64 FirstLine)
{
    FShown = std::move(Shown);
    FFirstLine = FirstLine;
}

void TLogSaver::Start()
{
    if (FStarted) return;
    FStarted = true;
    FWorker.Post([this](std::stop_token Stop, const TWorker::TDeliver &Deliver) { Run(Stop, Deliver); });
}

void TLogSaver::Run(const std::stop_token &Stop, const TWorker::TDeliver &Deliver)
{
    qint64 Done = 0;
    bool Saved = false;
    QString Why = Write(Stop, Deliver, Done, Saved);
    FSaved = Saved;
    // A cancel is no failure; one that came after the file was saved changes nothing.
    if (Saved || Stopped(Stop)) Why.clear();
    Deliver([this, Done, Saved, Why] {
        emit Progress(Done, FLines.Count());
        emit Finished(Saved, Why);
    });
}

QString TLogSaver::Write(const std::stop_token &Stop, const TWorker::TDeliver &Deliver, qint64 &Done, bool &Saved)
{
    // Declared first, so that it is discarded after the writer's thread has ended.
    TLogSaveFile File(FPath);
    if (File.Error()) return Reason(File.Error());
    std::optional<TLogSaveOutput> Out(std::in_place, File.Descriptor());
    const TLogSnapshot::TRead Read = FFormat == TLogSaveFormat::JsonLines ? WriteJsonLines(Stop, Deliver, Done, *Out)
                                                                          : WriteText(Stop, Deliver, Done, *Out);
    QString Why;
    if (Read == TLogSnapshot::TRead::Unreadable)
        Why = QStringLiteral("the log's file could not be read back");
    else if (!Stopped(Stop) && !Out->Flush())
        Why = Reason(Out->Error());
    // Its thread ends before the file is committed or discarded.
    Out.reset();
    if (!Why.isEmpty() || Stopped(Stop)) return Why;
    const int Error = File.Commit();
    Saved = Error == 0;
    return Error ? Reason(Error) : QString();
}

TLogSnapshot::TRead TLogSaver::Read(const std::stop_token &Stop, const TWorker::TDeliver &Deliver, qint64 &Done,
    const TTake &Take, const std::function<bool()> &Skip)
{
    // The shown runs are taken a stretch at a time: a set lookup per line would cost more.
    TLogLineSet::TRuns Runs;
    std::size_t Run = 0;
    qint64 RunsEnd = FFirstLine;
    auto Shown = [&](qint64 Index) {
        if (!FShown) return true;
        const qint64 Line = FFirstLine + Index;
        if (Line >= RunsEnd) {
            Runs.clear();
            Run = 0;
            RunsEnd = Line + (qint64(1) << 20);
            FShown->Runs(Line, RunsEnd, Runs);
        }
        while (Run < Runs.size() && Runs[Run].second <= Line) ++Run;
        return Run < Runs.size() && Runs[Run].first <= Line;
    };
    TPieceReader Reader(FLines);
    std::shared_ptr<const TLogBlock> Block;
    qint64 Index = -1;
    for (std::size_t Piece = 0; Piece < FLines.PieceCount(); ++Piece) {
        std::size_t First = 0;
        Block = Reader.Take(Piece, First, std::move(Block));
        if (!Block) return TLogSnapshot::TRead::Unreadable;
        const std::size_t End = First + static_cast<std::size_t>(FLines.PieceLines(Piece));
        for (std::size_t Line = First; Line < End; ++Line) {
            ++Index;
            if (Index % LinesPerReport == 0 && Index) Deliver([this, Index] { emit Progress(Index, FLines.Count()); });
            Done = Index + 1; // lines gone through, shown or not
            const bool Went = Shown(Index)
                ? Take(Index, Block->Bytes(Line), Block->Encoding(Line), Block->Kind(Line), Block->Facts(Line))
                : Skip();
            if (!Went || Stopped(Stop)) return TLogSnapshot::TRead::Stopped;
        }
    }
    return TLogSnapshot::TRead::Done;
}

TLogSnapshot::TRead TLogSaver::WriteText(
    const std::stop_token &Stop, const TWorker::TDeliver &Deliver, qint64 &Done, TLogSaveOutput &Out)
{
    const std::array<bool, 256> &Kept = KeptAsIs();
    const qint64 Last = FLines.Count() - 1;
    TLogShownLine Shown(FTimes);
    QString Date;
    // The marks are met in line order, as the lines are.
    auto Mark = FSends.cbegin();
    const auto Take = [&](qint64 Index, QByteArrayView Bytes, TLogEncoding How, TLogKind Kind, const TLogFacts &Facts) {
        const bool CutFirst = Index == 0 && FColumns.First > 0, CutLast = Index == Last && FColumns.End >= 0;
        if (!CutFirst) {
            const QByteArrayView Time = Shown.Before(Kind, Facts, Date);
            if (!Date.isEmpty() && !Out.AddLine(Date.toUtf8())) return false;
            if (!Time.isEmpty() && !Out.Add(Time)) return false;
        }
        QString After;
        if (Kind == TLogKind::Header && Mark != FSends.cend()) {
            const qint64 Line = FFirstLine + Index;
            while (Mark != FSends.cend() && Mark->first < Line) ++Mark;
            if (Mark != FSends.cend() && Mark->first == Line) After = TLogShownLine::After(Mark->second);
        }
        const bool Decoded = How == TLogEncoding::Utf8 || !FDecodeNarrow;
        const bool AsIs = (Decoded || FNarrowKeepsAscii) && AllKeptAsIs(Kept, Bytes);
        if (!CutFirst && !CutLast && AsIs && After.isEmpty()) return Out.AddLine(Bytes);
        const QString Text = AsIs ? QString::fromLatin1(Bytes)
                                  : VisibleLineText(Decoded ? QString::fromUtf8(Bytes) : FDecodeNarrow(Bytes));
        const qsizetype From = CutFirst ? std::min(FColumns.First, Text.size()) : 0;
        const qsizetype To = CutLast ? std::clamp(FColumns.End, From, Text.size()) : Text.size();
        QString Piece = QStringView(Text).sliced(From, To - From).toString();
        if (To == Text.size()) Piece += After;
        return Out.AddLine(Piece.toUtf8());
    };
    return Read(Stop, Deliver, Done, Take, [] { return true; });
}

TLogSnapshot::TRead TLogSaver::WriteJsonLines(
    const std::stop_token &Stop, const TWorker::TDeliver &Deliver, qint64 &Done, TLogSaveOutput &Out)
{
    TLogJsonLines Json(FDecodeNarrow, FNarrowKeepsAscii, FSends);
    const auto Hand = [&Json, &Out](qsizetype AtLeast) {
        if (Json.Written().size() < AtLeast) return true;
        const bool Ok = Out.Add(Json.Written());
        Json.Take();
        return Ok;
    };
    const TLogSnapshot::TRead Lines = Read(
        Stop, Deliver, Done,
        [&](qint64 Index, QByteArrayView Bytes, TLogEncoding How, TLogKind Kind, const TLogFacts &Facts) {
            Json.Add(FFirstLine + Index, Bytes, How, Kind, Facts);
            return Hand(JsonPieceBytes);
        },
        // A line that the filter leaves out ends the entry before it.
        [&] {
            Json.Break();
            return Hand(JsonPieceBytes);
        });
    if (Lines != TLogSnapshot::TRead::Done) return Lines;
    Json.Break();
    // A failure here is the output's, which its flush reports.
    Hand(0);
    return Lines;
}
