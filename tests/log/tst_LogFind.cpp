// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogBlock.h"
#include "LogMatcher.h"

#include <QTest>

Q_DECLARE_METATYPE(TLogEncoding)

namespace {

QString U(const char16_t *Text)
{
    return QString::fromUtf16(Text);
}

// Matches as "column+length" words, for short rows and readable failures.
QString Written(const std::vector<TLogMatch> &Matches)
{
    QStringList Words;
    for (const TLogMatch &M : Matches) Words << QStringLiteral("%1+%2").arg(M.Column).arg(M.Length);
    return Words.join(u' ');
}

TLogFindPattern Plain(const QString &Text, bool MatchCase = false)
{
    return TLogFindPattern{Text, MatchCase, false};
}

TLogFindPattern Regex(const QString &Text, bool MatchCase = false)
{
    return TLogFindPattern{Text, MatchCase, true};
}

} // namespace

Q_DECLARE_METATYPE(TLogFindPattern)

// Finding text in the log: which characters of a shown line match a pattern, and the search
// over the whole log that finds the next or previous match and counts them all.
class tst_LogFind : public QObject {
    Q_OBJECT
private slots:
    void matchesInShownLine_data();
    void matchesInShownLine();
    void badRegexSaysWhyAndWhere_data();
    void badRegexSaysWhyAndWhere();
    void storedLineAsShown_data();
    void storedLineAsShown();
    void blockScanFindsWhatEachLineShows();
};

void tst_LogFind::matchesInShownLine_data()
{
    QTest::addColumn<TLogFindPattern>("pattern");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("matches");
    QTest::newRow("plain, twice") << Plain("abc") << "xabcabc"
                                  << "1+3 4+3";
    QTest::newRow("plain, not overlapping") << Plain("aa") << "aaaaa"
                                            << "0+2 2+2";
    QTest::newRow("case off") << Plain("ABC") << "xAbc"
                              << "1+3";
    QTest::newRow("case on") << Plain("ABC", true) << "xAbc ABC"
                             << "5+3";
    QTest::newRow("no match") << Plain("abd") << "abc"
                              << "";
    QTest::newRow("empty pattern") << Plain("") << "abc"
                                   << "";
    QTest::newRow("Kelvin sign folds to k") << Plain("k") << U(u"1 \u212A") << "2+1";
    QTest::newRow("k folds to the Kelvin sign") << Plain(U(u"\u212A")) << "OK"
                                                << "1+1";
    QTest::newRow("long s folds to s") << Plain("S") << U(u"\u017F") << "0+1";
    QTest::newRow("Greek sigma forms") << Plain(U(u"\u03C3")) << U(u"\u03A3\u03C2\u03C3") << "0+1 1+1 2+1";
    QTest::newRow("accented capital") << Plain(U(u"\u00E9t\u00E9")) << U(u"\u00C9T\u00C9") << "0+3";
    QTest::newRow("accent kept with case on") << Plain(U(u"\u00E9"), true) << U(u"\u00C9\u00E9") << "1+1";
    QTest::newRow("sharp s is not ss (simple folding)") << Plain("STRASSE") << U(u"stra\u00DFe") << "";
    QTest::newRow("character outside the BMP") << Plain(U(u"\U0001F600")) << U(u"a\U0001F600") << "1+2";
    QTest::newRow("regex") << Regex("\\d+") << "a12b345"
                           << "1+2 4+3";
    QTest::newRow("regex, case off") << Regex("ab+c") << "xABBC"
                                     << "1+4";
    QTest::newRow("regex, case on") << Regex("ab+c", true) << "xABBC abc"
                                    << "6+3";
    QTest::newRow("regex, anchored") << Regex("^a") << "aa"
                                     << "0+1";
    QTest::newRow("regex, Unicode property") << Regex("\\p{Lu}+", true) << U(u"a\u00C9Zb") << "1+2";
    QTest::newRow("regex, Kelvin sign without case") << Regex("k") << U(u"\u212A") << "0+1";
    QTest::newRow("regex, empty matches skipped") << Regex("x*") << "aaxx"
                                                  << "2+2";
    QTest::newRow("regex, only empty matches") << Regex("\\b") << "ab cd"
                                               << "";
    QTest::newRow("regex, lookbehind sees the line before the last match") << Regex("(?<=a)b") << "abab"
                                                                           << "1+1 3+1";
    QTest::newRow("regex, past an empty match over a pair") << Regex("x*") << U(u"\U0001F600x") << "2+1";
    QTest::newRow("regex as plain text") << Plain("a.c") << "abc a.c"
                                         << "4+3";
}

