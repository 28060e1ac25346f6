// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogHexDump.h"
#include "LogMemo.h"
#include "ShownLog.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

// Checks hex dumps at three levels: HexDump on plain bytes, SelectionHexDump on a range of a log
// model, and the context menu that puts the dump on the clipboard. The first two need no window,
// so only the last test shows a view. Declaring the metatype lets log positions stand as columns
// in the data tables. The expected dumps are written out in full, so a change in spacing fails as
// surely as a wrong byte.
Q_DECLARE_METATYPE(TLogPosition)

namespace {

// The dump of Range, or a text that no dump can be when it is refused.
QString Dumped(
    const TLogModel &Log, const TLogRange &Range, qint64 Limit, const std::optional<TLogLineSet> &Shown = std::nullopt)
{
    return SelectionHexDump(Log, Range, Limit, Shown).value_or(QStringLiteral("(refused)"));
}

} // namespace

class tst_LogHexDump : public QObject {
    Q_OBJECT
private slots:
    void dumpsRows_data();
    void dumpsRows();
    void offsetsCountOnInHex();
    void selectionTakesEntriesAsKept_data();
    void selectionTakesEntriesAsKept();
    void filterLeavesOutHiddenEntries();
    void tooLargeIsRefused();
    void menuCopiesReceivedBytes();
};

void tst_LogHexDump::dumpsRows_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("dump");
    // No bytes give no row at all, not even an offset.
    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("one byte") << QByteArray("A")
                              << QString("00000000  41                                                A\n");
    // A full row puts its text at column 60: 8 for the offset, 2 spaces, 23 for eight bytes, 2
    // spaces, 23 more, 2 spaces. Shorter rows are padded to the same column.
    QTest::newRow("16 bytes") << QByteArray("0123456789abcdef")
                              << QString(
                                     "00000000  30 31 32 33 34 35 36 37  38 39 61 62 63 64 65 66  0123456789abcdef\n");
    QTest::newRow("17 bytes") << QByteArray("0123456789abcdefg")
                              << QString(
                                     "00000000  30 31 32 33 34 35 36 37  38 39 61 62 63 64 65 66  0123456789abcdef\n"
                                     "00000010  67                                                g\n");
    QByteArray Controls;
    // Built byte by byte, since a QByteArray made from a literal without a length would end at the
    // zero byte.
    for (char C = 0; C < 0x20; ++C) Controls += C;
    QTest::newRow("0x00 to 0x1F")
        << Controls
        << QString("00000000  00 01 02 03 04 05 06 07  08 09 0a 0b 0c 0d 0e 0f  ................\n"
                   "00000010  10 11 12 13 14 15 16 17  18 19 1a 1b 1c 1d 1e 1f  ................\n");
    // The tilde (7E) and the space (20) show as themselves. 7F and everything above it show as
    // dots.
    QTest::newRow("edges of printable ASCII") << QByteArray(
        "~\x7f\x80\xff ") << QString("00000000  7e 7f 80 ff 20                                    ~... \n");
    // Each byte is judged alone, with no decoding: 28 still shows as "(" after the broken lead
    // byte C3.
    QTest::newRow("invalid UTF-8") << QByteArray("\xc3\x28\xe2\x82\xf0\x9f\x98")
                                   << QString("00000000  c3 28 e2 82 f0 9f 98                              .(.....\n");
    QTest::newRow("CR LF") << QByteArray("x\r\ny")
                           << QString("00000000  78 0d 0a 79                                       x..y\n");
}

void tst_LogHexDump::dumpsRows()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, dump);
    QCOMPARE(HexDump(bytes), dump);
}

void tst_LogHexDump::offsetsCountOnInHex()
{
    // 0xB1 bytes: rows at 0x00, 0x10, ... 0xB0, offsets in lower case.
    const QString Dump = HexDump(QByteArray(0xB1, '\xab'));
    const QStringList Rows = Dump.split(u'\n', Qt::SkipEmptyParts);
    // 0xB1 is 177, or 11 full rows and one byte, so 12 rows.
    QCOMPARE(Rows.size(), 12);
    QCOMPARE(Rows[10], QString("000000a0  ab ab ab ab ab ab ab ab  ab ab ab ab ab ab ab ab  ................"));
    QCOMPARE(Rows[11], QString("000000b0  ab                                                ."));
}

