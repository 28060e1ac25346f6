/*
 * Exercises the log's store directly, without a window or event loop. Lines are appended as lists
 * of parts with an encoding and a kind, then read back by index, counting from 0. Small cases pin
 * down joining and send marks, while large ones check that order, content and attributes survive
 * many lines and very long ones. Each test builds its own store, so nothing carries over between
 * them.
 */
#include "LogStore.h"

#include <QTest>

// What the log's store gives back of what it was given: lines, their kinds and encodings, in
// order, whatever their length; marks on sent headers; and an empty store after Clear.
class tst_LogStore : public QObject {
    Q_OBJECT
private slots:
    void lineIsItsPartsJoined_data();
    void lineIsItsPartsJoined();
    void kindAndEncodingKept_data();
    void kindAndEncodingKept();
    void manyLinesInOrder();
    void longLinesWhole();
    void clearEmpties();
    void sendMarks();
};

void tst_LogStore::lineIsItsPartsJoined_data()
{
    QTest::addColumn<QByteArrayList>("parts");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("one part") << QByteArrayList{"hi"} << QByteArray("hi");
    QTest::newRow("header of a received entry") << QByteArrayList{"FROM: ", "10.0.0.5", ":", "5000"}
                                                << QByteArray("FROM: 10.0.0.5:5000");
    QTest::newRow("empty line") << QByteArrayList{""} << QByteArray();
    // An append with no parts still adds a line, an empty one; the count of 3 in the test depends
    // on it.
    QTest::newRow("no parts at all") << QByteArrayList{} << QByteArray();
    QTest::newRow("empty parts between") << QByteArrayList{"a", "", "b", ""} << QByteArray("ab");
    // The explicit length is needed because the data starts with a zero byte, at which a plain C
    // string would end.
    QTest::newRow("any byte value") << QByteArrayList{QByteArray("\x00\xff\r\n\x01", 5)}
                                    << QByteArray("\x00\xff\r\n\x01", 5);
}

void tst_LogStore::lineIsItsPartsJoined()
{
    QFETCH(QByteArrayList, parts);
    QFETCH(QByteArray, line);
    TLogStore Store;
    // Neighbours on both sides show that the line under test neither runs into the next one nor
    // shifts it.
    Store.Append({"before"}, TLogEncoding::Utf8, TLogKind::Text);
    // A braced list has its length fixed in the source, so each number of parts used by the rows
    // needs its own call. A row with another number of parts needs a new case here.
    switch (parts.size()) {
    case 0: Store.Append({}, TLogEncoding::Narrow, TLogKind::Text); break;
    case 1: Store.Append({parts[0]}, TLogEncoding::Narrow, TLogKind::Text); break;
    case 4: Store.Append({parts[0], parts[1], parts[2], parts[3]}, TLogEncoding::Narrow, TLogKind::Text); break;
    default: QFAIL("no row has this many parts");
    }
    Store.Append({"after"}, TLogEncoding::Utf8, TLogKind::Text);
    QCOMPARE(Store.Count(), 3);
    QCOMPARE(Store.Line(0).Bytes, QByteArray("before"));
    QCOMPARE(Store.Line(1).Bytes, line);
    QCOMPARE(Store.Line(2).Bytes, QByteArray("after"));
}

void tst_LogStore::kindAndEncodingKept_data()
{
    QTest::addColumn<TLogEncoding>("how");
    QTest::addColumn<TLogKind>("kind");
    for (TLogEncoding How : {TLogEncoding::Utf8, TLogEncoding::Narrow})
        for (TLogKind Kind : {TLogKind::Header, TLogKind::Text, TLogKind::Notice})
            QTest::addRow("%d/%d", int(How), int(Kind)) << How << Kind;
}

void tst_LogStore::kindAndEncodingKept()
{
    QFETCH(TLogEncoding, how);
    QFETCH(TLogKind, kind);
    TLogStore Store;
    Store.Append({"x"}, how, kind);
    // A second line with fixed attributes follows, so that the first line's must be kept per line
    // and not taken from the latest append.
    Store.Append({"y"}, TLogEncoding::Utf8, TLogKind::Text);
    const TLogLine First = Store.Line(0);
    QCOMPARE(First.Encoding, how);
    QCOMPARE(First.Kind, kind);
    QCOMPARE(Store.Line(1).Kind, TLogKind::Text);
}

