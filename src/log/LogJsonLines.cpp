// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogJsonLines.h"

#include "LogDateText.h"

// Every x86-64 processor has SSE2: the writer then looks for characters to escape 16 at a time.
#if defined(__SSE2__) && !defined(RAPIDJSON_SSE2)
#define RAPIDJSON_SSE2
#endif
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstring>

namespace {

using TJsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// Empty input counts as ASCII. The cast matters where char is signed: a byte over 0x7F would be
// negative there and pass the test.
bool AllAscii(QByteArrayView Bytes)
{
    return std::all_of(Bytes.begin(), Bytes.end(), [](char C) { return static_cast<unsigned char>(C) < 0x80; });
}

// The length is passed along, so a zero byte within the text is written as an escape instead of
// ending it.
void String(TJsonWriter &Json, const std::string &Text)
{
    Json.String(Text.data(), static_cast<rapidjson::SizeType>(Text.size()));
}

void String(TJsonWriter &Json, const QString &Text)
{
    const QByteArray Utf8 = Text.toUtf8();
    Json.String(Utf8.constData(), static_cast<rapidjson::SizeType>(Utf8.size()));
}

// A missing time becomes JSON null, so the key before it still gets a value.
void Time(TJsonWriter &Json, TLogTime Time)
{
    if (Time == NoLogTime) {
        Json.Null();
        return;
    }
    char Text[LogUtcTextSize];
    LogUtcText(Time, Text);
    Json.String(Text, LogUtcTextSize);
}

// Splits "address:port" at its last colon: an IPv6 address holds colons of its own.
void SplitSource(QByteArrayView Source, std::string &Address, std::string &Port)
{
    // "::1:514" gives address "::1" and port "514"; without a colon, all of Source is the address
    // and the port is empty.
    const qsizetype Colon = Source.lastIndexOf(':');
    const QByteArrayView Before = Colon < 0 ? Source : Source.first(Colon);
    const QByteArrayView After = Colon < 0 ? QByteArrayView() : Source.sliced(Colon + 1);
    Address.assign(Before.data(), static_cast<std::size_t>(Before.size()));
    Port.assign(After.data(), static_cast<std::size_t>(After.size()));
}

// None shares its answer with Sent: only a send still waiting or one that failed is told apart.
const char *OutcomeOf(TSendState State)
{
    switch (State) {
    case TSendState::Pending: return "pending";
    case TSendState::Failed: return "failed";
    case TSendState::None:
    case TSendState::Sent: break;
    }
    return "sent";
}

} // namespace

// Buffer must stand before Json: members are built in that order, and Json takes a reference to
// Buffer.
struct TLogJsonLines::TWriter {
    rapidjson::StringBuffer Buffer;
    TJsonWriter Json{Buffer};
};

TLogJsonLines::TLogJsonLines(TLogDecoder DecodeNarrow, bool NarrowKeepsAscii, const std::map<qint64, TSendMark> &Sends)
    : FWriter(std::make_unique<TWriter>())
    , FDecodeNarrow(std::move(DecodeNarrow))
    , FNarrowKeepsAscii(NarrowKeepsAscii)
    , FSends(Sends)
{
}

// Defined here, where TWriter is complete, since the unique_ptr has to delete one.
TLogJsonLines::~TLogJsonLines() = default;

// A view into the buffer, not a copy: use it before the next Add, Break or Take.
QByteArrayView TLogJsonLines::Written() const
{
    return QByteArrayView(FWriter->Buffer.GetString(), static_cast<qsizetype>(FWriter->Buffer.GetSize()));
}

// Drops finished objects only. The entry being made lives in the other fields, so this may be
// called between any two lines.
void TLogJsonLines::Take()
{
    FWriter->Buffer.Clear();
}

void TLogJsonLines::Start(TKind Kind, TLogTime Time)
{
    // Writes the previous entry while its fields still hold it; they are reset only after this.
    Break();
    FKind = Kind;
    FTime = Time;
    FMark = nullptr;
    FAddress.clear();
    FPort.clear();
    FText.clear();
    FBytes.clear();
    FLines = 0;
    FHasDatagram = false;
}