void tst_LogFind::matchesInShownLine()
{
    QFETCH(TLogFindPattern, pattern);
    QFETCH(QString, shown);
    QFETCH(QString, matches);
    const TLogMatcher Matcher(pattern, "UTF-8");
    QVERIFY(Matcher.Valid());
    std::vector<TLogMatch> Found;
    Matcher.MatchesIn(shown, Found);
    QCOMPARE(Written(Found), matches);
    // A copy, as each worker thread gets, finds the same.
    const TLogMatcher Copy(Matcher);
    Found.clear();
    Copy.MatchesIn(shown, Found);
    QCOMPARE(Written(Found), matches);
}

void tst_LogFind::badRegexSaysWhyAndWhere_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("error");
    QTest::newRow("open parenthesis") << "(abc"
                                      << "missing closing parenthesis at 4";
    QTest::newRow("open class") << "a[b"
                                << "missing terminating ] for character class at 3";
}

void tst_LogFind::badRegexSaysWhyAndWhere()
{
    QFETCH(QString, pattern);
    QFETCH(QString, error);
    const TLogMatcher Bad(Regex(pattern), "UTF-8");
    QVERIFY(!Bad.Valid());
    QCOMPARE(Bad.Error(), error);
    QVERIFY(!Bad.LineMatches("(abc a[b", TLogEncoding::Utf8, TLogKind::Text));
    // The same text, taken as plain text, is found as it stands.
    const TLogMatcher AsText(Plain(pattern), "UTF-8");
    QVERIFY(AsText.Valid());
    QVERIFY(AsText.Error().isEmpty());
    QVERIFY(AsText.LineMatches("(abc a[b", TLogEncoding::Utf8, TLogKind::Text));
}

