// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogBlock.h"
#include "LogFinder.h"
#include "LogMatcher.h"
#include "LogModel.h"
#include "LogStore.h"
#include "SpillingBudget.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>

// Checks text search in the log at three levels: a matcher on one line's shown text, the same
// matcher on stored bytes and on whole blocks, and a finder that searches a snapshot with worker
// threads and reports by signals. Expected results are short strings of columns, lengths and
// counts, so a data row holds its input and its answer together. Apart from the test that goes
// through the model, the finder tests share one log, built before the first test and afterwards
// read through snapshots. A finder's answer needs a running event loop, so a test that wants one
// starts the search, waits for its count and only then compares; a recorder used twice is emptied
// in between.
Q_DECLARE_METATYPE(TLogEncoding)

namespace {

// Makes a string from a UTF-16 literal, so that the rows can name characters by code point. Reads
// up to the terminating zero, so the text cannot hold a zero itself.
QString U(const char16_t *Text)
{
    return QString::fromUtf16(Text);
}

// Matches as "column+length" words, for short rows and readable failures.
QString Written(const std::vector<TLogMatch> &Matches)
{
    // Matches keep the order in which they were found: one of 3 at column 1 and one of 3 at column
    // 4 give "1+3 4+3". No matches give an empty string, which is what the rows without a match
    // expect.
    QStringList Words;
    for (const TLogMatch &M : Matches) Words << QStringLiteral("%1+%2").arg(M.Column).arg(M.Length);
    return Words.join(u' ');
}

// The last member set to false takes the text literally: "a.c" finds only "a.c", not "abc". Case
// is ignored unless a row asks for it.
TLogFindPattern Plain(const QString &Text, bool MatchCase = false)
{
    return TLogFindPattern{Text, MatchCase, false};
}

// Differs from Plain only in the last member, which has the text read as a regular expression.
// Case is ignored here too unless asked for.
TLogFindPattern Regex(const QString &Text, bool MatchCase = false)
{
    return TLogFindPattern{Text, MatchCase, true};
}

// What a finder told, in order, as words: "found 12:3+5", "wrapped", "not found", "3 of 7".
class TFinderLog {
public:
    explicit TFinderLog(TLogFinder &Finder)
    {
        // With the finder as the context object, the lambdas run in the finder's thread, which is
        // also the one that reads the log in these tests, so FTold and FCounted need no lock.
        QObject::connect(&Finder, &TLogFinder::Found, &Finder, [this](TLogRange Match, bool Wrapped) {
            FTold << QStringLiteral("found %1:%2+%3")
                         .arg(Match.From.Line)
                         .arg(Match.From.Column)
                         .arg(Match.To.Column - Match.From.Column);
            // A word of its own after the match, so a search that went past the log's end or start
            // reads "found 1:8+5, wrapped, 1 of 4".
            if (Wrapped) FTold << QStringLiteral("wrapped");
            // The length told above is a difference of columns, which means something only when
            // both ends lie in the same line. A failure here leaves the lambda only; the test goes
            // on but is marked as failed.
            QCOMPARE(Match.To.Line, Match.From.Line);
        });
        QObject::connect(&Finder, &TLogFinder::NotFound, &Finder, [this] { FTold << QStringLiteral("not found"); });
        QObject::connect(&Finder, &TLogFinder::Counted, &Finder, [this](qint64 Index, qint64 Total) {
            FTold << QStringLiteral("%1 of %2").arg(Index).arg(Total);
            // Counted up after the text is added, so a wait that ends on this number finds the
            // count's words already in FTold.
            ++FCounted;
        });
    }
    // Waits for the search's count, the last thing it tells; false when it did not come.
    bool WaitForCount(int Counts = 1)
    {
        // Runs the event loop while it waits, without which queued signals would not be delivered.
        // Counts is the number of counts told since the last Forget, not since the last search
        // began.
        return QTest::qWaitFor([&] { return FCounted >= Counts; }, 60000);
    }
    // Joins with a comma and a space, the form of the "told" columns. A search that told nothing
    // gives an empty string.
    QString Told() const { return FTold.join(u", "); }
    // Needed before the recorder is used for another search: with the old count left in place,
    // WaitForCount would return at once and the old words would stand before the new ones.
    void Forget()
    {
        FTold.clear();
        FCounted = 0;
    }

private:
    QStringList FTold;
    // Counts told since the start or the last Forget; WaitForCount compares against it.
    int FCounted = 0;
};

// A log of received and sent entries, a notice and stretches of filler between them, in a store
// whose budget sends all but the newest 64 KiB to its file.
class TFindFixture {
public:
    // Lines in each of the two filler stretches. With the four lines before the first stretch and
    // the three between them, Middle is 4004, Late is 8007 and End is 8009. Adding or removing an
    // Append in the constructor shifts these sums, so they must be changed together. A multiple of
    // ten keeps the count of filler numbers that end in 7 exact.
    static constexpr qint64 Filler = 4000;
    // Where each part starts: the first in the file, the last in memory.
    static constexpr qint64 Middle = 4 + Filler, Late = Middle + 3 + Filler, End = Late + 2;

