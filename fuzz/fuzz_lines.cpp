// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

// Arbitrary bytes through the line reader, the in-memory splitter and, as one real datagram on
// loopback, through the endpoint's receive and dispatch; every result is checked against
// LineModel.h, and the splitter against the line reader too.
#include "LineModel.h"
#include "LineSplitter.h"
#include "RawUdp.h"
#include "UPondel.h"

#include <QBuffer>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

void Check(bool Holds, const char *What)
{
    if (Holds) return;
    std::fprintf(stderr, "model differs: %s\n", What);
    std::abort();
}

struct Loopback {
    std::unique_ptr<QCoreApplication> Application;
    std::unique_ptr<TPondel> Endpoint;
    QList<TPondelItem> Items;
    std::unique_ptr<RawUdp> Sender, MarkerSender;
};

Loopback &Peer()
{
    static Loopback L = [] {
        static int Argc = 1;
        static char Name[] = "fuzz_lines";
        static char *Argv[] = {Name, nullptr};
        Loopback Made;
        Made.Application = std::make_unique<QCoreApplication>(Argc, Argv);
        return Made;
    }();
    if (!L.Endpoint) {
        L.Endpoint = std::make_unique<TPondel>(0);
        L.Endpoint->SetOnData([](TPondel &, const TPondelItem &Item) { Peer().Items.append(Item); });
        L.Endpoint->Listen(0);
        L.Sender = std::make_unique<RawUdp>();
        L.MarkerSender = std::make_unique<RawUdp>();
    }
    return L;
}

// Streams longer than a chunk: the reader sees them 2048 bytes at a time from each piece's
// start, and a zero byte ends the text of the chunk in which it stands.
QList<ModelPiece> ChunkedModelPieces(const QByteArray &Stream)
{
    QList<ModelPiece> Pieces;
    qsizetype Start = 0;
    while (Start < Stream.size()) {
        QByteArray Text;
        qsizetype At = Start;
        for (bool Ended = false; !Ended && At < Stream.size();) {
            const QByteArray Chunk = Stream.mid(At, TPondel::ReadChunkSize);
            // Within its chunk, the first piece follows the datagram rules; the line goes on
            // into the next chunk unless that piece found its CR LF.
            const ModelPiece First = ModelPieces(Chunk).front();
            Ended = First.Delimited;
            Text += First.Text;
            At += First.End;
        }
        Pieces.append({Text, At, true});
        Start = At;
    }
    return Pieces;
}

void CheckReader(const QByteArray &Stream)
{
    QByteArray Copy = Stream;
    QBuffer Buffer(&Copy);
    Buffer.open(QIODevice::ReadOnly);
    const QList<ModelPiece> Model = Stream.size() <= TPondel::ReadChunkSize ? ModelPieces(Stream)
                                                                            : ChunkedModelPieces(Stream);
    qsizetype Index = 0;
    while (Buffer.pos() < Buffer.size()) {
        const QByteArray Text = TPondel::ReadLine(Buffer, "\r\n");
        Check(Index < Model.size(), "no piece more than the model");
        Check(Text == Model[Index].Text, "piece text as the model");
        Check(Buffer.pos() == Model[Index].End, "piece ends as the model");
        ++Index;
    }
    Check(Index == Model.size(), "no piece lost");
}

void CheckSplitter(const QByteArray &Datagram)
{
    if (Datagram.size() > TPondel::ReadChunkSize) return;
    QByteArray Copy = Datagram;
    QBuffer Stream(&Copy);
    Stream.open(QIODevice::ReadOnly);
    const QList<ModelPiece> Model = ModelPieces(Datagram);
    TLineSplitter Splitter(Datagram);
    qsizetype Index = 0;
    for (QByteArrayView Text; Splitter.Next(Text); ++Index) {
        Check(Stream.pos() < Stream.size(), "the reader has a piece too");
        const QByteArray Read = TPondel::ReadLine(Stream, "\r\n");
        Check(Text == Read, "piece text as the reader");
        Check(Splitter.Position() == Stream.pos(), "piece ends as the reader");
        Check(Index < Model.size() && Text == Model[Index].Text, "piece text as the model");
        Check(Splitter.Position() == Model[Index].End, "piece ends as the model");
    }
    Check(Stream.pos() == Stream.size(), "the reader has no piece more");
    Check(Index == Model.size(), "no piece lost");
}

void CheckDatagram(const QByteArray &Datagram)
{
    if (Datagram.size() > 65507) return;
    Loopback &L = Peer();
    L.Items.clear();
    // A marker from another port follows: once it is in, the datagram has been dealt with.
    L.Sender->SendTo(L.Endpoint->Port(), Datagram);
    L.MarkerSender->SendTo(L.Endpoint->Port(), "m");
    const QByteArray MarkerPort = QByteArray::number(L.MarkerSender->Port());
    auto MarkerIn = [&] { return !L.Items.isEmpty() && L.Items.last().Port == MarkerPort; };
    for (int Turn = 0; Turn < 1000000 && !MarkerIn(); ++Turn) QCoreApplication::processEvents();
    Check(MarkerIn(), "marker arrives");
    L.Items.removeLast();

    const bool Delivered = !Datagram.isEmpty() && Datagram.size() <= TPondel::ReceiveBufferSize;
    const QList<ModelPiece> Model = Delivered ? ModelPieces(Datagram) : QList<ModelPiece>{};
    Check(L.Items.size() == Model.size(), "one item per model piece, nothing for a dropped datagram");
    for (qsizetype I = 0; I < Model.size(); ++I) {
        Check(L.Items[I].Text == Model[I].Text, "item text as the model");
        Check(L.Items[I].IP == "127.0.0.1" && L.Items[I].Port == QByteArray::number(L.Sender->Port()),
            "item carries the true source");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    const QByteArray Bytes(reinterpret_cast<const char *>(Data), static_cast<qsizetype>(Size));
    CheckReader(Bytes);
    CheckSplitter(Bytes);
    CheckDatagram(Bytes);
    return 0;
}
