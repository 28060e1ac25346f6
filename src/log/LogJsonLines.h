// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include "LogExtract.h"

#include <QByteArrayView>

#include <map>
#include <memory>
#include <string>

// The log as JSON Lines: one object a line (ending in LF) for each entry, made from the entry's
// lines as they are given, in order, with what became of its send. The objects are written into
// a buffer of its own, which its user empties as it likes, so that a log of any size passes
// through in pieces. An entry's fields:
//   "kind": "received", "sent", "notice", or "text" for lines with no header before them;
//   "time": when it came, RFC 3339 in UTC to the microsecond, or null;
//   "address", "port": a received entry's source; a sent entry's host and port as typed;
//   "sentTo": where a sent entry's datagram went, once known;
//   "text": its lines as decoded, joined by CR LF;
//   "size", "bytes" (base64), "part", "parts" (when over 1): a received entry's datagram, as
//   received, and the place of its line in it;
//   "outcome" ("sent", "pending" or "failed"), "why", "outcomeTime": a sent entry's outcome.
class TLogJsonLines {
public:
    // Sends: the marks by header line number; it must outlive this. DecodeNarrow decodes the
    // narrow lines, but for those of ASCII alone when NarrowKeepsAscii.
    TLogJsonLines(TLogDecoder DecodeNarrow, bool NarrowKeepsAscii, const std::map<qint64, TSendMark> &Sends);
    ~TLogJsonLines();
    TLogJsonLines(const TLogJsonLines &) = delete;
    TLogJsonLines &operator=(const TLogJsonLines &) = delete;

    // The next line given, line number Line.
    void Add(qint64 Line, QByteArrayView Bytes, TLogEncoding How, TLogKind Kind, const TLogFacts &Facts);
    // Writes the entry that the lines given so far make: a line left out stands between them
    // and the next, and at the end, nothing follows.
    void Break();

    // The JSON Lines written and not yet taken.
    QByteArrayView Written() const;
    void Take();

private:
    enum class TKind { None, Received, Sent, Notice, Text };
    void Start(TKind Kind, TLogTime Time);
    void AddText(QByteArrayView Bytes, TLogEncoding How);
    void Write();

    struct TWriter;
    std::unique_ptr<TWriter> FWriter;
    TLogDecoder FDecodeNarrow;
    bool FNarrowKeepsAscii;
    const std::map<qint64, TSendMark> &FSends;

    // The entry being made.
    TKind FKind = TKind::None;
    TLogTime FTime = NoLogTime;
    std::string FAddress, FPort;
    const TSendMark *FMark = nullptr;
    std::string FText, FBytes;
    int FLines = 0;
    bool FHasDatagram = false;
    TLogFacts FDatagram;
};
