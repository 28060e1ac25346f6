// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogSaveOutput.h"

#include <cerrno>
#include <unistd.h>

namespace {

// Full buffers move to the writer and come back emptied for reuse, so a long save keeps cycling a
// few strings. A failed write shows up late: its delivered result sets FError, which a later Hand
// or Flush turns into false.
constexpr std::size_t BufferBytes = 1 << 20;

// Writes all of Bytes; 0 or the error.
int WriteAll(int Descriptor, const std::string &Bytes)
{
    std::size_t Done = 0;
    while (Done < Bytes.size()) {
        const ssize_t Wrote = write(Descriptor, Bytes.data() + Done, Bytes.size() - Done);
        if (Wrote < 0 && errno == EINTR) continue;
        // A write that takes nothing would repeat forever, so it counts as a full disk.
        if (Wrote <= 0) return Wrote < 0 ? errno : ENOSPC;
        Done += static_cast<std::size_t>(Wrote);
    }
    return 0;
}

} // namespace

TLogSaveOutput::TLogSaveOutput(int Descriptor)
    : FDescriptor(Descriptor)
{
    FBuffer.reserve(BufferBytes);
}

bool TLogSaveOutput::Flush()
{
    if (!FBuffer.empty() && !Hand()) return false;
    // Hand only queues the last buffer; its error is known after this wait.
    FWriter.Wait();
    return FError == 0;
}

bool TLogSaveOutput::Hand()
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
    // A moved-from string's content is unspecified, so it is replaced before reuse.
    FBuffer = std::string();
    if (!FSpare.empty()) {
        FBuffer = std::move(FSpare.back());
        FSpare.pop_back();
    }
    // Add hands over by capacity, so a fresh string needs it set here.
    FBuffer.reserve(BufferBytes);
    return true;
}