// Collects lines into one open entry, which is written only when a later line starts another or
// Break is called. The last entry therefore needs a Break from the caller.
void TLogJsonLines::Add(qint64 Line, QByteArrayView Bytes, TLogEncoding How, TLogKind Kind, const TLogFacts &Facts)
{
    switch (Kind) {
    case TLogKind::Header: {
        const auto Mark = FSends.find(Line);
        if (Bytes.startsWith("FROM: ")) {
            Start(TKind::Received, Facts.Time);
            SplitSource(Bytes.sliced(6), FAddress, FPort);
        } else {
            Start(TKind::Sent, Facts.Time);
            // Points into the caller's map, whose nodes stay put as others are added; this mark
            // must not be erased while the entry is open.
            if (Mark != FSends.end()) FMark = &Mark->second;
            if (FMark) {
                FAddress = FMark->Host.toStdString();
                FPort = FMark->Port.toStdString();
            } else {
                SplitSource(Bytes.startsWith("TO: ") ? Bytes.sliced(4) : Bytes, FAddress, FPort);
            }
        }
        return;
    }
    case TLogKind::Notice:
        // A notice's later lines have no time of their own.
        if (FKind != TKind::Notice || Facts.Time != NoLogTime) Start(TKind::Notice, Facts.Time);
        AddText(Bytes, How);
        return;
    case TLogKind::Text:
        // Text after a header joins that entry, and text after text joins the same one; after a
        // notice, or with nothing open, it starts an entry without a time.
        if (FKind == TKind::None || FKind == TKind::Notice) Start(TKind::Text, NoLogTime);
        if (FKind == TKind::Received) {
            // The first text line's facts stand for the whole datagram. The flag, unlike a test
            // for empty FBytes, also puts the CR LF after an empty first line.
            if (!FHasDatagram) {
                FHasDatagram = true;
                FDatagram = Facts;
            } else {
                FBytes += "\r\n";
            }
            FBytes.append(Bytes.data(), static_cast<std::size_t>(Bytes.size()));
        }
        AddText(Bytes, How);
        return;
    }
}

void TLogJsonLines::AddText(QByteArrayView Bytes, TLogEncoding How)
{
    // Counted in lines, not by FText's length, so that the lines "" and "a" give CR LF and then
    // "a".
    if (FLines++) FText += "\r\n";
    // ASCII reads the same in UTF-8 and in every narrow set that keeps it; controls are escaped.
    const bool Utf8 = How == TLogEncoding::Utf8 || !FDecodeNarrow;
    // A narrow set that gives bytes below 0x80 other meanings has to go through its decoder even
    // here.
    if ((Utf8 || FNarrowKeepsAscii) && AllAscii(Bytes)) {
        FText.append(Bytes.data(), static_cast<std::size_t>(Bytes.size()));
        return;
    }
    if (Utf8 && Bytes.isValidUtf8()) {
        FText.append(Bytes.data(), static_cast<std::size_t>(Bytes.size()));
        return;
    }
    // Bytes that do not decode become U+FFFD, as the view shows them.
    const QByteArray Decoded = (Utf8 ? QString::fromUtf8(Bytes) : FDecodeNarrow(Bytes)).toUtf8();
    FText.append(Decoded.constData(), static_cast<std::size_t>(Decoded.size()));
}

// A second call in a row does nothing. Text lines given after it form a "text" entry, even if the
// entry just written had a header.
void TLogJsonLines::Break()
{
    if (FKind == TKind::None) return;
    Write();
    FKind = TKind::None;
}

void TLogJsonLines::Write()
{
    TJsonWriter &Json = FWriter->Json;
    // One document a line.
    Json.Reset(FWriter->Buffer);
    Json.StartObject();
    Json.Key("kind");
    Json.String(FKind == TKind::Received ? "received"
            : FKind == TKind::Sent       ? "sent"
            : FKind == TKind::Notice     ? "notice"
                                         : "text");
    Json.Key("time");
    Time(Json, FTime);
    if (FKind == TKind::Received || FKind == TKind::Sent) {
        Json.Key("address");
        String(Json, FAddress);
        Json.Key("port");
        String(Json, FPort);
    }
    // Start clears FMark and only a sent header sets it, so other kinds never get this key.
    if (FMark && !FMark->SentTo.isEmpty()) {
        Json.Key("sentTo");
        String(Json, FMark->SentTo);
    }
    Json.Key("text");
    String(Json, FText);
    // A received header with no text line after it gives empty "bytes" and no "size".
    if (FKind == TKind::Received) {
        if (FHasDatagram) {
            Json.Key("size");
            Json.Uint(FDatagram.Size);
        }
        Json.Key("bytes");
        // fromRawData wraps FBytes without copying, which holds as FBytes is unchanged until the
        // encoding is done.
        const QByteArray Base64 = QByteArray::fromRawData(FBytes.data(), qsizetype(FBytes.size())).toBase64();
        Json.String(Base64.constData(), static_cast<rapidjson::SizeType>(Base64.size()));
        if (FHasDatagram && FDatagram.Parts > 1) {
            Json.Key("part");
            Json.Uint(FDatagram.Part);
            Json.Key("parts");
            Json.Uint(FDatagram.Parts);
        }
    }
    if (FKind == TKind::Sent) {
        const TSendMark None;
        const TSendMark &Mark = FMark ? *FMark : None;
        Json.Key("outcome");
        Json.String(OutcomeOf(Mark.State));
        Json.Key("why");
        String(Json, Mark.Why);
        // Left out when there is none, unlike "time", which is then null.
        if (Mark.Time != NoLogTime) {
            Json.Key("outcomeTime");
            Time(Json, Mark.Time);
        }
    }
    Json.EndObject();
    // Line breaks within strings are escaped, so this LF is the only one in the object's line.
    FWriter->Buffer.Put('\n');
}
