// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogText.h"

#include <QSet>
#include <QTest>

// Checks how raw log text becomes text fit to show: LogLinesOf splits an entry at CR LF pairs, and
// VisibleLineText puts one visible symbol in place of each control, line-breaking or
// direction-changing character. Two table-driven tests compare chosen inputs with exact results,
// while the last two sweep ranges of code units for properties that must hold throughout. The
// sweeps also hold IsShownAsSymbol to what VisibleLineText really replaces. The tests share no
// state, so their order does not matter.
class tst_LogText : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs a slot with its table by the _data suffix, so the two names must change
    // together.
    void linesOfEntry_data();
    void linesOfEntry();
    void controlsShownAsSymbols_data();
    void controlsShownAsSymbols();
    void noControlLeftInShownText();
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
    // Only the pair at the end breaks the line. The LF inside becomes U+240A, so the text after it
    // stays on the line of the entry that carried it.
    QTest::newRow("lone LF cannot forge an entry") << "hi\nFROM: 10.0.0.9:1\r\n"
                                                   << QStringList{"hi\u240AFROM: 10.0.0.9:1", ""};
    QTest::newRow("lone CR") << "a\rb" << QStringList{"a\u240Db"};
    QTest::newRow("LF CR is no CR LF") << "a\n\rb" << QStringList{"a\u240A\u240Db"};
    // The first CR has no LF right after it and turns into a symbol; the second one pairs with the
    // LF and breaks the line.
    QTest::newRow("CR CR LF") << "a\r\r\n" << QStringList{"a\u240D", ""};
    QTest::newRow("vertical tab and form feed") << "a\vb\fc" << QStringList{"a\u240Bb\u240Cc"};
    QTest::newRow("information separators") << "a\x1c\x1d\x1e" << QStringList{"a\u241C\u241D\u241E"};
    QTest::newRow("Unicode line breaks") << QString("a\u0085b\u2028c\u2029d") << QStringList{"a\u2424b\u2424c\u2424d"};
    QTest::newRow("tab kept") << "a\tb" << QStringList{"a\tb"};
    QTest::newRow("right-to-left override") << QString("\u202Eevil") << QStringList{"\u21D0evil"};
    QTest::newRow("bidi marks") << QString("a\u200Eb\u200Fc\u061Cd") << QStringList{"a\u2192b\u2190c\u219Cd"};
    // Five controls in a row give five different symbols, so a reader can tell which one was
    // received.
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

void tst_LogText::controlsShownAsSymbols_data()
{
    QTest::addColumn<int>("received");
    QTest::addColumn<int>("shown");
    QTest::newRow("NUL") << 0x00 << 0x2400;
    QTest::newRow("BEL") << 0x07 << 0x2407;
    QTest::newRow("BS") << 0x08 << 0x2408;
    QTest::newRow("TAB kept") << 0x09 << 0x09;
    QTest::newRow("LF as before") << 0x0A << 0x240A;
    QTest::newRow("CR as before") << 0x0D << 0x240D;
    QTest::newRow("SO") << 0x0E << 0x240E;
    QTest::newRow("ESC") << 0x1B << 0x241B;
    QTest::newRow("FS as before") << 0x1C << 0x241C;
    QTest::newRow("US") << 0x1F << 0x241F;
    QTest::newRow("space kept") << 0x20 << 0x20;
    QTest::newRow("tilde kept") << 0x7E << 0x7E;
    QTest::newRow("DEL") << 0x7F << 0x2421;
    // C1 controls share U+2426, except NEL, which is shown as the line break symbol U+2424.
    QTest::newRow("PAD, first C1") << 0x80 << 0x2426;
    QTest::newRow("NEL as before") << 0x85 << 0x2424;
    QTest::newRow("CSI") << 0x9B << 0x2426;
    QTest::newRow("APC, last C1") << 0x9F << 0x2426;
    QTest::newRow("no-break space kept") << 0xA0 << 0xA0;
    QTest::newRow("RLO as before") << 0x202E << 0x21D0;
    QTest::newRow("symbol for ESC kept") << 0x241B << 0x241B;
}

void tst_LogText::controlsShownAsSymbols()
{
    QFETCH(int, received);
    QFETCH(int, shown);
    const QString Line = QString(u'a') + QChar(char16_t(received)) + u'b';
    QCOMPARE(VisibleLineText(Line), QString(u'a') + QChar(char16_t(shown)) + u'b');
    // A single control between two letters can't form a CR LF pair, so the entry must stay one
    // line, and both functions must agree on its text.
    QCOMPARE(LogLinesOf(Line), QStringList{VisibleLineText(Line)});
}

void tst_LogText::noControlLeftInShownText()
{
    // Not one control character but TAB survives, and no two C0 controls or DEL look alike.
    QString Every;
    // The counter is an int because a char16_t would wrap from 0xFFFF to 0 and the loop would
    // never end.
    for (int C = 0; C <= 0xFFFF; ++C) Every += QChar(char16_t(C));
    const QString Shown = VisibleLineText(Every);
    for (const QChar C : Shown) {
        if (C == u'\t') continue;
        QVERIFY2(C.category() != QChar::Other_Control, qPrintable(QString::number(C.unicode(), 16)));
        QVERIFY2(C.category() != QChar::Separator_Line && C.category() != QChar::Separator_Paragraph,
            qPrintable(QString::number(C.unicode(), 16)));
    }
    QSet<QChar> Pictures;
    // Shown[C] is the symbol for C only because each code unit keeps its index. The range stops at
    // DEL, as the C1 controls above it share a symbol.
    for (char16_t C = 0; C <= 0x7F; ++C)
        if (IsShownAsSymbol(QChar(C))) Pictures.insert(Shown[C]);
    // 32 C0 controls without TAB make 31, and DEL makes 32. Two controls with the same symbol
    // would collapse in the set and lower the count.
    QCOMPARE(Pictures.size(), 0x20);
}

void tst_LogText::symbolsKeepColumns()
{
    QString Every;
    for (char16_t C = 0; C < 0x2100; ++C) Every += QChar(C);
    const QString Shown = VisibleLineText(Every);
    // Equal lengths come first, since the loop below uses one index for both strings.
    QCOMPARE(Shown.size(), Every.size());
    // Checks both directions: what IsShownAsSymbol names is changed, and what it doesn't name is
    // left alone.
    for (qsizetype I = 0; I < Every.size(); ++I) QCOMPARE(Shown[I] != Every[I], IsShownAsSymbol(Every[I]));
}

QTEST_APPLESS_MAIN(tst_LogText)
#include "tst_LogText.moc"