    TFindFixture()
        : FStore(SpillingBudget(FFolder.path()))
    {
        Append("FROM: 127.0.0.1:5000", TLogEncoding::Narrow, TLogKind::Header);
        // The first of the log's four matches for "alpha" without case: "temp=21 " takes eight
        // columns, so it starts at column 8. The others are two in the middle part and one in the
        // last line.
        Append("temp=21 alpha", TLogEncoding::Narrow, TLogKind::Text);
        // The literal is split after the escape because a hexadecimal escape takes every hex digit
        // that follows: unsplit, "\x01cd" would be read as one escape. The same goes for the other
        // literals broken before a "c", "d", "e" or "b".
        Append("ab\x01"
               "cd",
            TLogEncoding::Narrow, TLogKind::Text);
        // Stored as narrow bytes that are UTF-8, for searches run with that charset. Shown, the
        // sharp s is column 4, the sigma column 7 and the accented word columns 9 to 11, although
        // the bytes lie further along.
        Append("Stra\xC3\x9F"
               "e \xCF\x83 \xC3\x89t\xC3\xA9",
            TLogEncoding::Narrow, TLogKind::Text);
        AppendFiller();
        Append("TO: localhost:6000", TLogEncoding::Utf8, TLogKind::Header);
        Append("Alpha beta ALPHA", TLogEncoding::Utf8, TLogKind::Text);
        Append("notice: \xE2\x84\xAA"
               "elvin",
            TLogEncoding::Utf8, TLogKind::Notice);
        AppendFiller();
        Append("FROM: 127.0.0.1:5001", TLogEncoding::Narrow, TLogKind::Header);
        Append("alpha end", TLogEncoding::Narrow, TLogKind::Text);
        FStore.Settle();
    }
    TLogSnapshot Snapshot() const { return FStore.Snapshot(0, FStore.Count()); }
    const TLogStore &Store() const { return FStore; }

private:
    void Append(QByteArrayView Bytes, TLogEncoding How, TLogKind Kind) { FStore.Append({Bytes}, How, Kind); }
    void AppendFiller()
    {
        // Numbers start from 0 in both stretches, so each filler text is in the log twice, once on
        // either side of the middle part.
        for (qint64 I = 0; I < Filler; ++I)
            Append(QByteArray("filler line ") + QByteArray::number(I), TLogEncoding::Narrow, TLogKind::Text);
    }

    // Declared before FStore, so that the folder exists when the store's budget takes its path,
    // and is removed only after the store is gone.
    QTemporaryDir FFolder{QDir::currentPath() + QStringLiteral("/cache-XXXXXX")};
    TLogStore FStore;
};

} // namespace

