// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>
#include <QString>

// The file that a save writes, which takes the target's name only when it is complete. It is
// made in the target's folder without a name (O_TMPFILE), so that a save that ends any way
// short of Commit, even by SIGKILL or a crash, leaves nothing behind; Commit links it into
// place. Where the folder's file system cannot make such a file, a hidden named one beside the
// target stands in, and is removed on every path that runs: failure, cancel, destruction.
// A replaced target's permissions carry over; a new file is its user's alone (0600).
class TLogSaveFile {
public:
    enum class TTemporary { Unnamed, Named };

    // Opens the file; Error() says why not. Named skips the unnamed kind, as where the file
    // system has none.
    explicit TLogSaveFile(const QString &Target, TTemporary Kind = TTemporary::Unnamed);
    // Discards the file unless it was committed.
    ~TLogSaveFile();
    TLogSaveFile(const TLogSaveFile &) = delete;
    TLogSaveFile &operator=(const TLogSaveFile &) = delete;

    // -1 when not open.
    int Descriptor() const { return FDescriptor; }
    // The errno of the open, 0 when open.
    int Error() const { return FError; }
    TTemporary Kind() const { return FKind; }

    // Syncs and closes the file, then gives it the target's name, replacing what is there in
    // one step, and syncs the folder: 0, or the errno of what failed (the file is then gone).
    int Commit();

private:
    int OpenUnnamed();
    int OpenNamed();
    // Links the unnamed file to Name; 0 or errno.
    int LinkTo(const QByteArray &Name) const;
    int CommitUnnamed();
    int CommitNamed();
    void Discard();

    QByteArray FTarget;
    QByteArray FFolder;
    QByteArray FNamed;
    int FDescriptor = -1;
    int FError = 0;
    TTemporary FKind;
};