void tst_LogFind::storedLineAsShown_data()
{
    QTest::addColumn<QByteArray>("charset");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<TLogEncoding>("how");
    QTest::addColumn<TLogFindPattern>("pattern");
    QTest::addColumn<QString>("matches");
    const auto Narrow = TLogEncoding::Narrow, Utf8 = TLogEncoding::Utf8;
    QTest::newRow("header") << QByteArray("UTF-8") << QByteArray("FROM: 127.0.0.1:5000") << Narrow
                            << Plain("127.0.0.1:5000") << "6+14";
    QTest::newRow("control byte shown as its symbol") << QByteArray("UTF-8")
                                                      << QByteArray("ab\x01"
                                                                    "cd")
                                                      << Narrow << Plain(U(u"\u2401")) << "2+1";
    QTest::newRow("control byte itself is never shown") << QByteArray("UTF-8")
                                                        << QByteArray("ab\x01"
                                                                      "cd")
                                                        << Narrow << Plain("\x01") << "";
    QTest::newRow("text beside a control byte") << QByteArray("UTF-8")
                                                << QByteArray("ab\x01"
                                                              "cd")
                                                << Narrow << Plain("cd") << "3+2";
    QTest::newRow("symbol across a control byte") << QByteArray("UTF-8")
                                                  << QByteArray("ab\x01"
                                                                "cd")
                                                  << Narrow << Plain(U(u"b\u2401c")) << "1+3";
    QTest::newRow("line separator shown as its symbol") << QByteArray("UTF-8")
                                                        << QByteArray("a\xE2\x80\xA8"
                                                                      "b")
                                                        << Utf8 << Plain(U(u"a\u2424b")) << "0+3";
    QTest::newRow("symbol received as it is")
        << QByteArray("UTF-8") << QByteArray("\xE2\x90\x81") << Utf8 << Plain(U(u"\u2401")) << "0+1";
    QTest::newRow("byte that does not decode") << QByteArray("UTF-8")
                                               << QByteArray("a\xFF"
                                                             "b")
                                               << Narrow << Plain(U(u"a\uFFFDb")) << "0+3";
    QTest::newRow("Kelvin sign in UTF-8 bytes, case off") << QByteArray("UTF-8")
                                                          << QByteArray("\xE2\x84\xAA"
                                                                        "k")
                                                          << Utf8 << Plain("K") << "0+1 1+1";
    QTest::newRow("Kelvin sign in UTF-8 bytes, case on") << QByteArray("UTF-8")
                                                         << QByteArray("\xE2\x84\xAA"
                                                                       "k")
                                                         << Utf8 << Plain("k", true) << "1+1";
    QTest::newRow("column after a multi-byte character")
        << QByteArray("UTF-8") << QByteArray("\xC3\xA9t\xC3\xA9 x") << Utf8 << Plain("x") << "4+1";
    QTest::newRow("Latin-1 narrow line") << QByteArray("ISO-8859-1") << QByteArray("caf\xE9 CAF\xC9") << Narrow
                                         << Plain(U(u"caf\u00E9")) << "0+4 5+4";
    QTest::newRow("Latin-1 narrow line, ASCII text")
        << QByteArray("ISO-8859-1") << QByteArray("caf\xE9 Cafe") << Narrow << Plain("cafe") << "5+4";
    QTest::newRow("UTF-8 line beside a Latin-1 narrow set")
        << QByteArray("ISO-8859-1") << QByteArray("caf\xC3\xA9") << Utf8 << Plain(U(u"\u00E9"), true) << "3+1";
    QTest::newRow("narrow set that is not ASCII's")
        << QByteArray("UTF-16LE") << QByteArray("a\0b\0", 4) << Narrow << Plain("ab") << "0+2";
    QTest::newRow("regex with a leading literal")
        << QByteArray("UTF-8") << QByteArray("seq=0042 x") << Narrow << Regex("seq=0*4") << "0+7";
    QTest::newRow("regex whose literal is quantified")
        << QByteArray("UTF-8") << QByteArray("seq=42") << Narrow << Regex("seqq?=") << "0+4";
    QTest::newRow("regex with alternatives")
        << QByteArray("UTF-8") << QByteArray("b a") << Narrow << Regex("ab|a") << "2+1";
    QTest::newRow("regex, literal then Kelvin sign")
        << QByteArray("UTF-8") << QByteArray("o\xE2\x84\xAA") << Utf8 << Regex("ok") << "0+2";
}

void tst_LogFind::storedLineAsShown()
{
    QFETCH(QByteArray, charset);
    QFETCH(QByteArray, bytes);
    QFETCH(TLogEncoding, how);
    QFETCH(TLogFindPattern, pattern);
    QFETCH(QString, matches);
    const TLogMatcher Matcher(pattern, charset);
    std::vector<TLogMatch> Found;
    Matcher.MatchesInLine(bytes, how, Found);
    QCOMPARE(Written(Found), matches);
    QCOMPARE(Matcher.LineMatches(bytes, how, TLogKind::Text), !matches.isEmpty());
    // In a block, among other lines: the byte search over the block finds the same.
    TLogBlock Block(4096);
    for (const QByteArray &Line : {QByteArray("before"), bytes, QByteArray("after")})
        std::memcpy(Block.Add(static_cast<std::uint32_t>(Line.size()), how, TLogKind::Text), Line.constData(),
            static_cast<std::size_t>(Line.size()));
    QString InBlock;
    const std::atomic<bool> Go = false;
    QVERIFY(Matcher.MatchesInBlock(Block, {{0, 3}}, Go, [&](std::size_t Line, const std::vector<TLogMatch> &M) {
        if (Line == 1) InBlock = Written(M);
        return true;
    }));
    QCOMPARE(InBlock, matches);
}