// Lets a pattern be the type of a data column, to be read back with QFETCH. The macro has to stand
// at global scope, outside the unnamed namespace.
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

    // Qt Test calls this before the first test, wherever it is declared, so the shared log is
    // there for all the tests that follow.
    void initTestCase();
    void finds_data();
    void finds();
    void shownRunsLimitTheMatches_data();
    void shownRunsLimitTheMatches();
    void receivedEntryInTheModel();
    void onlyTheLatestSearchIsTold_data();
    void onlyTheLatestSearchIsTold();
    void destroyingStopsTheSearch();

private:
    // Built once and then only read: each search works on a snapshot of it, so the tests do not
    // depend on the order they run in.
    std::unique_ptr<TFindFixture> FLog;
};

void tst_LogFind::matchesInShownLine_data()
{
    QTest::addColumn<TLogFindPattern>("pattern");
    QTest::addColumn<QString>("shown");
    // Columns and lengths count UTF-16 units, not characters or bytes, so a character outside the
    // BMP has length 2.
    QTest::addColumn<QString>("matches");
    QTest::newRow("plain, twice") << Plain("abc") << "xabcabc"
                                  << "1+3 4+3";
    // The search goes on from the end of a match, not one column after its start: in "aaaaa" the
    // matches are at 0 and 2, and the last "a" is left over. Overlapping matches would have given
    // four.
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
    // Capital, final and ordinary sigma all fold to the same character, so each of the three is a
    // match of its own.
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
    // "x*" matches emptily at both "a"s. Those have nothing to show, so the search steps past them
    // and reports only the run of "x" at column 2.
    QTest::newRow("regex, empty matches skipped") << Regex("x*") << "aaxx"
                                                  << "2+2";
    QTest::newRow("regex, only empty matches") << Regex("\\b") << "ab cd"
                                               << "";
    // The second "b" matches only if the search, going on at column 2, can still look back at the
    // "a" before it. Searching a cut-off rest of the line would also break "^", which the anchored
    // row covers.
    QTest::newRow("regex, lookbehind sees the line before the last match") << Regex("(?<=a)b") << "abab"
                                                                           << "1+1 3+1";
    // After the empty match at column 0 the step must cover both units of the pair. The "x" is
    // therefore at column 2, not 1.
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
    // Holds for the empty pattern too: it is valid and finds nothing, rather than being an error.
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
    // The number is the offset in the pattern where reading it failed. Here both patterns run out
    // before they are closed, so it equals their length: 4 for "(abc" and 3 for "a[b".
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
    // The line holds the text of both patterns, so a false answer shows that an invalid expression
    // matches nothing instead of being taken literally.
    QVERIFY(!Bad.LineMatches("(abc a[b", TLogEncoding::Utf8, TLogKind::Text));
    // The same text, taken as plain text, is found as it stands.
    const TLogMatcher AsText(Plain(pattern), "UTF-8");
    QVERIFY(AsText.Valid());
    QVERIFY(AsText.Error().isEmpty());
    QVERIFY(AsText.LineMatches("(abc a[b", TLogEncoding::Utf8, TLogKind::Text));
}

