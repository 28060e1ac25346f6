// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "NarrowText.h"

#include <QTest>

// Feeds known byte strings and texts through TNarrowText and compares the results exactly, in both
// directions. Each data slot fills a table, and the slot of the same name runs once per row,
// fetching its columns by name and building a converter for that row's charset. The last test sets
// LC_ALL for the whole process.
class tst_NarrowText : public QObject {
    Q_OBJECT
private slots:
    void decodes_data();
    void decodes();
    void encodes_data();
    void encodes();
    void readsLocaleCharset();
};

void tst_NarrowText::decodes_data()
{
    QTest::addColumn<QByteArray>("charset");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("UTF-8") << QByteArray("UTF-8") << QByteArray("Gr\xc3\xbc\xc3\x9f") << QString("Grüß");
    // The literal is split because a hex escape takes every hex digit that follows, and "b" is
    // one.
    QTest::newRow("UTF-8 invalid byte") << QByteArray("UTF-8")
                                        << QByteArray("a\xff"
                                                      "b")
                                        << QString("a\uFFFDb");
    // E4 B8 begins a three-byte character. Each of the two stranded bytes becomes its own U+FFFD.
    QTest::newRow("UTF-8 cut short at end")
        << QByteArray("UTF-8") << QByteArray("a\xe4\xb8") << QString("a\uFFFD\uFFFD");
    QTest::newRow("UTF-8 cut short inside")
        << QByteArray("UTF-8") << QByteArray("\xe4\xb8z") << QString("\uFFFD\uFFFDz");
    QTest::newRow("Latin-1 every high byte") << QByteArray("ISO-8859-1") << QByteArray("\xe9\xff") << QString("éÿ");
    QTest::newRow("GB18030") << QByteArray("GB18030") << QByteArray("\xd6\xd0\xce\xc4!") << QString("中文!");
    // A space cannot follow D6 in a pair, so D6 alone is replaced and the space is kept.
    QTest::newRow("GB18030 bad pair") << QByteArray("GB18030") << QByteArray("\xd6 \xd6\xd0") << QString("\uFFFD 中");
    QTest::newRow("ASCII only") << QByteArray("ANSI_X3.4-1968") << QByteArray("ok\x80") << QString("ok\uFFFD");
    // 0x5C and 0x7E are the yen sign and the overline, whether or not the line holds other bytes.
    QTest::newRow("SHIFT_JIS, ASCII bytes only") << QByteArray("SHIFT_JIS") << QByteArray("C:\\x~") << QString("C:¥x‾");
    QTest::newRow("SHIFT_JIS with a kanji")
        << QByteArray("SHIFT_JIS") << QByteArray("C:\\x~\x93\xfa") << QString("C:¥x‾日");
    // A set whose shift sequences are ASCII bytes (ISO-2022-JP is another; its converter's
    // libraries trip Valgrind inside the dynamic loader).
    QTest::newRow("UTF-7 shift sequences") << QByteArray("UTF-7") << QByteArray("a+MFMwkw-b") << QString("aこんb");
    QTest::newRow("CP932 keeps the backslash") << QByteArray("CP932") << QByteArray("C:\\x") << QString("C:\\x");
    QString Long;
    QByteArray LongBytes;
    // 9000 bytes become 6000 characters. With a period of three bytes, a chunk that ends at an
    // offset of 3k+1 cuts an "é" in two, which must still decode whole.
    for (int I = 0; I < 3000; ++I) {
        Long += QString("é\uFFFD");
        LongBytes += "\xc3\xa9\xff";
    }
    QTest::newRow("longer than a conversion chunk") << QByteArray("UTF-8") << LongBytes << Long;
}

void tst_NarrowText::decodes()
{
    QFETCH(QByteArray, charset);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(TNarrowText(charset).Decode(bytes), text);
}

void tst_NarrowText::encodes_data()
{
    QTest::addColumn<QByteArray>("charset");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("UTF-8") << QByteArray("UTF-8") << QString("中") << QByteArray("\xe4\xb8\xad");
    QTest::newRow("Latin-1") << QByteArray("ISO-8859-1") << QString("Grüße")
                             << QByteArray("Gr\xfc\xdf"
                                           "e");
    // The emoji is two UTF-16 units in the QString but gives one question mark, so replacement
    // goes by character, not by unit.
    QTest::newRow("Latin-1 cannot hold") << QByteArray("ISO-8859-1") << QString("a中b😀c") << QByteArray("a?b?c");
    QTest::newRow("GB18030") << QByteArray("GB18030") << QString("中文") << QByteArray("\xd6\xd0\xce\xc4");
}

void tst_NarrowText::encodes()
{
    QFETCH(QByteArray, charset);
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(TNarrowText(charset).Encode(text), bytes);
}

void tst_NarrowText::readsLocaleCharset()
{
    qputenv("LC_ALL", "C");
    QCOMPARE(TNarrowText::LocaleCharset(), QByteArray("ANSI_X3.4-1968"));
    // The second answer must differ within the same process, so a charset remembered from the
    // first call would fail here.
    qputenv("LC_ALL", "C.UTF-8");
    QCOMPARE(TNarrowText::LocaleCharset(), QByteArray("UTF-8"));
}

QTEST_APPLESS_MAIN(tst_NarrowText)
#include "tst_NarrowText.moc"
