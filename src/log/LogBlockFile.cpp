// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogBlockFile.h"

#include <sodium.h>
// For a decompression context in memory of our own, which is left out of core dumps and wiped.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <linux/falloc.h>
#include <linux/magic.h>
#include <span>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

constexpr int CompressionLevel = 1;
constexpr std::size_t KeptRecordBytes = std::size_t(1) << 20;
constexpr std::size_t NonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t TagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr std::size_t KeyBytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;

bool MemoryBacked(long Type)
{
    return Type == TMPFS_MAGIC || Type == RAMFS_MAGIC;
}

QString ErrorText(int Error)
{
    return QString::fromLocal8Bit(std::strerror(Error));
}

// The folder, opened once and checked on its descriptor, so that what is checked is what the
// file goes into: a symbolic link or another user's folder is refused, and so is a file system
// in memory. -1, and Why, when it cannot be had.
int OpenOwnFolder(const QByteArray &Path, QString &Why)
{
    const QString Shown = QString::fromLocal8Bit(Path);
    const qsizetype Slash = Path.lastIndexOf('/');
    if (Slash > 0) mkdir(Path.left(Slash).constData(), 0700);
    if (mkdir(Path.constData(), 0700) != 0 && errno != EEXIST) {
        Why = QStringLiteral("the folder %1 could not be made: %2").arg(Shown, ErrorText(errno));
        return -1;
    }
    const int Folder = open(Path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (Folder < 0) {
        Why = errno == ELOOP || errno == ENOTDIR
            ? QStringLiteral("%1 is not a folder but a link or a file").arg(Shown)
            : QStringLiteral("the folder %1 could not be opened: %2").arg(Shown, ErrorText(errno));
        return -1;
    }
    struct stat Info {};
    struct statfs Where {};
    if (fstat(Folder, &Info) != 0 || Info.st_uid != geteuid())
        Why = QStringLiteral("the folder %1 is not this user's own").arg(Shown);
    else if (fstatfs(Folder, &Where) != 0 || MemoryBacked(static_cast<long>(Where.f_type)))
        Why = QStringLiteral("the folder %1 is in memory, not on a disk").arg(Shown);
    else
        return Folder;
    close(Folder);
    return -1;
}

int OpenUnlinked(int Folder)
{
    int Descriptor = openat(Folder, ".", O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (Descriptor >= 0) return Descriptor;
    // Where the file system has no O_TMPFILE, a named file lives only until the unlink.
    for (int Attempt = 0; Attempt < 16 && Descriptor < 0; ++Attempt) {
        const QByteArray Name = "log-" + QByteArray::number(randombytes_random(), 36);
        Descriptor = openat(Folder, Name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (Descriptor >= 0)
            unlinkat(Folder, Name.constData(), 0);
        else if (errno != EEXIST)
            break;
    }
    return Descriptor;
}

void PutU64(unsigned char *To, std::uint64_t Value)
{
    for (int I = 0; I < 8; ++I) To[I] = static_cast<unsigned char>(Value >> (8 * I));
}

constexpr std::size_t Aligned(std::size_t Bytes)
{
    return (Bytes + 63) / 64 * 64;
}

// One thread's room for reading blocks back: the decompression context, the record (opened
// where it lies) and the serialized block, end to end in one mapping that is kept between reads,
// so that a read maps and allocates nothing. Plaintext passes through it: the mapping is left
// out of core dumps, and what a read wrote is wiped before the read returns.
class TReadRoom {
public:
    TReadRoom() = default;
    ~TReadRoom() { Release(); }
    TReadRoom(const TReadRoom &) = delete;
    TReadRoom &operator=(const TReadRoom &) = delete;

    // Room for a record of Stored bytes and a block of Raw bytes; false when none can be had.
    bool Reserve(std::size_t Stored, std::size_t Raw)
    {
        const std::size_t Needed = Aligned(ContextBytes()) + Aligned(Stored) + Raw;
        if (Needed > FBytes && !Grow(Needed)) return false;
        FUsed = Needed;
        return true;
    }
    // A context made afresh in the wiped room: it holds nothing of an earlier read.
    ZSTD_DCtx *Context() { return ZSTD_initStaticDCtx(FData, ContextBytes()); }
    unsigned char *Record() { return FData + Aligned(ContextBytes()); }
    char *Raw(std::size_t Stored) { return reinterpret_cast<char *>(Record() + Aligned(Stored)); }
    // Wipes what the last read wrote; a room grown for a block of one very long line goes.
    void Wipe()
    {
        if (FUsed) sodium_memzero(FData, FUsed);
        FUsed = 0;
        if (FBytes > KeptRecordBytes) Release();
    }

private:
    static std::size_t ContextBytes()
    {
        static const std::size_t Bytes = ZSTD_estimateDCtxSize();
        return Bytes;
    }
    bool Grow(std::size_t Needed)
    {
        Release();
        const std::size_t Page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t Bytes = (Needed + Page - 1) / Page * Page;
        void *Mapped = mmap(nullptr, Bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (Mapped == MAP_FAILED) return false;
        madvise(Mapped, Bytes, MADV_DONTDUMP);
        FData = static_cast<unsigned char *>(Mapped);
        FBytes = Bytes;
        return true;
    }
    // Only ever after a wipe: nothing of a read is left in what goes back to the system.
    void Release()
    {
        if (!FData) return;
        munmap(FData, FBytes);
        FData = nullptr;
        FBytes = 0;
    }

    unsigned char *FData = nullptr;
    std::size_t FBytes = 0;
    std::size_t FUsed = 0;
};

// Wipes the room however the read ends.
struct TWipeOnExit {
    TReadRoom &Room;
    ~TWipeOnExit() { Room.Wipe(); }
};

} // namespace

QByteArray TLogBlockFile::CacheFolder()
{
    const QByteArray Cache = qgetenv("XDG_CACHE_HOME");
    if (Cache.startsWith('/')) return Cache + "/kestrune";
    const QByteArray Home = qgetenv("HOME");
    if (Home.startsWith('/')) return Home + "/.cache/kestrune";
    return {};
}

std::unique_ptr<TLogBlockFile> TLogBlockFile::Open(const QByteArray &Folder, QString &Why)
{
    if (Folder.isEmpty()) {
        Why = QStringLiteral("there is no cache folder (neither XDG_CACHE_HOME nor HOME is set)");
        return nullptr;
    }
    if (sodium_init() < 0) {
        Why = QStringLiteral("the cipher could not be started");
        return nullptr;
    }
    const int Own = OpenOwnFolder(Folder, Why);
    if (Own < 0) return nullptr;
    const int Descriptor = OpenUnlinked(Own);
    const int Error = errno;
    close(Own);
    if (Descriptor < 0) {
        Why = QStringLiteral("no file could be made in %1: %2").arg(QString::fromLocal8Bit(Folder), ErrorText(Error));
        return nullptr;
    }
    std::unique_ptr<TLogBlockFile> File(new TLogBlockFile(Descriptor));
    if (!File->FKey || !File->FCompress) {
        Why = QStringLiteral("there was no memory for the file's key");
        return nullptr;
    }
    return File;
}

TLogBlockFile::TLogBlockFile(int Descriptor)
    : FDescriptor(Descriptor)
    , FKey(static_cast<unsigned char *>(sodium_malloc(KeyBytes)))
    , FCompress(ZSTD_createCCtx())
{
    if (FKey) crypto_aead_xchacha20poly1305_ietf_keygen(FKey);
    struct stat Info {};
    if (fstat(FDescriptor, &Info) == 0 && Info.st_blksize > 0) FBlockSize = static_cast<std::uint64_t>(Info.st_blksize);
}

TLogBlockFile::~TLogBlockFile()
{
    ZSTD_freeCCtx(FCompress);
    sodium_free(FKey);
    // Closing frees an unlinked file's blocks as well; truncating first makes it so at once.
    const int Truncated = ftruncate(FDescriptor, 0);
    Q_UNUSED(Truncated);
    close(FDescriptor);
}

bool TLogBlockFile::Write(const TLogBlock &Block, TLogBlockPlace &Place)
{
    const QByteArray Raw = Block.Serialized();
    // One buffer for every record, kept between writes: nothing is zero-filled or mapped anew
    // per block, and the compressed bytes are sealed where they lie.
    const std::size_t Bound = ZSTD_compressBound(static_cast<std::size_t>(Raw.size()));
    if (FRecord.size() < NonceBytes + Bound + TagBytes) FRecord.resize(NonceBytes + Bound + TagBytes);
    unsigned char *Packed = FRecord.data() + NonceBytes;
    const std::size_t PackedBytes = ZSTD_compressCCtx(
        FCompress, Packed, Bound, Raw.constData(), static_cast<std::size_t>(Raw.size()), CompressionLevel);
    if (ZSTD_isError(PackedBytes)) {
        FLastError = ENOMEM;
        return false;
    }

    unsigned char Where[8];
    PutU64(Where, FEnd);
    randombytes_buf(FRecord.data(), NonceBytes);
    unsigned long long Sealed = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        Packed, &Sealed, Packed, PackedBytes, Where, sizeof Where, nullptr, FRecord.data(), FKey);
    const std::span<const unsigned char> Record(FRecord.data(), NonceBytes + static_cast<std::size_t>(Sealed));

    std::size_t Done = 0;
    while (Done < Record.size()) {
        const ssize_t Wrote = pwrite(
            FDescriptor, Record.data() + Done, Record.size() - Done, static_cast<off_t>(FEnd + Done));
        if (Wrote < 0 && errno == EINTR) continue;
        if (Wrote <= 0) {
            // A full disk (or a file-size limit): what was written before stays readable, and
            // the part of this record that went is taken back.
            FLastError = Wrote < 0 ? errno : ENOSPC;
            const int Truncated = ftruncate(FDescriptor, static_cast<off_t>(FEnd));
            Q_UNUSED(Truncated);
            return false;
        }
        Done += static_cast<std::size_t>(Wrote);
    }
    Place = TLogBlockPlace{FEnd, static_cast<std::uint32_t>(Record.size()), static_cast<std::uint32_t>(Raw.size())};
    FEnd += Record.size();
    // A block of one very long line is rare: its buffer is not kept.
    if (FRecord.size() > KeptRecordBytes) std::vector<unsigned char>().swap(FRecord);
    return true;
}

std::unique_ptr<TLogBlock> TLogBlockFile::Read(const TLogBlockPlace &Place) const
{
    if (Place.Stored < NonceBytes + TagBytes) return nullptr;
    thread_local TReadRoom Room;
    if (!Room.Reserve(Place.Stored, Place.Raw)) return nullptr;
    const TWipeOnExit Wiped{Room};
    unsigned char *Record = Room.Record();
    std::size_t Done = 0;
    while (Done < Place.Stored) {
        const ssize_t Got = pread(
            FDescriptor, Record + Done, Place.Stored - Done, static_cast<off_t>(Place.Offset + Done));
        if (Got < 0 && errno == EINTR) continue;
        if (Got <= 0) return nullptr;
        Done += static_cast<std::size_t>(Got);
    }
    unsigned char Where[8];
    PutU64(Where, Place.Offset);
    unsigned long long Opened = 0;
    unsigned char *Packed = Record + NonceBytes;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(
            Packed, &Opened, nullptr, Packed, Place.Stored - NonceBytes, Where, sizeof Where, Record, FKey)
        != 0)
        return nullptr;
    ZSTD_DCtx *Context = Room.Context();
    if (!Context) return nullptr;
    char *Raw = Room.Raw(Place.Stored);
    const std::size_t RawBytes = ZSTD_decompressDCtx(Context, Raw, Place.Raw, Packed, Opened);
    if (ZSTD_isError(RawBytes) || RawBytes != Place.Raw) return nullptr;
    return TLogBlock::Deserialized(QByteArrayView(Raw, static_cast<qsizetype>(RawBytes)));
}

void TLogBlockFile::Release(const std::vector<TLogBlockPlace> &Places)
{
    // A record is smaller than a file system block, and a hole frees only whole blocks: each
    // punch reaches out to the ends of the free stretch it joins, so the blocks that records
    // released one at a time shared are freed once all of them are.
    for (const TLogBlockPlace &Place : Places) {
        std::uint64_t Start = Place.Offset;
        std::uint64_t End = Place.Offset + Place.Stored;
        auto After = FReleased.upper_bound(Start);
        if (After != FReleased.begin() && std::prev(After)->second >= Start) {
            --After;
            Start = After->first;
            End = std::max(End, After->second);
            After = FReleased.erase(After);
        }
        while (After != FReleased.end() && After->first <= End) {
            End = std::max(End, After->second);
            After = FReleased.erase(After);
        }
        FReleased.emplace(Start, End);
        const std::uint64_t From = std::max(Start, Place.Offset / FBlockSize * FBlockSize);
        const std::uint64_t To = std::min(
            End, (Place.Offset + Place.Stored + FBlockSize - 1) / FBlockSize * FBlockSize);
        if (To > From)
            fallocate(FDescriptor, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(From),
                static_cast<off_t>(To - From));
    }
}

std::uint64_t TLogBlockFile::FreeBytes() const
{
    struct statvfs Info {};
    if (fstatvfs(FDescriptor, &Info) != 0) return 0;
    return std::uint64_t(Info.f_bavail) * Info.f_frsize;
}