void tst_LogFind::storedLineAsShown_data()
{
    // The set that narrow lines are decoded with. Lines marked Utf8 are decoded as UTF-8 whatever
    // it says, which the row with a Latin-1 set beside a UTF-8 line checks.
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
    // Searching the raw bytes would find this one. The pattern is held against the shown text,
    // where the symbol stands in place of the byte, so there must be no match.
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
    // The stray byte is shown as one replacement character, so it takes one column and can be
    // searched for as such.
    QTest::newRow("byte that does not decode") << QByteArray("UTF-8")
                                               << QByteArray("a\xFF"
                                                             "b")
                                               << Narrow << Plain(U(u"a\uFFFDb")) << "0+3";
    // The sign is three bytes but one column, so the plain "k" after it is at column 1. Its bytes
    // have nothing in common with those of "k", so a search that compares only ASCII bytes would
    // miss the first match.
    QTest::newRow("Kelvin sign in UTF-8 bytes, case off") << QByteArray("UTF-8")
                                                          << QByteArray("\xE2\x84\xAA"
                                                                        "k")
                                                          << Utf8 << Plain("K") << "0+1 1+1";
    QTest::newRow("Kelvin sign in UTF-8 bytes, case on") << QByteArray("UTF-8")
                                                         << QByteArray("\xE2\x84\xAA"
                                                                       "k")
                                                         << Utf8 << Plain("k", true) << "1+1";
    // The "x" is at byte 6 but column 4, as each accented letter takes two bytes and one column.
    QTest::newRow("column after a multi-byte character")
        << QByteArray("UTF-8") << QByteArray("\xC3\xA9t\xC3\xA9 x") << Utf8 << Plain("x") << "4+1";
    QTest::newRow("Latin-1 narrow line") << QByteArray("ISO-8859-1") << QByteArray("caf\xE9 CAF\xC9") << Narrow
                                         << Plain(U(u"caf\u00E9")) << "0+4 5+4";
    QTest::newRow("Latin-1 narrow line, ASCII text")
        << QByteArray("ISO-8859-1") << QByteArray("caf\xE9 Cafe") << Narrow << Plain("cafe") << "5+4";
    // Read as Latin-1, the last two bytes would be two other characters and the pattern would not
    // be found.
    QTest::newRow("UTF-8 line beside a Latin-1 narrow set")
        << QByteArray("ISO-8859-1") << QByteArray("caf\xC3\xA9") << Utf8 << Plain(U(u"\u00E9"), true) << "3+1";
    // The length is given because the literal holds zero bytes, at the first of which a plain C
    // string would end. The bytes of "a" and "b" are not adjacent here, so the pattern must be
    // looked for in the decoded text.
    QTest::newRow("narrow set that is not ASCII's")
        << QByteArray("UTF-16LE") << QByteArray("a\0b\0", 4) << Narrow << Plain("ab") << "0+2";
    QTest::newRow("regex with a leading literal")
        << QByteArray("UTF-8") << QByteArray("seq=0042 x") << Narrow << Regex("seq=0*4") << "0+7";
    // The second "q" is optional, so "seqq" is not a text that every match contains. A search that
    // first looked for those bytes would pass over this line.
    QTest::newRow("regex whose literal is quantified")
        << QByteArray("UTF-8") << QByteArray("seq=42") << Narrow << Regex("seqq?=") << "0+4";
    // The first alternative is not in the line at all, so its text must not be required of a line
    // before the expression is tried.
    QTest::newRow("regex with alternatives")
        << QByteArray("UTF-8") << QByteArray("b a") << Narrow << Regex("ab|a") << "2+1";
    QTest::newRow("regex, literal then Kelvin sign")
        << QByteArray("UTF-8") << QByteArray("o\xE2\x84\xAA") << Utf8 << Regex("ok") << "0+2";
}

// Puts one stored line through three ways of searching: its matches, the yes or no of LineMatches,
// and the scan of a block that holds it. All three must agree with the row.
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
    // Add returns the place for the line's bytes, which are then copied in. The neighbours get the
    // same encoding as the line under test.
    for (const QByteArray &Line : {QByteArray("before"), bytes, QByteArray("after")})
        std::memcpy(Block.Add(static_cast<std::uint32_t>(Line.size()), how, TLogKind::Text), Line.constData(),
            static_cast<std::size_t>(Line.size()));
    QString InBlock;
    // Stays false for the whole scan, which is expected to run to its end and return true.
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
    // The lines "te" and "mp=ok" follow each other so that "temp" would appear if a match could
    // run across a line's end. The empty line has no bytes for a match to fall in. The line with
    // the byte FF reads differently in the two sets: "Temp" starts at column 7 in UTF-8 and at
    // column 8 in Latin-1.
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
    // "ok" and "(ok)+" tell separate matches from one long one: in "okok" the first finds two of
    // length 2, the second one of length 4.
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
                        // The slow way, which serves as the reference: each line is turned into
                        // its shown text and searched on its own, without the block's byte search.
                        Matcher.MatchesIn(Matcher.Shown(Block.Bytes(Line), Block.Encoding(Line)), M);
                        if (!M.empty()) Expected << QStringLiteral("%1: %2").arg(Line).arg(Written(M));
                    }
                QVERIFY(Matcher.MatchesInBlock(Block, Runs, Go, [&](std::size_t Line, const std::vector<TLogMatch> &M) {
                    // Lines without a match are left out of Expected, so the comparison also
                    // requires that the scan report only lines that match, in rising order and
                    // once each.
                    Got << QStringLiteral("%1: %2").arg(Line).arg(Written(M));
                    return true;
                }));
                QVERIFY2(Got == Expected,
                    qPrintable(
                        QStringLiteral("%1 in %2: %3 vs %4")
                            .arg(Pattern.Text, QString::fromLatin1(Charset), Got.join(u", "), Expected.join(u", "))));
            }
}