void tst_LogHexDump::selectionTakesEntriesAsKept_data()
{
    QTest::addColumn<TLogPosition>("from");
    QTest::addColumn<TLogPosition>("to");
    QTest::addColumn<QString>("dump");
    // Line 0, 1: "TO: 127.0.0.1:19800" and the message sent as 0xff 0x00 "é" in UTF-8;
    // line 2, 3, 4: "FROM: 10.0.0.1:4000", "é€x" and "y" (the datagram "é€x\r\ny");
    // line 5: a notice; line 6, 7: "FROM: 10.0.0.2:4001" and "\xff" (invalid UTF-8).
    const QString Sent = "TO: 127.0.0.1:19800\n"
                         "00000000  ff 00 c3 a9                                       ....\n";
    // Nine bytes: two for "é", three for "€", one for "x", then CR LF and "y". The line break
    // shows in the dump though it is in neither line's text.
    const QString Received = "FROM: 10.0.0.1:4000\n"
                             "00000000  c3 a9 e2 82 ac 78 0d 0a  79                       .....x..y\n";
    // A notice has no bytes from the network and appears as its text, without offsets.
    const QString Notice = "all is well\n";
    const QString Invalid = "FROM: 10.0.0.2:4001\n"
                            "00000000  ff                                                .\n";
    QTest::newRow("everything") << TLogPosition{0, 0} << TLogPosition{8, 0} << Sent + Received + Notice + Invalid;
    // Any part of a header gives the whole header, and no rows when none of the text is selected.
    QTest::newRow("header alone") << TLogPosition{2, 0} << TLogPosition{2, 5} << QString("FROM: 10.0.0.1:4000\n");
    // Columns of the decoded text, one per character, become the bytes of those characters.
    QTest::newRow("one character inside, with its header")
        << TLogPosition{3, 1} << TLogPosition{3, 2}
        << QString("FROM: 10.0.0.1:4000\n00000000  e2 82 ac                                          ...\n");
    QTest::newRow("from inside a line to inside the next")
        << TLogPosition{3, 2} << TLogPosition{4, 1}
        << QString("FROM: 10.0.0.1:4000\n00000000  78 0d 0a 79                                       x..y\n");
    // The CR LF belongs to the step into the next line, so it is left out too, and six bytes
    // remain.
    QTest::newRow("to the start of a line leaves it out")
        << TLogPosition{3, 0} << TLogPosition{4, 0}
        << QString("FROM: 10.0.0.1:4000\n00000000  c3 a9 e2 82 ac 78                                 .....x\n");
    // The header is added although the selection starts below it. The next entry's header is not,
    // as the range stops at its first column.
    QTest::newRow("a sent entry's bytes as sent") << TLogPosition{1, 0} << TLogPosition{2, 0} << Sent;
    // A notice is taken whole even from column 3 on.
    QTest::newRow("notice, then the next entry") << TLogPosition{5, 3} << TLogPosition{7, 1} << Notice + Invalid;
}

void tst_LogHexDump::selectionTakesEntriesAsKept()
{
    QFETCH(TLogPosition, from);
    QFETCH(TLogPosition, to);
    QFETCH(QString, dump);
    TLogModel Log("UTF-8");
    // The length is given because the second byte is zero, where a plain literal would end.
    Log.AddSentEntry("127.0.0.1", "19800", QByteArrayView("\xff\x00\xc3\xa9", 4), TLogEncoding::Narrow);
    Log.AddReceivedEntry("10.0.0.1", "4000", "\xc3\xa9\xe2\x82\xacx\r\ny");
    Log.AddNotice("all is well");
    Log.AddReceivedEntry("10.0.0.2", "4001", "\xff");
    // 2 + 3 + 1 + 2 lines. The positions in the table depend on this layout, so it is checked
    // first.
    QCOMPARE(Log.Count(), 8);
    QCOMPARE(Log.ReceivedText(3), QString("\u00e9\u20acx"));
    QCOMPARE(Dumped(Log, TLogRange{from, to}, TLogMemo::LargestCopy), dump);
}

