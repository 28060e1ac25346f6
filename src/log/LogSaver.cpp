// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogSaver.h"

#include "LogText.h"

#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t BufferBytes = 1 << 20;
constexpr qint64 LinesPerReport = 1 << 16;

// Bytes that are the same in UTF-8 text as in the stored line, in any character set the log
// decodes: ASCII, less the characters that the log shows as symbols.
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
    // Eight at a time: only a byte below 0x20 or from 0x80 up needs the table.
    constexpr std::uint64_t Ones = 0x0101010101010101u, Highs = 0x8080808080808080u;
    for (; End - At >= 8; At += 8) {
        std::uint64_t Word;
        std::memcpy(&Word, At, 8);
        if (((Word - 0x20 * Ones) | Word) & Highs)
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

// Collects the text in buffers and writes them on a thread of its own, so that writing
// overlaps reading and decoding; remembers the first error.
class TOutput {
public:
    explicit TOutput(int Descriptor)
        : FDescriptor(Descriptor)
        , FThread([this] { Run(); })
    {
        FBuffer.reserve(BufferBytes);
    }
    ~TOutput()
    {
        {
            const std::lock_guard Guard(FLock);
            FStopping = true;
        }
        FChanged.notify_all();
        FThread.join();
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
        std::unique_lock Guard(FLock);
        FChanged.wait(Guard, [this] { return FFull.empty() && !FWriting; });
        return FError == 0;
    }
    int Error() const
    {
        const std::lock_guard Guard(FLock);
        return FError;
    }

private:
    bool Hand()
    {
        std::unique_lock Guard(FLock);
        FChanged.wait(Guard, [this] { return FFull.size() < 2 || FError; });
        if (FError) return false;
        FFull.push_back(std::move(FBuffer));
        if (!FSpare.empty()) {
            FBuffer = std::move(FSpare.back());
            FSpare.pop_back();
        }
        FBuffer.clear();
        FBuffer.reserve(BufferBytes);
        Guard.unlock();
        FChanged.notify_all();
        return true;
    }

    void Run()
    {
        std::unique_lock Guard(FLock);
        for (;;) {
            FChanged.wait(Guard, [this] { return FStopping || !FFull.empty(); });
            if (FFull.empty()) return;
            std::string Next = std::move(FFull.front());
            FFull.pop_front();
            FWriting = true;
            const bool Failed = FError != 0;
            Guard.unlock();
            const int Error = Failed ? 0 : WriteAll(Next);
            Next.clear();
            Guard.lock();
            if (Error && !FError) FError = Error;
            FSpare.push_back(std::move(Next));
            FWriting = false;
            FChanged.notify_all();
        }
    }

    int WriteAll(const std::string &Bytes) const
    {
        std::size_t Done = 0;
        while (Done < Bytes.size()) {
            const ssize_t Wrote = write(FDescriptor, Bytes.data() + Done, Bytes.size() - Done);
            if (Wrote < 0 && errno == EINTR) continue;
            if (Wrote <= 0) return Wrote < 0 ? errno : ENOSPC;
            Done += static_cast<std::size_t>(Wrote);
        }
        return 0;
    }

    int FDescriptor;
    std::string FBuffer;
    mutable std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<std::string> FFull;
    std::vector<std::string> FSpare;
    bool FWriting = false;
    bool FStopping = false;
    int FError = 0;
    std::thread FThread;
};

} // namespace

TLogSaver::TLogSaver(TLogSnapshot Lines, QString Path, Decoder DecodeNarrow, TColumns Columns, QObject *Parent)
    : QObject(Parent)
    , FLines(std::move(Lines))
    , FPath(std::move(Path))
    , FDecodeNarrow(std::move(DecodeNarrow))
    , FColumns(Columns)
{
}

TLogSaver::~TLogSaver()
{
    Cancel();
    if (FThread.joinable()) FThread.join();
}

void TLogSaver::Start()
{
    if (!FThread.joinable()) FThread = std::thread([this] { Run(); });
}

void TLogSaver::Run()
{
    const QFileInfo Target(FPath);
    const QByteArray Temporary = QFile::encodeName(Target.absolutePath() + QStringLiteral("/.") + Target.fileName())
        + ".XXXXXX";
    const QString Why = Write(Temporary);
    const bool Saved = Why.isEmpty() && !FCancelled;
    QMetaObject::invokeMethod(
        this,
        [this, Saved, Why] {
            emit Progress(FDone, FLines.Count());
            emit Finished(Saved, Saved || FCancelled ? QString() : Why);
        },
        Qt::QueuedConnection);
}

QString TLogSaver::Write(const QByteArray &TemporaryTemplate)
{
    QByteArray Temporary = TemporaryTemplate;
    const int Descriptor = mkostemp(Temporary.data(), O_CLOEXEC);
    if (Descriptor < 0) return Reason(errno);
    // A log replaced keeps the file's mode; a new one is its user's alone, as the log may be private.
    const QByteArray Path = QFile::encodeName(FPath);
    struct stat Existing {};
    if (stat(Path.constData(), &Existing) == 0) fchmod(Descriptor, Existing.st_mode & 07777);

    std::optional<TOutput> Out(std::in_place, Descriptor);
    const std::array<bool, 256> &Kept = KeptAsIs();
    qint64 Done = 0;
    const qint64 Last = FLines.Count() - 1;
    const TLogSnapshot::TRead Read = FLines.ForEach([&](QByteArrayView Bytes, TLogEncoding How, TLogKind) {
        const bool CutFirst = Done == 0 && FColumns.First > 0, CutLast = Done == Last && FColumns.End >= 0;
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
        if (++Done % LinesPerReport == 0) {
            FDone = Done;
            QMetaObject::invokeMethod(
                this, [this] { emit Progress(FDone, FLines.Count()); }, Qt::QueuedConnection);
        }
        return !FCancelled.load(std::memory_order_relaxed);
    });
    FDone = Done;

    QString Why;
    if (Read == TLogSnapshot::TRead::Unreadable)
        Why = QStringLiteral("the log's file could not be read back");
    else if (!FCancelled && !Out->Flush())
        Why = Reason(Out->Error());
    else if (!FCancelled && fsync(Descriptor) != 0)
        Why = Reason(errno);
    // Its thread ends before the descriptor closes.
    Out.reset();
    if (close(Descriptor) != 0 && Why.isEmpty() && !FCancelled) Why = Reason(errno);
    if (Why.isEmpty() && !FCancelled && rename(Temporary.constData(), Path.constData()) != 0) Why = Reason(errno);
    if (!Why.isEmpty() || FCancelled) {
        unlink(Temporary.constData());
        return Why;
    }
    // The new name is made durable with its folder.
    const int Folder = open(
        QFile::encodeName(QFileInfo(FPath).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Folder >= 0) {
        const int Synced = fsync(Folder);
        Q_UNUSED(Synced);
        close(Folder);
    }
    return {};
}