void tst_LogFind::initTestCase()
{
    FLog = std::make_unique<TFindFixture>();
    // Catches a fixture whose lines no longer fit its constants, before the rows built on them
    // fail one by one.
    QCOMPARE(FLog->Store().Count(), TFindFixture::End);
    // Without a file the whole log would be in memory, and the searches would not cover reading
    // the older lines back.
    QVERIFY(FLog->Store().HasFile());
}

void tst_LogFind::finds_data()
{
    QTest::addColumn<TLogFindPattern>("pattern");
    QTest::addColumn<qint64>("line");
    QTest::addColumn<qsizetype>("column");
    QTest::addColumn<bool>("backward");
    // The index in "1 of 4" is the match's place in the log from the top, whatever the direction:
    // going backward from the end finds "4 of 4" first.
    QTest::addColumn<QString>("told");
    const qint64 M = TFindFixture::Middle, L = TFindFixture::Late, End = TFindFixture::End;
    const auto Row = [](const char *Name, TLogFindPattern Pattern, qint64 Line, qsizetype Column, bool Backward,
                         const QString &Told) { QTest::newRow(Name) << Pattern << Line << Column << Backward << Told; };
    Row("first, in the file", Plain("alpha"), 0, 0, false, "found 1:8+5, 1 of 4");
    // Going forward, a match that starts exactly at the start point counts. The next one is
    // therefore asked for from one column further, as the row below does from column 9.
    Row("match at the start point", Plain("alpha"), 1, 8, false, "found 1:8+5, 1 of 4");
    Row("next", Plain("alpha"), 1, 9, false, QStringLiteral("found %1:0+5, 2 of 4").arg(M + 1));
    Row("next in the same line", Plain("alpha"), M + 1, 1, false, QStringLiteral("found %1:11+5, 3 of 4").arg(M + 1));
    Row("next with case", Plain("alpha", true), 1, 9, false, QStringLiteral("found %1:0+5, 2 of 2").arg(L + 1));
    Row("next wraps to the top", Plain("alpha"), L + 1, 1, false, "found 1:8+5, wrapped, 1 of 4");
    // End is one past the last line and is a valid place to start: nothing lies after it, so the
    // search goes on from the top.
    Row("from the end wraps to the top", Plain("alpha"), End, 0, false, "found 1:8+5, wrapped, 1 of 4");
    // Going backward, only matches that start before the point count. From column 11 the match at
    // 11 is passed over and the one at 0 found; from column 12, in the next row, it is the one at
    // 11.
    Row("previous", Plain("alpha"), M + 1, 11, true, QStringLiteral("found %1:0+5, 2 of 4").arg(M + 1));
    Row("previous in the same line", Plain("alpha"), M + 1, 12, true,
        QStringLiteral("found %1:11+5, 3 of 4").arg(M + 1));
    Row("previous from the end", Plain("alpha"), End, 0, true, QStringLiteral("found %1:0+5, 4 of 4").arg(L + 1));
    Row("previous wraps to the bottom", Plain("alpha"), 1, 8, true,
        QStringLiteral("found %1:0+5, wrapped, 4 of 4").arg(L + 1));
    // The only match starts before the point, so the search goes round the whole log and comes
    // back to it, told as wrapped. An end of the search at its own starting line must not lose it.
    Row("only match, wrapping onto itself", Plain("temp"), 1, 1, false, "found 1:0+4, wrapped, 1 of 1");
    Row("only match, backward onto itself", Plain("temp"), 1, 0, true, "found 1:0+4, wrapped, 1 of 1");
    Row("no match", Plain("zeta"), 0, 0, false, "not found, 0 of 0");
    Row("no match backward", Plain("zeta"), End, 0, true, "not found, 0 of 0");
    Row("in a header", Plain("127.0.0.1:5001"), 0, 0, false, QStringLiteral("found %1:6+14, 1 of 1").arg(L));
    Row("in every header", Regex("^FROM: .*:500\\d$"), 1, 0, false, QStringLiteral("found %1:0+20, 2 of 2").arg(L));
    Row("symbol of a control byte", Plain(U(u"\u2401")), 0, 0, false, "found 2:2+1, 1 of 1");
    Row("text beside a control byte", Plain("cd"), 0, 0, false, "found 2:3+2, 1 of 1");
    Row("control byte itself", Plain("\x01"), 0, 0, false, "not found, 0 of 0");
    Row("Greek sigma without case", Plain(U(u"\u03A3")), 0, 0, false, "found 3:7+1, 1 of 1");
    Row("accented capital without case", Plain(U(u"\u00E9t\u00E9")), 0, 0, false, "found 3:9+3, 1 of 1");
    Row("no full case folding", Plain("STRASSE"), 0, 0, false, "not found, 0 of 0");
    Row("Kelvin sign in a notice", Plain("kelvin"), 0, 0, false, QStringLiteral("found %1:8+6, 1 of 1").arg(M + 2));
    Row("Kelvin sign with case", Plain("kelvin", true), 0, 0, false, "not found, 0 of 0");
    Row("regex", Regex("\\d+ alpha"), 0, 0, false, "found 1:5+8, 1 of 1");
    Row("regex, previous", Regex("al[a-z]+a"), M + 1, 11, true, QStringLiteral("found %1:0+5, 2 of 4").arg(M + 1));
    Row("filler counted", Regex("^filler line \\d*7$"), 0, 0, false,
        QStringLiteral("found 11:0+13, 1 of %1").arg(2 * TFindFixture::Filler / 10));
}