// A block of lines of every sort, each pattern looked for by the block's byte search and by
// decoding every line: the two find the same matches in the same lines, within the runs asked for.
void tst_LogFind::blockScanFindsWhatEachLineShows()
{
    const QList<QPair<QByteArray, TLogEncoding>> Lines = {
        {"FROM: 127.0.0.1:5000", TLogEncoding::Narrow},
        {"temp=+21.50 ok", TLogEncoding::Narrow},
        {"", TLogEncoding::Narrow},
        {"TEMP=-3.25 \x01ok\x7F", TLogEncoding::Narrow},
        {"\xE2\x84\xAA"
         "elvin ok",
            TLogEncoding::Utf8},
        {"te", TLogEncoding::Narrow},
        {"mp=ok", TLogEncoding::Narrow},
        {"caf\xC3\xA9 \xFF Temp", TLogEncoding::Narrow},
        {"TO: localhost:5000", TLogEncoding::Utf8},
        {"\xCF\x83\xCE\xA3 okok", TLogEncoding::Utf8},
    };
    const QList<TLogFindPattern> Patterns = {Plain("temp"), Plain("temp", true), Plain("TEMP", true), Plain("ok"),
        Plain("k"), Plain("K", true), Plain("mp"), Plain("tem"), Plain(U(u"\u03C3")), Plain(U(u"caf\u00E9")),
        Plain(U(u"\u2401ok\u2421")), Plain(":5000"), Regex("t[eE]mp=[-+]\\d+"), Regex("ok$"), Regex("^T"),
        Regex("(ok)+", true), Regex("O?k")};
    TLogBlock Block(4096);
    for (const auto &[Bytes, How] : Lines)
        std::memcpy(Block.Add(static_cast<std::uint32_t>(Bytes.size()), How, TLogKind::Text), Bytes.constData(),
            static_cast<std::size_t>(Bytes.size()));
    const std::atomic<bool> Go = false;
    for (const QByteArray &Charset : {QByteArray("UTF-8"), QByteArray("ISO-8859-1")})
        for (const TLogFindPattern &Pattern : Patterns)
            for (const TLogMatcher::TLineRuns &Runs :
                {TLogMatcher::TLineRuns{{0, 10}}, TLogMatcher::TLineRuns{{1, 4}, {5, 7}, {9, 10}}}) {
                const TLogMatcher Matcher(Pattern, Charset);
                QStringList Expected, Got;
                for (const auto &[First, End] : Runs)
                    for (std::size_t Line = First; Line < End; ++Line) {
                        std::vector<TLogMatch> M;
                        Matcher.MatchesIn(Matcher.Shown(Block.Bytes(Line), Block.Encoding(Line)), M);
                        if (!M.empty()) Expected << QStringLiteral("%1: %2").arg(Line).arg(Written(M));
                    }
                QVERIFY(Matcher.MatchesInBlock(Block, Runs, Go, [&](std::size_t Line, const std::vector<TLogMatch> &M) {
                    Got << QStringLiteral("%1: %2").arg(Line).arg(Written(M));
                    return true;
                }));
                QVERIFY2(Got == Expected,
                    qPrintable(
                        QStringLiteral("%1 in %2: %3 vs %4")
                            .arg(Pattern.Text, QString::fromLatin1(Charset), Got.join(u", "), Expected.join(u", "))));
            }
}

QTEST_GUILESS_MAIN(tst_LogFind)
#include "tst_LogFind.moc"
