// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogText.h"

#include <QTest>

class tst_LogText : public QObject {
    Q_OBJECT
private slots:
    void linesOfEntry_data();
    void linesOfEntry();
    void symbolsKeepColumns();
};

void tst_LogText::linesOfEntry_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("plain") << "hi" << QStringList{"hi"};
    QTest::newRow("empty entry is an empty line") << "" << QStringList{""};
    QTest::newRow("CR LF at end leaves empty line") << "x\r\n" << QStringList{"x", ""};
    QTest::newRow("CR LF inside breaks") << "a\r\nb" << QStringList{"a", "b"};
    QTest::newRow("lone LF cannot forge an entry") << "hi\nFROM: 10.0.0.9:1\r\n"
                                                   << QStringList{"hi\u240AFROM: 10.0.0.9:1", ""};
    QTest::newRow("lone CR") << "a\rb" << QStringList{"a\u240Db"};
    QTest::newRow("LF CR is no CR LF") << "a\n\rb" << QStringList{"a\u240A\u240Db"};
    QTest::newRow("CR CR LF") << "a\r\r\n" << QStringList{"a\u240D", ""};
    QTest::newRow("vertical tab and form feed") << "a\vb\fc" << QStringList{"a\u240Bb\u240Cc"};
    QTest::newRow("information separators") << "a\x1c\x1d\x1e" << QStringList{"a\u241C\u241D\u241E"};
    QTest::newRow("Unicode line breaks") << QString("a\u0085b\u2028c\u2029d") << QStringList{"a\u2424b\u2424c\u2424d"};
    QTest::newRow("tab kept") << "a\tb" << QStringList{"a\tb"};
    QTest::newRow("right-to-left override") << QString("\u202Eevil") << QStringList{"\u21D0evil"};
    QTest::newRow("bidi marks") << QString("a\u200Eb\u200Fc\u061Cd") << QStringList{"a\u2192b\u2190c\u219Cd"};
    QTest::newRow("embeddings and overrides")
        << QString("\u202A\u202B\u202C\u202D\u202E") << QStringList{"\u21A6\u21A4\u22A3\u21D2\u21D0"};
    QTest::newRow("isolates") << QString("\u2066\u2067\u2068\u2069") << QStringList{"\u21A3\u21A2\u21AD\u22A5"};
}

void tst_LogText::linesOfEntry()
{
    QFETCH(QString, entry);
    QFETCH(QStringList, lines);
    QCOMPARE(LogLinesOf(entry), lines);
}

void tst_LogText::symbolsKeepColumns()
{
    QString Every;
    for (char16_t C = 0; C < 0x2100; ++C) Every += QChar(C);
    const QString Shown = VisibleLineText(Every);
    QCOMPARE(Shown.size(), Every.size());
    for (qsizetype I = 0; I < Every.size(); ++I) QCOMPARE(Shown[I] != Every[I], IsShownAsSymbol(Every[I]));
}

QTEST_APPLESS_MAIN(tst_LogText)
#include "tst_LogText.moc"