// Runs each search twice, the second time with the lines numbered from a million on. Only the line
// number in the answer may change; column, wrapping and count must stay.
void tst_LogFind::finds()
{
    QFETCH(TLogFindPattern, pattern);
    QFETCH(qint64, line);
    QFETCH(qsizetype, column);
    QFETCH(bool, backward);
    QFETCH(QString, told);
    TLogFinder Finder;
    TFinderLog Log(Finder);
    Finder.Start(FLog->Snapshot(), 0, pattern, "UTF-8", TLogPosition{line, column}, backward);
    QVERIFY(Log.WaitForCount());
    QCOMPARE(Log.Told(), told);
    // The same log numbered from elsewhere, as after its oldest lines were dropped.
    Log.Forget();
    const qint64 Shift = 1000000;
    Finder.Start(FLog->Snapshot(), Shift, pattern, "UTF-8", TLogPosition{line + Shift, column}, backward);
    QVERIFY(Log.WaitForCount());
    QString Shifted = told;
    // Picks out the line number alone: "found 1:8+5, 1 of 4" becomes "found 1000001:8+5, 1 of 4".
    // "not found, 0 of 0" has no number right after "found" and is left as it is.
    QRegularExpression Numbers(QStringLiteral("found (\\d+):"));
    if (const QRegularExpressionMatch Found = Numbers.match(told); Found.hasMatch())
        Shifted.replace(
            Found.capturedStart(1), Found.capturedLength(1), QString::number(Found.captured(1).toLongLong() + Shift));
    QCOMPARE(Log.Told(), Shifted);
}

