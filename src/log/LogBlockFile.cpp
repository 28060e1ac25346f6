// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogBlockFile.h"

#include <sodium.h>
#include <zstd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <span>
#include <sys/stat.h>
#include <sys/statfs.h>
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

bool OnDisk(int Descriptor)
{
    struct statfs Info {};
    return fstatfs(Descriptor, &Info) == 0 && !MemoryBacked(static_cast<long>(Info.f_type));
}

// Makes Path a folder of this user's alone, if it is missing.
bool OwnFolder(const QByteArray &Path)
{
    if (mkdir(Path.constData(), 0700) != 0 && errno != EEXIST) return false;
    struct stat Info {};
    return lstat(Path.constData(), &Info) == 0 && S_ISDIR(Info.st_mode) && Info.st_uid == geteuid();
}

int OpenUnlinked(const QByteArray &Folder)
{
    int Descriptor = open(Folder.constData(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (Descriptor >= 0) return Descriptor;
    // Where the file system has no O_TMPFILE, a named file lives only until the unlink.
    QByteArray Template = Folder + "/log-XXXXXX";
    Descriptor = mkostemp(Template.data(), O_CLOEXEC);
    if (Descriptor < 0) return -1;
    unlink(Template.constData());
    fchmod(Descriptor, 0600);
    return Descriptor;
}

void PutU64(unsigned char *To, std::uint64_t Value)
{
    for (int I = 0; I < 8; ++I) To[I] = static_cast<unsigned char>(Value >> (8 * I));
}

} // namespace

QString TLogBlockFile::CacheFolder()
{
    const QByteArray Cache = qgetenv("XDG_CACHE_HOME");
    if (Cache.startsWith('/')) return QString::fromLocal8Bit(Cache) + QStringLiteral("/kestrune");
    const QByteArray Home = qgetenv("HOME");
    if (Home.startsWith('/')) return QString::fromLocal8Bit(Home) + QStringLiteral("/.cache/kestrune");
    return {};
}

std::unique_ptr<TLogBlockFile> TLogBlockFile::Open(const QString &Folder)
{
    if (Folder.isEmpty() || sodium_init() < 0) return nullptr;
    const QByteArray Path = Folder.toLocal8Bit();
    const qsizetype Slash = Path.lastIndexOf('/');
    if (Slash > 0) mkdir(Path.left(Slash).constData(), 0700);
    if (!OwnFolder(Path)) return nullptr;
    struct statfs Info {};
    if (statfs(Path.constData(), &Info) != 0 || MemoryBacked(static_cast<long>(Info.f_type))) return nullptr;
    const int Descriptor = OpenUnlinked(Path);
    if (Descriptor < 0) return nullptr;
    if (!OnDisk(Descriptor)) {
        close(Descriptor);
        return nullptr;
    }
    std::unique_ptr<TLogBlockFile> File(new TLogBlockFile(Descriptor));
    if (!File->FKey || !File->FCompress) return nullptr;
    return File;
}

TLogBlockFile::TLogBlockFile(int Descriptor)
    : FDescriptor(Descriptor)
    , FKey(static_cast<unsigned char *>(sodium_malloc(KeyBytes)))
    , FCompress(ZSTD_createCCtx())
{
    if (FKey) crypto_aead_xchacha20poly1305_ietf_keygen(FKey);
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
    if (FBroken) return false;
    const QByteArray Raw = Block.Serialized();
    // One buffer for every record, kept between writes: nothing is zero-filled or mapped anew
    // per block, and the compressed bytes are sealed where they lie.
    const std::size_t Bound = ZSTD_compressBound(static_cast<std::size_t>(Raw.size()));
    if (FRecord.size() < NonceBytes + Bound + TagBytes) FRecord.resize(NonceBytes + Bound + TagBytes);
    unsigned char *Packed = FRecord.data() + NonceBytes;
    const std::size_t PackedBytes = ZSTD_compressCCtx(
        FCompress, Packed, Bound, Raw.constData(), static_cast<std::size_t>(Raw.size()), CompressionLevel);
    if (ZSTD_isError(PackedBytes)) return !(FBroken = true);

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
            // A full disk: what was written before stays readable, nothing more is tried.
            const int Truncated = ftruncate(FDescriptor, static_cast<off_t>(FEnd));
            Q_UNUSED(Truncated);
            return !(FBroken = true);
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
    std::vector<unsigned char> Record(Place.Stored);
    std::size_t Done = 0;
    while (Done < Record.size()) {
        const ssize_t Got = pread(
            FDescriptor, Record.data() + Done, Record.size() - Done, static_cast<off_t>(Place.Offset + Done));
        if (Got < 0 && errno == EINTR) continue;
        if (Got <= 0) return nullptr;
        Done += static_cast<std::size_t>(Got);
    }
    std::vector<unsigned char> Packed(Record.size() - NonceBytes - TagBytes);
    unsigned char Where[8];
    PutU64(Where, Place.Offset);
    unsigned long long Opened = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(Packed.data(), &Opened, nullptr, Record.data() + NonceBytes,
            Record.size() - NonceBytes, Where, sizeof Where, Record.data(), FKey)
        != 0)
        return nullptr;
    QByteArray Raw(static_cast<qsizetype>(Place.Raw), Qt::Uninitialized);
    const std::size_t RawBytes = ZSTD_decompress(Raw.data(), Place.Raw, Packed.data(), Opened);
    sodium_memzero(Packed.data(), Packed.size());
    if (ZSTD_isError(RawBytes) || RawBytes != Place.Raw) return nullptr;
    return TLogBlock::Deserialized(Raw);
}
