// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LineModel.h"
#include "LineSplitter.h"
#include "UPondel.h"

#include <QBuffer>
#include <QTest>

using Pieces = QList<QByteArray>;
using Positions = QList<qint64>;

// The splitter gives the line reader's pieces, and its positions, without a stream.
class tst_LineSplitter : public QObject {
    Q_OBJECT
private slots:
    // Each row is cut three ways, by the splitter, by ReadLine and by the model, and all must give
    // the same pieces; positions are checked for the splitter alone.
    void cutsAsReadLine_data();
    void cutsAsReadLine();
    void piecesAreViewsIntoTheDatagram();
};

// A position is the count of datagram bytes used up after a piece, not the sum of the piece
// lengths: the two part ways where a zero byte cuts a text short.
void tst_LineSplitter::cutsAsReadLine_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<Pieces>("pieces");
    QTest::addColumn<Positions>("positions");

    // Built with a length, because a zero in a plain literal would end the string and give an
    // empty array.
    const QByteArray Z(1, '\0');
    const QByteArray Plain2048(2048, 'p');
    // 2047 bytes and a CR make 2048. No LF follows, so the CR stays in the piece as ordinary text.
    const QByteArray CrLast = QByteArray(2047, 'c') + "\r";
    QTest::newRow("empty") << QByteArray() << Pieces{} << Positions{};
    QTest::newRow("one line") << QByteArray("Hello\r\n") << Pieces{"Hello\r\n"} << Positions{7};
    QTest::newRow("two lines") << QByteArray("a\r\nb\r\n") << Pieces{"a\r\n", "b\r\n"} << Positions{3, 6};
    QTest::newRow("tail without CR LF") << QByteArray("a\r\nb") << Pieces{"a\r\n", "b"} << Positions{3, 4};
    QTest::newRow("no delimiter") << QByteArray("abc") << Pieces{"abc"} << Positions{3};
    QTest::newRow("CR LF alone") << QByteArray("\r\n") << Pieces{"\r\n"} << Positions{2};
    QTest::newRow("empty lines") << QByteArray("\r\n\r\n") << Pieces{"\r\n", "\r\n"} << Positions{2, 4};
    QTest::newRow("lone CR and LF") << QByteArray("a\nb\rc\r\n") << Pieces{"a\nb\rc\r\n"} << Positions{7};
    QTest::newRow("CR CR LF") << QByteArray("a\r\r\nb") << Pieces{"a\r\r\n", "b"} << Positions{4, 5};
    // The zero ends the text and the rest of the datagram is used up with it: "x" comes out, the
    // position goes to 8, the full length, and "z" is never a piece.
    QTest::newRow("zero before delimiter") << ("x" + Z + "y\r\nz\r\n") << Pieces{"x"} << Positions{8};
    QTest::newRow("zero in second line") << ("a\r\nx" + Z + "y\r\n") << Pieces{"a\r\n", "x"} << Positions{3, 8};
    QTest::newRow("zero first") << (Z + "abc") << Pieces{""} << Positions{4};
    // The first piece ends at 3; what is left begins with a zero, so one empty piece takes both
    // zeros and the position goes to 5.
    QTest::newRow("zeros after last line") << ("x\r\n" + Z + Z) << Pieces{"x\r\n", ""} << Positions{3, 5};
    QTest::newRow("zero between CR and LF") << ("a\r" + Z + "\nb") << Pieces{"a\r"} << Positions{5};
    QTest::newRow("zero right after CR LF") << ("a\r\n" + Z) << Pieces{"a\r\n", ""} << Positions{3, 4};
    QTest::newRow("2048 bytes") << Plain2048 << Pieces{Plain2048} << Positions{2048};
    QTest::newRow("CR as last byte") << CrLast << Pieces{CrLast} << Positions{2048};
}

void tst_LineSplitter::cutsAsReadLine()
{
    QFETCH(QByteArray, datagram);
    QFETCH(Pieces, pieces);
    QFETCH(Positions, positions);

    Pieces Cut;
    Positions Ends;
    TLineSplitter Splitter(datagram);
    // Next returning false is the one sign of the end. An empty Text is not, since a zero at the
    // start of what is left gives an empty piece.
    for (QByteArrayView Text; Splitter.Next(Text);) {
        Cut << Text.toByteArray();
        Ends << Splitter.Position();
    }
    QCOMPARE(Cut, pieces);
    QCOMPARE(Ends, positions);

    // The same as the line reader and the model give.
    Pieces Read;
    // The buffer keeps a pointer to this array, so it is declared first and outlives the stream.
    QByteArray Copy = datagram;
    QBuffer Stream(&Copy);
    QVERIFY(Stream.open(QIODevice::ReadOnly));
    while (Stream.pos() < Stream.size()) Read << TPondel::ReadLine(Stream, "\r\n");
    QCOMPARE(Read, pieces);
    Pieces Model;
    for (const ModelPiece &Piece : ModelPieces(datagram)) Model << Piece.Text;
    QCOMPARE(Model, pieces);
}

// Compares addresses, not contents: equal text in a copy would not pass.
void tst_LineSplitter::piecesAreViewsIntoTheDatagram()
{
    // Named, not a temporary, because the views below point into it.
    const QByteArray Datagram = "one\r\ntwo\r\n";
    TLineSplitter Splitter(Datagram);
    QByteArrayView First, Second, None;
    QVERIFY(Splitter.Next(First));
    QVERIFY(Splitter.Next(Second));
    // Both lines end in CR LF, so all 10 bytes are used up and no empty last piece follows.
    QVERIFY(!Splitter.Next(None));
    QCOMPARE(First.data(), Datagram.constData());
    // "one\r\n" takes 5 bytes, so the second view starts at offset 5.
    QCOMPARE(Second.data(), Datagram.constData() + 5);
}

QTEST_APPLESS_MAIN(tst_LineSplitter)
#include "tst_LineSplitter.moc"