void tst_LogFind::shownRunsLimitTheMatches_data()
{
    QTest::addColumn<QList<qint64>>("runs");
    QTest::addColumn<bool>("backward");
    QTest::addColumn<QString>("told");
    const qint64 M = TFindFixture::Middle, L = TFindFixture::Late;
    QTest::newRow("from the middle on") << QList<qint64>{M, TFindFixture::End} << false
                                        << QStringLiteral("found %1:0+5, 1 of 3").arg(M + 1);
    QTest::newRow("one line of two matches")
        << QList<qint64>{M + 1, M + 2} << false << QStringLiteral("found %1:0+5, 1 of 2").arg(M + 1);
    QTest::newRow("around the middle, backward")
        << QList<qint64>{0, 2, L, L + 2} << true << QStringLiteral("found 1:8+5, 1 of 2");
    // An empty list hides every line. That differs from giving the finder no runs at all, with
    // which the other tests search the whole log.
    QTest::newRow("nothing shown") << QList<qint64>{} << false << "not found, 0 of 0";
    QTest::newRow("only lines without a match") << QList<qint64>{2, M} << false << "not found, 0 of 0";
}

void tst_LogFind::shownRunsLimitTheMatches()
{
    QFETCH(QList<qint64>, runs);
    QFETCH(bool, backward);
    QFETCH(QString, told);
    std::vector<std::pair<qint64, qint64>> Shown;
    // Takes two values at a time; the test on I + 1 keeps an empty list from being read.
    for (qsizetype I = 0; I + 1 < runs.size(); I += 2) Shown.emplace_back(runs[I], runs[I + 1]);
    // As a filter would answer: clipped to the range asked for, from any worker thread.
    const TLogFinder::TShownRuns Runs = [Shown](
                                            qint64 First, qint64 End, std::vector<std::pair<qint64, qint64>> &Into) {
        // Keeps the part of each run that lies within the lines asked for: of [8007, 8009), a
        // question about [0, 8008) gets [8007, 8008). A run that does not overlap adds nothing, so
        // no empty run is handed out.
        for (const auto &[From, To] : Shown)
            if (std::max(From, First) < std::min(To, End)) Into.emplace_back(std::max(From, First), std::min(To, End));
    };
    TLogFinder Finder;
    TFinderLog Log(Finder);
    Finder.Start(FLog->Snapshot(), 0, Plain("alpha"), "UTF-8", TLogPosition{5, 0}, backward, Runs);
    QVERIFY(Log.WaitForCount());
    QCOMPARE(Log.Told(), told);
}

// Through the model, as the window takes it: a received line in the locale's set, with a
// control byte, and a sent entry.
void tst_LogFind::receivedEntryInTheModel()
{
    // The set matters for the received line only: there the byte E9 is the accented letter. The
    // notice and the two entries make five lines, with the received text third and the sent text
    // fifth.
    TLogModel Model("ISO-8859-1");
    Model.AddNotice(QStringLiteral("started"));
    Model.AddReceivedEntry("127.0.0.1", "5000",
        "caf\xE9\x01"
        "ok");
    Model.AddSentEntry(QStringLiteral("localhost"), QStringLiteral("6000"), U(u"CAF\u00C9"));
    TLogFinder Finder;
    TFinderLog Log(Finder);
    // The model's first line goes in as the number of the snapshot's first line, so matches come
    // back in the model's own numbering. The charset is the model's too, so that bytes are decoded
    // as they are shown.
    Finder.Start(Model.Snapshot(Model.FirstLine(), Model.EndLine()), Model.FirstLine(), Plain(U(u"caf\u00E9\u2401")),
        Model.Narrow().Charset(), TLogPosition{Model.FirstLine(), 0}, false);
    QVERIFY(Log.WaitForCount());
    QCOMPARE(Log.Told(), QStringLiteral("found %1:0+5, 1 of 1").arg(Model.FirstLine() + 2));
    Log.Forget();
    // Backward from the end reaches the sent "CAFÉ" first. It is the second of two, since the
    // received line matches as well once the control byte's symbol is no longer asked for.
    Finder.Start(Model.Snapshot(Model.FirstLine(), Model.EndLine()), Model.FirstLine(), Plain(U(u"caf\u00E9")),
        Model.Narrow().Charset(), TLogPosition{Model.EndLine(), 0}, true);
    QVERIFY(Log.WaitForCount());
    QCOMPARE(Log.Told(), QStringLiteral("found %1:0+4, 2 of 2").arg(Model.FirstLine() + 4));
}

