#include "LogSaver.h"

#include "LogText.h"

#include <QFileInfo>

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t BufferBytes = 1 << 20;
constexpr qint64 LinesPerReport = 1 << 16;

// Bytes that are the same in UTF-8 text as in the stored line, in any character set the log
// decodes: ASCII, less the characters that the log shows as symbols.
const std::array<bool, 256> &KeptAsIs()
{
    static const std::array<bool, 256> Kept = [] {
        std::array<bool, 256> Table{};
        for (char16_t C = 0; C < 0x80; ++C) Table[C] = VisibleLineText(QString(QChar(C))) == QString(QChar(C));
        return Table;
    }();
    return Kept;
}

bool AllKeptAsIs(const std::array<bool, 256> &Kept, QByteArrayView Bytes)
{
    for (char C : Bytes)
        if (!Kept[static_cast<unsigned char>(C)]) return false;
    return true;
}

QString Reason(int Error)
{
    return QString::fromLocal8Bit(std::strerror(Error));
}

// Writes a buffer's worth at a time; remembers the first error.
class TOutput {
public:
    explicit TOutput(int Descriptor)
        : FDescriptor(Descriptor)
    {
        FBuffer.reserve(BufferBytes + 4096);
    }
    bool Add(QByteArrayView Bytes)
    {
        FBuffer.append(Bytes.data(), Bytes.size());
        return FBuffer.size() < BufferBytes || Flush();
    }
    bool Flush()
    {
        std::size_t Done = 0;
        while (Done < FBuffer.size()) {
            const ssize_t Wrote = write(FDescriptor, FBuffer.data() + Done, FBuffer.size() - Done);
            if (Wrote < 0 && errno == EINTR) continue;
            if (Wrote <= 0) {
                FError = Wrote < 0 ? errno : ENOSPC;
                return false;
            }
            Done += static_cast<std::size_t>(Wrote);
        }
        FBuffer.clear();
        return true;
    }
    int Error() const { return FError; }

private:
    int FDescriptor;
    std::string FBuffer;
    int FError = 0;
};

} // namespace

TLogSaver::TLogSaver(TLogSnapshot Lines, QString Path, Decoder DecodeNarrow, QObject *Parent)
    : QObject(Parent)
    , FLines(std::move(Lines))
    , FPath(std::move(Path))
    , FDecodeNarrow(std::move(DecodeNarrow))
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
    QMetaObject::invokeMethod(this, [this, Saved, Why] {
        emit Progress(FDone, FLines.Count());
        emit Finished(Saved, Saved || FCancelled ? QString() : Why);
    }, Qt::QueuedConnection);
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

    TOutput Out(Descriptor);
    const std::array<bool, 256> &Kept = KeptAsIs();
    qint64 Done = 0;
    const TLogSnapshot::TRead Read = FLines.ForEach([&](QByteArrayView Bytes, TLogEncoding How, TLogKind) {
        bool Ok;
        if (AllKeptAsIs(Kept, Bytes)) {
            Ok = Out.Add(Bytes);
        } else {
            const QString Text = How == TLogEncoding::Utf8 || !FDecodeNarrow ? QString::fromUtf8(Bytes) : FDecodeNarrow(Bytes);
            Ok = Out.Add(VisibleLineText(Text).toUtf8());
        }
        if (!Ok || !Out.Add("\n")) return false;
        if (++Done % LinesPerReport == 0) {
            FDone = Done;
            QMetaObject::invokeMethod(this, [this] { emit Progress(FDone, FLines.Count()); }, Qt::QueuedConnection);
        }
        return !FCancelled.load(std::memory_order_relaxed);
    });
    FDone = Done;

    QString Why;
    if (Read == TLogSnapshot::TRead::Unreadable) Why = QStringLiteral("the log's file could not be read back");
    else if (Out.Error()) Why = Reason(Out.Error());
    else if (!FCancelled && !Out.Flush()) Why = Reason(Out.Error());
    else if (!FCancelled && fsync(Descriptor) != 0) Why = Reason(errno);
    if (close(Descriptor) != 0 && Why.isEmpty() && !FCancelled) Why = Reason(errno);
    if (Why.isEmpty() && !FCancelled && rename(Temporary.constData(), Path.constData()) != 0) Why = Reason(errno);
    if (!Why.isEmpty() || FCancelled) {
        unlink(Temporary.constData());
        return Why;
    }
    // The new name is made durable with its folder.
    const int Folder = open(QFile::encodeName(QFileInfo(FPath).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Folder >= 0) {
        const int Synced = fsync(Folder);
        Q_UNUSED(Synced);
        close(Folder);
    }
    return {};
}