void tst_LogHexDump::filterLeavesOutHiddenEntries()
{
    TLogModel Log("UTF-8");
    Log.AddReceivedEntry("10.0.0.1", "4000", "one");
    Log.AddReceivedEntry("10.0.0.2", "4000", "hidden");
    Log.AddReceivedEntry("10.0.0.1", "4000", "two");
    TLogLineSet Shown;
    Shown.Add(0, 2);
    Shown.Add(4, 6);
    const QString Dump = "FROM: 10.0.0.1:4000\n"
                         "00000000  6f 6e 65                                          one\n"
                         "FROM: 10.0.0.1:4000\n"
                         "00000000  74 77 6f                                          two\n";
    QCOMPARE(Dumped(Log, Log.Everything(), TLogMemo::LargestCopy, Shown), Dump);
    // A selection that starts on a hidden line starts at the next shown one.
    QCOMPARE(Dumped(Log, TLogRange{{3, 1}, {5, 2}}, TLogMemo::LargestCopy, Shown),
        QString("FROM: 10.0.0.1:4000\n00000000  74 77                                             tw\n"));
}

void tst_LogHexDump::tooLargeIsRefused()
{
    TLogModel Log("UTF-8");
    Log.AddReceivedEntry("10.0.0.1", "4000", QByteArray(64, 'x'));
    const QString Whole = Dumped(Log, Log.Everything(), TLogMemo::LargestCopy);
    // One header and four rows of 16 bytes.
    QCOMPARE(Whole.count(u'\n'), 5);
    // The limit counts the characters of the finished dump and may be reached exactly. One less,
    // and there is no dump at all, not a shortened one.
    QCOMPARE(Dumped(Log, Log.Everything(), Whole.size()), Whole);
    QVERIFY(!SelectionHexDump(Log, Log.Everything(), Whole.size() - 1));
}

void tst_LogHexDump::menuCopiesReceivedBytes()
{
    TShownLog Log;
    Log.View.show();
    QVERIFY(QTest::qWaitForWindowExposed(&Log.View));
    // Two bytes that do not decode, then "é": three characters, four bytes.
    Log.Model.AddReceivedEntry("127.0.0.1", "5000", "\xff\xfe\xc3\xa9!");
    Log.Model.AddNotice("after");
    QCOMPARE(Log.Model.ReceivedText(1), QString("\ufffd\ufffd\u00e9!"));
    Log.View.viewport()->repaint();
    auto Choose = [&Log](Qt::Key Key) {
        // The timer must be set before the event is sent, since sending it returns only when the
        // menu has closed.
        QTimer::singleShot(50, [Key] {
            QPointer<QWidget> Menu = QApplication::activePopupWidget();
            if (!Menu) return;
            QTest::keyClick(Menu, Key);
            // A disabled item leaves the menu open: this one is closed then.
            if (Menu && Menu->isVisible()) QTest::keyClick(Menu, Qt::Key_Escape);
        });
        QContextMenuEvent Menu(QContextMenuEvent::Mouse, QPoint(5, 5), Log.View.viewport()->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(Log.View.viewport(), &Menu);
    };
    QClipboard *Clipboard = QGuiApplication::clipboard();

    // Nothing selected: the item is disabled, and the clipboard keeps what it had.
    Clipboard->setText("before");
    Choose(Qt::Key_X);
    QCOMPARE(Clipboard->text(), QString("before"));

    // Columns 1 to 3 hold the second replacement character and "é". The dump gives FE, the byte
    // that arrived, and not the UTF-8 form of U+FFFD.
    Log.Window.Select(TLogPosition{1, 1}, TLogPosition{1, 3});
    Choose(Qt::Key_X);
    QCOMPARE(Clipboard->text(),
        QString("FROM: 127.0.0.1:5000\n00000000  fe c3 a9                                          ...\n"));

    Log.Window.SelectAll();
    Choose(Qt::Key_X);
    QCOMPARE(Clipboard->text(),
        QString("FROM: 127.0.0.1:5000\n"
                "00000000  ff fe c3 a9 21                                    ....!\n"
                "after\n"));
}

QTEST_MAIN(tst_LogHexDump)
#include "tst_LogHexDump.moc"
