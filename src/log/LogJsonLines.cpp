// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogJsonLines.h"

// Every x86-64 processor has SSE2: the writer then looks for characters to escape 16 at a time.
#if defined(__SSE2__) && !defined(RAPIDJSON_SSE2)
#define RAPIDJSON_SSE2
#endif
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

using TJsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

constexpr int UtcTextSize = 27; // "2026-12-24T16:40:14.123456Z"

void PutDigits(char *Text, long long Value, int Digits)
{
    for (int I = Digits - 1; I >= 0; --I, Value /= 10) Text[I] = static_cast<char>('0' + Value % 10);
}

// Time as RFC 3339 in UTC, to the microsecond.
void UtcText(TLogTime Time, char *Text)
{
    using namespace std::chrono;
    const sys_time<microseconds> At{microseconds(Time)};
    const sys_days Day = floor<days>(At);
    const year_month_day Date{Day};
    const long long OfDay = (At - Day).count();
    PutDigits(Text, std::clamp(int(Date.year()), 0, 9999), 4);
    Text[4] = '-';
    PutDigits(Text + 5, unsigned(Date.month()), 2);
    Text[7] = '-';
    PutDigits(Text + 8, unsigned(Date.day()), 2);
    Text[10] = 'T';
    PutDigits(Text + 11, OfDay / 3600000000, 2);
    Text[13] = ':';
    PutDigits(Text + 14, OfDay / 60000000 % 60, 2);
    Text[16] = ':';
    PutDigits(Text + 17, OfDay / 1000000 % 60, 2);
    Text[19] = '.';
    PutDigits(Text + 20, OfDay % 1000000, 6);
    Text[26] = 'Z';
}

void Base64(const std::string &Bytes, std::string &Text)
{
    static constexpr char Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    Text.resize((Bytes.size() + 2) / 3 * 4);
    const auto *From = reinterpret_cast<const unsigned char *>(Bytes.data());
    char *To = Text.data();
    std::size_t Left = Bytes.size();
    for (; Left >= 3; Left -= 3, From += 3, To += 4) {
        const unsigned Group = unsigned(From[0]) << 16 | unsigned(From[1]) << 8 | From[2];
        To[0] = Digits[Group >> 18];
        To[1] = Digits[Group >> 12 & 63];
        To[2] = Digits[Group >> 6 & 63];
        To[3] = Digits[Group & 63];
    }
    if (Left) {
        const unsigned Group = unsigned(From[0]) << 16 | (Left > 1 ? unsigned(From[1]) << 8 : 0u);
        To[0] = Digits[Group >> 18];
        To[1] = Digits[Group >> 12 & 63];
        To[2] = Left > 1 ? Digits[Group >> 6 & 63] : '=';
        To[3] = '=';
    }
}

bool AllAscii(QByteArrayView Bytes)
{
    return std::all_of(Bytes.begin(), Bytes.end(), [](char C) { return static_cast<unsigned char>(C) < 0x80; });
}

void String(TJsonWriter &Json, const std::string &Text)
{
    Json.String(Text.data(), static_cast<rapidjson::SizeType>(Text.size()));
}

void String(TJsonWriter &Json, const QString &Text)
{
    const QByteArray Utf8 = Text.toUtf8();
    Json.String(Utf8.constData(), static_cast<rapidjson::SizeType>(Utf8.size()));
}

void Time(TJsonWriter &Json, TLogTime Time)
{
    if (Time == NoLogTime) {
        Json.Null();
        return;
    }
    char Text[UtcTextSize];
    UtcText(Time, Text);
    Json.String(Text, UtcTextSize);
}

// Splits "address:port" at its last colon: an IPv6 address holds colons of its own.
void SplitSource(QByteArrayView Source, std::string &Address, std::string &Port)
{
    const qsizetype Colon = Source.lastIndexOf(':');
    const QByteArrayView Before = Colon < 0 ? Source : Source.first(Colon);
    const QByteArrayView After = Colon < 0 ? QByteArrayView() : Source.sliced(Colon + 1);
    Address.assign(Before.data(), static_cast<std::size_t>(Before.size()));
    Port.assign(After.data(), static_cast<std::size_t>(After.size()));
}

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

TLogJsonLines::~TLogJsonLines() = default;

QByteArrayView TLogJsonLines::Written() const
{
    return QByteArrayView(FWriter->Buffer.GetString(), static_cast<qsizetype>(FWriter->Buffer.GetSize()));
}

void TLogJsonLines::Take()
{
    FWriter->Buffer.Clear();
}

void TLogJsonLines::Start(TKind Kind, TLogTime Time)
{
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
        if (FKind == TKind::None || FKind == TKind::Notice) Start(TKind::Text, NoLogTime);
        if (FKind == TKind::Received) {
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
    if (FLines++) FText += "\r\n";
    // ASCII reads the same in UTF-8 and in every narrow set that keeps it; controls are escaped.
    const bool Utf8 = How == TLogEncoding::Utf8 || !FDecodeNarrow;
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
    if (FMark && !FMark->SentTo.isEmpty()) {
        Json.Key("sentTo");
        String(Json, FMark->SentTo);
    }
    Json.Key("text");
    String(Json, FText);
    if (FKind == TKind::Received) {
        if (FHasDatagram) {
            Json.Key("size");
            Json.Uint(FDatagram.Size);
        }
        Json.Key("bytes");
        Base64(FBytes, FScratch);
        String(Json, FScratch);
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
        if (Mark.Time != NoLogTime) {
            Json.Key("outcomeTime");
            Time(Json, Mark.Time);
        }
    }
    Json.EndObject();
    FWriter->Buffer.Put('\n');
}
