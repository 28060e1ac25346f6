// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogSaveFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr int NameAttempts = 100;

// A hidden name beside the target, ".NAME.XXXXXX"; with Random, the X's are drawn here.
QByteArray HiddenBeside(const QByteArray &Folder, const QByteArray &Target, bool Random)
{
    QByteArray Suffix = "XXXXXX";
    if (Random) {
        static constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        for (char &Letter : Suffix) Letter = Letters[QRandomGenerator::global()->bounded(int(sizeof Letters) - 1)];
    }
    return Folder + "/." + Target.mid(Target.lastIndexOf('/') + 1) + "." + Suffix;
}

void SyncFolder(const QByteArray &Folder)
{
    const int Descriptor = open(Folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Descriptor < 0) return;
    // The new name is durable with its folder; a folder that cannot sync loses nothing saved.
    [[maybe_unused]] const int Synced = fsync(Descriptor);
    close(Descriptor);
}

// 0, or the errno of close; EINTR leaves the descriptor closed on Linux.
int CloseChecked(int Descriptor)
{
    return close(Descriptor) == 0 || errno == EINTR ? 0 : errno;
}

} // namespace

TLogSaveFile::TLogSaveFile(const QString &Target, TTemporary Kind)
    : FTarget(QFile::encodeName(QFileInfo(Target).absoluteFilePath()))
    , FFolder(QFile::encodeName(QFileInfo(Target).absolutePath()))
    , FKind(Kind)
{
    FError = Kind == TTemporary::Unnamed ? OpenUnnamed() : OpenNamed();
    if (FError) return;
    // A log replaced keeps the file's mode; a new one is its user's alone, as the log may be private.
    struct stat Existing {};
    if (stat(FTarget.constData(), &Existing) == 0) fchmod(FDescriptor, Existing.st_mode & 07777);
}

TLogSaveFile::~TLogSaveFile()
{
    Discard();
}

int TLogSaveFile::OpenUnnamed()
{
    FDescriptor = open(FFolder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (FDescriptor >= 0) return 0;
    // The file systems without unnamed files say so in one of these ways.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
    FKind = TTemporary::Named;
    return OpenNamed();
}

int TLogSaveFile::OpenNamed()
{
    FNamed = HiddenBeside(FFolder, FTarget, false);
    FDescriptor = mkostemp(FNamed.data(), O_CLOEXEC);
    if (FDescriptor >= 0) return 0;
    FNamed.clear();
    const int Error = errno;
    // A folder that is there but takes no new file (/proc, /sys) answers "no such file": the
    // truth is that its file system does not make files.
    struct stat Folder {};
    if (Error == ENOENT && stat(FFolder.constData(), &Folder) == 0 && S_ISDIR(Folder.st_mode)) return EOPNOTSUPP;
    return Error;
}

int TLogSaveFile::Commit()
{
    if (FDescriptor < 0) return FError ? FError : EBADF;
    int Error = fsync(FDescriptor) == 0 ? 0 : errno;
    if (!Error) Error = FKind == TTemporary::Unnamed ? CommitUnnamed() : CommitNamed();
    Discard();
    if (!Error) SyncFolder(FFolder);
    return Error;
}

int TLogSaveFile::LinkTo(const QByteArray &Name) const
{
    if (linkat(FDescriptor, "", AT_FDCWD, Name.constData(), AT_EMPTY_PATH) == 0) return 0;
    // Linking the descriptor itself needs CAP_DAC_READ_SEARCH; its name under /proc does not.
    if (errno == EEXIST) return errno;
    const QByteArray Self = "/proc/self/fd/" + QByteArray::number(FDescriptor);
    return linkat(AT_FDCWD, Self.constData(), AT_FDCWD, Name.constData(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

int TLogSaveFile::CommitUnnamed()
{
    // Synced already: the descriptor's close can lose nothing, and Discard does it.
    int Error = LinkTo(FTarget);
    if (Error != EEXIST) return Error;
    // A file that is there is replaced in one step: by a rename from a fresh name beside it.
    QByteArray Fresh;
    for (int Attempt = 0; Attempt < NameAttempts && Error == EEXIST; ++Attempt)
        Error = LinkTo(Fresh = HiddenBeside(FFolder, FTarget, true));
    if (Error) return Error;
    if (rename(Fresh.constData(), FTarget.constData()) == 0) return 0;
    Error = errno;
    unlink(Fresh.constData());
    return Error;
}

int TLogSaveFile::CommitNamed()
{
    int Error = CloseChecked(std::exchange(FDescriptor, -1));
    if (!Error && rename(FNamed.constData(), FTarget.constData()) != 0) Error = errno;
    if (!Error) FNamed.clear();
    return Error;
}

void TLogSaveFile::Discard()
{
    if (FDescriptor >= 0) close(std::exchange(FDescriptor, -1));
    if (!FNamed.isEmpty()) unlink(FNamed.constData());
    FNamed.clear();
}
