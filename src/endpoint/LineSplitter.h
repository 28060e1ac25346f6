// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArrayView>

#include <cstring>

// Cuts a datagram already in memory into the pieces that TPondel::ReadLine gives for it, as
// views over its bytes, with nothing copied: a piece runs to just after the first CR LF, or to
// the end; a zero byte ends the text, and the rest of the datagram goes with the piece in which
// it stands. Meant for datagrams of at most one read chunk (TPondel::ReadChunkSize bytes), which
// is all that the endpoint receives.
class TLineSplitter {
public:
    explicit TLineSplitter(QByteArrayView Datagram)
        : FBegin(Datagram.data())
        , FAt(Datagram.data())
        , FEnd(Datagram.data() + Datagram.size())
        , FTextEnd(FEnd)
    {
        if (Datagram.isEmpty()) return;
        if (const void *Zero = std::memchr(FAt, '\0', static_cast<std::size_t>(Datagram.size())))
            FTextEnd = static_cast<const char *>(Zero);
    }

    // Sets Text to the next piece's text; false once the whole datagram is cut.
    bool Next(QByteArrayView &Text)
    {
        if (FAt == FEnd) return false;
        const char *Start = FAt;
        // Only a CR LF that lies wholly before the first zero byte ends a piece.
        for (const char *Search = Start; Search < FTextEnd;) {
            const auto *Cr = static_cast<const char *>(
                std::memchr(Search, '\r', static_cast<std::size_t>(FTextEnd - Search)));
            if (!Cr) break;
            if (Cr + 1 < FTextEnd && Cr[1] == '\n') {
                FAt = Cr + 2;
                Text = QByteArrayView(Start, FAt);
                return true;
            }
            Search = Cr + 1;
        }
        FAt = FEnd;
        Text = QByteArrayView(Start, FTextEnd);
        return true;
    }

    // Whether every piece has been given.
    bool Done() const { return FAt == FEnd; }
    // Where the next piece starts, counted from the datagram's first byte.
    qsizetype Position() const { return FAt - FBegin; }

private:
    const char *FBegin;
    const char *FAt;
    const char *FEnd;
    const char *FTextEnd;
};
