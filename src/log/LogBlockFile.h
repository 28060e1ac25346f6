// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include "LogBlock.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

struct ZSTD_CCtx_s;

// Where a block lies in the file: its record's offset and size, and its serialized size.
struct TLogBlockPlace {
    std::uint64_t Offset = 0;
    std::uint32_t Stored = 0;
    std::uint32_t Raw = 0;
};

// The log's private file: unlinked as soon as it is made, mode 0600, on a disk-backed file
// system only (a tmpfs or ramfs would put the lines back in memory). Each block is compressed
// (zstd), then sealed with XChaCha20-Poly1305 under a random nonce and a key that exists only
// in this object's locked memory; the record's offset is bound in as associated data, so no
// record can stand in for another. Destroying the file truncates it and wipes the key.
class TLogBlockFile {
public:
    // The program's folder in the user's cache directory ($XDG_CACHE_HOME or ~/.cache), as the
    // bytes of its path: a name need not be valid text in the locale to be the right one.
    static QByteArray CacheFolder();
    // A new file in Folder (made, 0700, when missing); null when none can be had there on disk,
    // and then Why says what stood in the way.
    static std::unique_ptr<TLogBlockFile> Open(const QByteArray &Folder, QString &Why);
    ~TLogBlockFile();
    TLogBlockFile(const TLogBlockFile &) = delete;
    TLogBlockFile &operator=(const TLogBlockFile &) = delete;

    // Appends Block; false when it could not be written, and then nothing of it stays in the
    // file and LastError() says why. A later write tries again. One writing thread at a time.
    bool Write(const TLogBlock &Block, TLogBlockPlace &Place);
    int LastError() const { return FLastError; }
    // Reads a block back from any thread; null when it cannot be read or fails to verify.
    std::unique_ptr<TLogBlock> Read(const TLogBlockPlace &Place) const;
    // Gives the records at Places back to the file system (their bytes read back as zeros).
    void Release(const std::vector<TLogBlockPlace> &Places);
    // Room left on the file's file system for this user, in bytes.
    std::uint64_t FreeBytes() const;

private:
    explicit TLogBlockFile(int Descriptor);

    int FDescriptor = -1;
    unsigned char *FKey = nullptr;
    ZSTD_CCtx_s *FCompress = nullptr;
    std::uint64_t FEnd = 0;
    int FLastError = 0;
    std::uint64_t FBlockSize = 4096;
    std::map<std::uint64_t, std::uint64_t> FReleased; // stretches given back, start to end; the writing thread's
    std::vector<unsigned char> FRecord;               // the writing thread's
};
