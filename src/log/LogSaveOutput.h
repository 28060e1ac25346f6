// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include "Worker.h"

#include <QByteArrayView>

#include <string>
#include <vector>

// A save's bytes on their way to its file: collected in buffers, each handed, full, to a worker
// of its own that writes it, so that writing overlaps reading and decoding. A buffer comes
// back emptied, with the write's error if there was one; the first error is kept.
class TLogSaveOutput {
public:
    explicit TLogSaveOutput(int Descriptor);

    // Adds Bytes; false once something could not be written.
    bool Add(QByteArrayView Bytes)
    {
        const auto Size = static_cast<std::size_t>(Bytes.size());
        if (FBuffer.size() + Size > FBuffer.capacity() && !FBuffer.empty() && !Hand()) return false;
        FBuffer.append(Bytes.data(), Size);
        return true;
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
    bool Flush();
    int Error() const { return FError; }

private:
    bool Hand();

    int FDescriptor;
    std::string FBuffer;
    std::vector<std::string> FSpare;
    int FError = 0;
    // Last, so that it ends before the buffers go.
    TWorker FWriter{TWorker::TEnd::Join};
};
