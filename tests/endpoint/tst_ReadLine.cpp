// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "UPondel.h"

#include <QBuffer>
#include <QTest>

using Pieces = QList<QByteArray>;
using Positions = QList<qint64>;

// Pins down what ReadLine returns and where it leaves the stream. Here the stream position is all
// that carries over from one call to the next, so a wrong position would spoil every later piece.
class tst_ReadLine : public QObject {
    Q_OBJECT
private slots:
    void splitsStream_data();
    void splitsStream();
    void emptyAtEndLeavesPosition();
};

// Each position is the stream offset after the piece beside it. It can lie beyond the end of the
// returned text, because bytes dropped after a zero are still consumed.
void tst_ReadLine::splitsStream_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<Pieces>("pieces");
    QTest::addColumn<Positions>("positions");

    const QByteArray Z(1, '\0');
    const QByteArray Plain2048(2048, 'p');
    // CR is the 2048th byte of the first chunk, LF the first of the next: not a delimiter.
    const QByteArray Straddling = QByteArray(2047, 's') + "\r\nmore\r\ntail";
    // 3002 bytes, more than one chunk of 2048: the piece must still come back whole, with its CR
    // LF.
    const QByteArray LongLine = QByteArray(3000, 'L') + "\r\n";

    QTest::newRow("one line") << QByteArray("Hello\r\n") << Pieces{"Hello\r\n"} << Positions{7};
    QTest::newRow("two lines") << QByteArray("a\r\nb\r\n") << Pieces{"a\r\n", "b\r\n"} << Positions{3, 6};
    QTest::newRow("unterminated tail") << QByteArray("a\r\nb") << Pieces{"a\r\n", "b"} << Positions{3, 4};
    QTest::newRow("no delimiter") << QByteArray("abc") << Pieces{"abc"} << Positions{3};
    QTest::newRow("CR LF alone") << QByteArray("\r\n") << Pieces{"\r\n"} << Positions{2};
    // The CR LF after the zero is not seen as a delimiter: the read returns "x" and consumes all 8
    // bytes, "z" included.
    QTest::newRow("zero hides delimiter") << QByteArray("x" + Z + "y\r\nz\r\n") << Pieces{"x"} << Positions{8};
    QTest::newRow("zero in second line") << QByteArray("a\r\nx" + Z + "y\r\n") << Pieces{"a\r\n", "x"}
                                         << Positions{3, 8};
    QTest::newRow("zero first") << QByteArray(Z + "abc") << Pieces{""} << Positions{4};
    QTest::newRow("lone LF is no delimiter") << QByteArray("a\nb\r\n") << Pieces{"a\nb\r\n"} << Positions{5};
    QTest::newRow("lone CR is no delimiter") << QByteArray("a\rb") << Pieces{"a\rb"} << Positions{3};
    QTest::newRow("zeros after last line") << QByteArray("a\r\n" + Z + Z) << Pieces{"a\r\n", ""} << Positions{3, 5};
    QTest::newRow("2048 plain bytes") << Plain2048 << Pieces{Plain2048} << Positions{2048};
    // The split CR LF is passed over, so the first piece runs on to the CR LF after "more". That
    // adds 2 + 4 + 2 = 8 bytes to the 2047 and ends at 2055; "tail" then ends at 2059, the stream
    // size.
    QTest::newRow("delimiter across chunks") << Straddling << Pieces{QByteArray(2047, 's') + "\r\nmore\r\n", "tail"}
                                             << Positions{2047 + 8, Straddling.size()};
    QTest::newRow("line longer than a chunk") << LongLine << Pieces{LongLine} << Positions{LongLine.size()};
}

void tst_ReadLine::splitsStream()
{
    QFETCH(QByteArray, stream);
    QFETCH(Pieces, pieces);
    QFETCH(Positions, positions);

    QBuffer Buffer(&stream);
    QVERIFY(Buffer.open(QIODevice::ReadOnly));
    Pieces Read;
    Positions After;
    // The limit on the count ends the loop if ReadLine stops moving the position. With 2 pieces
    // expected it gives up after a third, and the comparison below fails instead of the test
    // hanging.
    while (Buffer.pos() < Buffer.size() && Read.size() <= pieces.size()) {
        Read << TPondel::ReadLine(Buffer, "\r\n");
        After << Buffer.pos();
    }
    QCOMPARE(Read, pieces);
    QCOMPARE(After, positions);
}

// At the end of the stream a read gives an empty array and moves nothing. An empty result alone
// does not mean the end, as a zero byte at the start of a read gives one too; that is why the loop
// above compares position and size.
void tst_ReadLine::emptyAtEndLeavesPosition()
{
    QByteArray Data("abc");
    QBuffer Buffer(&Data);
    QVERIFY(Buffer.open(QIODevice::ReadOnly));
    // Offset 3 is just past the last byte of "abc", which is still a valid place to seek to.
    QVERIFY(Buffer.seek(3));
    QCOMPARE(TPondel::ReadLine(Buffer, "\r\n"), QByteArray());
    QCOMPARE(Buffer.pos(), 3);
}

QTEST_APPLESS_MAIN(tst_ReadLine)
#include "tst_ReadLine.moc"