void tst_LogStore::manyLinesInOrder()
{
    TLogStore Store;
    constexpr int Lines = 300000;
    // Encoding repeats every 2 lines and kind every 3, so a given pair returns every 6 lines.
    for (int I = 0; I < Lines; ++I)
        Store.Append({"line ", QByteArray::number(I)}, I % 2 ? TLogEncoding::Narrow : TLogEncoding::Utf8,
                     static_cast<TLogKind>(I % 3));
    QCOMPARE(Store.Count(), Lines);
    QCOMPARE(Store.Dropped(), 0);
    for (int I = 0; I < Lines; I += 997) {
        const TLogLine Line = Store.Line(I);
        QCOMPARE(Line.Bytes, "line " + QByteArray::number(I));
        QCOMPARE(Line.Encoding, I % 2 ? TLogEncoding::Narrow : TLogEncoding::Utf8);
        QCOMPARE(Line.Kind, static_cast<TLogKind>(I % 3));
    }
    QCOMPARE(Store.Line(Lines - 1).Bytes, "line " + QByteArray::number(Lines - 1));
}

void tst_LogStore::longLinesWhole()
{
    TLogStore Store;
    // 3145735 bytes; the odd 7 keeps the length off a round size. The two-part line below is twice
    // that, 6291470 bytes.
    const QByteArray Long(3 * 1024 * 1024 + 7, 'L');
    Store.Append({"short"}, TLogEncoding::Utf8, TLogKind::Text);
    Store.Append({Long}, TLogEncoding::Narrow, TLogKind::Text);
    // An empty line between two long ones must keep its own place and not take bytes from either.
    Store.Append({""}, TLogEncoding::Narrow, TLogKind::Text);
    Store.Append({Long, Long}, TLogEncoding::Narrow, TLogKind::Text);
    Store.Append({"tail"}, TLogEncoding::Utf8, TLogKind::Text);
    QCOMPARE(Store.Count(), 5);
    QCOMPARE(Store.Line(0).Bytes, QByteArray("short"));
    QCOMPARE(Store.Line(1).Bytes, Long);
    QCOMPARE(Store.Line(2).Bytes, QByteArray());
    QCOMPARE(Store.Line(3).Bytes, Long + Long);
    QCOMPARE(Store.Line(4).Bytes, QByteArray("tail"));
}

void tst_LogStore::clearEmpties()
{
    TLogStore Store;
    for (int I = 0; I < 100000; ++I) Store.Append({"before clear"}, TLogEncoding::Utf8, TLogKind::Text);
    Store.SetSendMark(5, TSendMark{TSendState::Sent, {}});
    Store.Clear();
    QCOMPARE(Store.Count(), 0);
    QCOMPARE(Store.Dropped(), 0);
    // Asking for the mark of a line that is not there gives None.
    QCOMPARE(Store.SendMarkOf(5).State, TSendState::None);
    // Numbering starts again at 0 after Clear, and the new line's kind differs from the old ones',
    // so stale attributes would show.
    Store.Append({"after clear"}, TLogEncoding::Narrow, TLogKind::Header);
    QCOMPARE(Store.Count(), 1);
    QCOMPARE(Store.Line(0).Bytes, QByteArray("after clear"));
    QCOMPARE(Store.Line(0).Kind, TLogKind::Header);
}

void tst_LogStore::sendMarks()
{
    TLogStore Store;
    Store.Append({"TO: 127.0.0.1:19800"}, TLogEncoding::Utf8, TLogKind::Header);
    Store.Append({"hi"}, TLogEncoding::Utf8, TLogKind::Text);
    QCOMPARE(Store.SendMarkOf(0).State, TSendState::None);
    Store.SetSendMark(0, TSendMark{TSendState::Pending, {}});
    QCOMPARE(Store.SendMarkOf(0).State, TSendState::Pending);
    // A later mark replaces the earlier one, and a failure carries its reason with it.
    Store.SetSendMark(0, TSendMark{TSendState::Failed, QStringLiteral("NOT ALL")});
    QCOMPARE(Store.SendMarkOf(0).State, TSendState::Failed);
    QCOMPARE(Store.SendMarkOf(0).Why, QStringLiteral("NOT ALL"));
    QCOMPARE(Store.SendMarkOf(1).State, TSendState::None);
    // A mark for a line that does not exist is not kept for a line that comes later.
    Store.SetSendMark(2, TSendMark{TSendState::Sent, {}});
    Store.SetSendMark(-1, TSendMark{TSendState::Sent, {}});
    Store.Append({"later"}, TLogEncoding::Utf8, TLogKind::Header);
    QCOMPARE(Store.SendMarkOf(2).State, TSendState::None);
}

QTEST_APPLESS_MAIN(tst_LogStore)
#include "tst_LogStore.moc"