void tst_LogFind::onlyTheLatestSearchIsTold_data()
{
    QTest::addColumn<bool>("restart");
    QTest::newRow("a new search") << true;
    QTest::newRow("cancel") << false;
}

// A search held inside its workers (its shown runs wait to be let go) while it is replaced or
// cancelled: once its workers have ended, nothing of it has been told.
void tst_LogFind::onlyTheLatestSearchIsTold()
{
    QFETCH(bool, restart);
    // Shared with the search's lambda, so it serves two ends: its value holds the workers back,
    // and its lifetime tells when the search has let go of them.
    auto Held = std::make_shared<std::atomic<bool>>(true);
    std::weak_ptr<std::atomic<bool>> Alive = Held;
    TLogFinder Finder;
    TFinderLog Log(Finder);
    Finder.Start(FLog->Snapshot(), 0, Plain("alpha"), "UTF-8", TLogPosition{0, 0}, false,
        [Held](qint64 First, qint64 End, std::vector<std::pair<qint64, qint64>> &Into) {
            while (Held->load()) Held->wait(true);
            // Shows the whole range once released, so the held search would have matches to tell
            // if it went on.
            Into.emplace_back(First, End);
        });
    // Done while the flag still holds the workers back, so neither call may wait for them to end:
    // the release comes only afterwards.
    if (restart)
        Finder.Start(FLog->Snapshot(), 0, Plain("kelvin"), "UTF-8", TLogPosition{0, 0}, false);
    else
        Finder.Cancel();
    // The value has to change before the wake-up: a worker woken while it is still true would go
    // back to waiting.
    Held->store(false);
    Held->notify_all();
    // Gives up the test's own reference, leaving only the copies in the search's lambda. Alive
    // then expires when the last of these is destroyed.
    Held.reset();
    QTRY_VERIFY_WITH_TIMEOUT(Alive.expired(), 60000);
    if (restart) QVERIFY(Log.WaitForCount());
    // Delivers anything still queued, so a late answer from the replaced search would appear in
    // the log before it is compared.
    QCoreApplication::processEvents();
    // After a restart only the second search's match may be there, with nothing about "alpha";
    // after a cancel, nothing at all.
    QCOMPARE(Log.Told(), restart ? QStringLiteral("found %1:8+6, 1 of 1").arg(TFindFixture::Middle + 2) : QString());
}

void tst_LogFind::destroyingStopsTheSearch()
{
    // Its value is never used. The search's lambda holds a copy, so its lifetime shows whether any
    // part of the search still exists.
    auto Token = std::make_shared<int>(0);
    std::weak_ptr<int> Alive = Token;
    {
        TLogFinder Finder;
        // Every line decoded and matched: the longest search this log has.
        Finder.Start(FLog->Snapshot(), 0, Regex("(?:x|y)+z"), "UTF-8", TLogPosition{0, 0}, false,
            [Token](qint64 First, qint64 End, std::vector<std::pair<qint64, qint64>> &Into) {
                Into.emplace_back(First, End);
            });
        // From here on only the search keeps the token alive. The finder is destroyed right after,
        // most likely with the search still under way.
        Token.reset();
    }
    // Joined: no worker holds the search any more.
    QVERIFY(Alive.expired());
}

// Runs the tests with a QCoreApplication, which gives them the event loop that the finder's
// signals and the waits need, without a display.
QTEST_GUILESS_MAIN(tst_LogFind)
#include "tst_LogFind.moc"
