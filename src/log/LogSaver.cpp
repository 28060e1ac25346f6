// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogSaver.h"

#include "LogSaveFile.h"
#include "LogText.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t BufferBytes = 1 << 20;
constexpr qint64 LinesPerReport = 1 << 16;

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

// Writes all of Bytes; 0 or the error.
int WriteAll(int Descriptor, const std::string &Bytes)
{
    std::size_t Done = 0;
    while (Done < Bytes.size()) {
        const ssize_t Wrote = write(Descriptor, Bytes.data() + Done, Bytes.size() - Done);
        if (Wrote < 0 && errno == EINTR) continue;
        if (Wrote <= 0) return Wrote < 0 ? errno : ENOSPC;
        Done += static_cast<std::size_t>(Wrote);
    }
    return 0;
}

// Collects the text in buffers and hands each, full, to a worker of its own that writes it, so
// that writing overlaps reading and decoding. A buffer comes back emptied, with the write's
// error if there was one; the first error is kept.
class TOutput {
public:
    explicit TOutput(int Descriptor)
        : FDescriptor(Descriptor)
    {
        FBuffer.reserve(BufferBytes);
    }

    // Adds Bytes and LF.
    bool AddLine(QByteArrayView Bytes)
    {
        const auto Size = static_cast<std::size_t>(Bytes.size());
        if (FBuffer.size() + Size + 1 > FBuffer.capacity() && !FBuffer.empty() && !Hand()) return false;
        FBuffer.append(Bytes.data(), Size);
        FBuffer.push_back('\n');
        return true;
    }
    // Writes what is left and waits for it; false when something could not be written.
    bool Flush()
    {
        if (!FBuffer.empty() && !Hand()) return false;
        FWriter.Wait();
        return FError == 0;
    }
    int Error() const { return FError; }

private:
    bool Hand()
    {
        // At most two buffers wait for the writer or are being written while the next fills.
        FWriter.Wait(2);
        if (FError) return false;
        FWriter.Post([this, Descriptor = FDescriptor, Full = std::move(FBuffer)](
                         std::stop_token Stop, const TWorker::TDeliver &Deliver) mutable {
            const int Error = Stop.stop_requested() ? 0 : WriteAll(Descriptor, Full);
            Full.clear();
            Deliver([this, Error, Spare = std::move(Full)]() mutable {
                if (Error && !FError) FError = Error;
                FSpare.push_back(std::move(Spare));
            });
        });
        FBuffer = std::string();
        if (!FSpare.empty()) {
            FBuffer = std::move(FSpare.back());
            FSpare.pop_back();
        }
        FBuffer.reserve(BufferBytes);
        return true;
    }

    int FDescriptor;
    std::string FBuffer;
    std::vector<std::string> FSpare;
    int FError = 0;
    // Last, so that it ends before the buffers go.
    TWorker FWriter{TWorker::TEnd::Join};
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
    std::optional<TOutput> Out(std::in_place, File.Descriptor());
    const std::array<bool, 256> &Kept = KeptAsIs();
    const qint64 Last = FLines.Count() - 1;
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
    qint64 Index = -1;
    const TLogSnapshot::TRead Read = FLines.ForEach([&](QByteArrayView Bytes, TLogEncoding How, TLogKind) {
        ++Index;
        if (Index % LinesPerReport == 0 && Index) Deliver([this, Index] { emit Progress(Index, FLines.Count()); });
        Done = Index + 1; // lines gone through, shown or not
        if (!Shown(Index)) return !Stopped(Stop);
        const bool CutFirst = Index == 0 && FColumns.First > 0, CutLast = Index == Last && FColumns.End >= 0;
        bool Ok;
        if (!CutFirst && !CutLast && AllKeptAsIs(Kept, Bytes)) {
            Ok = Out->AddLine(Bytes);
        } else {
            const QString Text = VisibleLineText(
                How == TLogEncoding::Utf8 || !FDecodeNarrow ? QString::fromUtf8(Bytes) : FDecodeNarrow(Bytes));
            const qsizetype From = CutFirst ? std::min(FColumns.First, Text.size()) : 0;
            const qsizetype To = CutLast ? std::clamp(FColumns.End, From, Text.size()) : Text.size();
            Ok = Out->AddLine(QStringView(Text).sliced(From, To - From).toUtf8());
        }
        if (!Ok) return false;
        return !Stopped(Stop);
    });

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
