// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "EntriesAcrossMidnight.h"
#include "FileSizeLimit.h"
#include "LogModel.h"
#include "LogSaver.h"
#include "LogStore.h"
#include "SpillingBudget.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <semaphore>
#include <unistd.h>

// Runs the log saver against temporary folders and compares the file it leaves, byte by byte or
// object by object, with what the log held. The earlier tests hand TLogSaver a snapshot of a
// TLogStore and a Latin-1 decoder; the last ones take an extract from a TLogModel and name a text
// or JSON Lines format. A save runs beside the test's thread, so SaveAndWait starts it and runs
// the event loop until Finished brings the result and the reason. The two cancel tests drive the
// saver themselves, as they depend on the moment of the cancel.
Q_DECLARE_METATYPE(TLogEncoding)

namespace {

// A narrow character set for the test: Latin-1.
QString Latin1(QByteArrayView Bytes)
{
    // Latin-1 gives each byte the code point of the same number, so bytes 0x80 to 0x9F come out as
    // C1 controls, which a text save must replace.
    return QString::fromLatin1(Bytes);
}

QStringList FilesIn(const QString &Folder)
{
    // Hidden and System are needed here: without them a hidden temporary file left by a save would
    // not be listed, and the checks for an empty folder would pass wrongly.
    return QDir(Folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden | QDir::System);
}

// A missing or unreadable file gives the same empty array as an empty one, so it proves something
// only when compared with contents that are not empty.
QByteArray Contents(const QString &Path)
{
    QFile File(Path);
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
}

// Runs a save to its end; true when it was saved, with Why set to what it reported.
bool SaveAndWait(TLogSaver &Saver, QString &Why)
{
    // The spy must exist before Start, or an early Finished could be missed.
    QSignalSpy Finished(&Saver, &TLogSaver::Finished);
    Saver.Start();
    // A save that takes over a minute counts as not saved and leaves Why as it was, so an empty
    // Why beside false can also mean a timeout.
    if (!Finished.wait(60000)) return false;
    Why = Finished.front().at(1).toString();
    return Finished.front().at(0).toBool();
}

// Saves Lines to Path; true when saved.
bool SaveExtract(TLogExtract Lines, const QString &Path, TLogSaveFormat Format)
{
    TLogSaver Saver(std::move(Lines), Path, Format);
    QString Why;
    const bool Saved = SaveAndWait(Saver, Why);
    // The caller gets only a bool, so the reason goes to the test's output here.
    if (!Why.isEmpty()) qWarning("%s", qPrintable(Why));
    return Saved;
}

// Each line of a JSON Lines file as an object; an empty list when a line is not one.
QList<QJsonObject> JsonLines(const QByteArray &Bytes)
{
    QList<QJsonObject> Objects;
    // The last line needs its LF too. That LF is then cut off before the split, which would
    // otherwise give an empty last piece that is no object: "{}\n{}\n" becomes "{}\n{}" and gives
    // two pieces.
    if (!Bytes.endsWith('\n')) return {};
    for (const QByteArray &Line : Bytes.chopped(1).split('\n')) {
        QJsonParseError Error;
        const QJsonDocument Document = QJsonDocument::fromJson(Line, &Error);
        // One bad line empties the whole result, so a caller's comparison fails instead of passing
        // on the lines that could be read.
        if (Error.error != QJsonParseError::NoError || !Document.isObject()) return {};
        Objects << Document.object();
    }
    return Objects;
}

// A JSON time back in microseconds: NoLogTime for null, and 0 for anything but RFC 3339 in
// UTC to the microsecond.
TLogTime TimeOf(const QJsonValue &Value)
{
    // Only a real null counts as no time. A missing key comes as an undefined value, fails the
    // pattern below and gives 0.
    if (Value.isNull()) return NoLogTime;
    // Exactly six digits must follow the point, so a time cut to milliseconds or one with an
    // offset in place of Z does not match.
    static const QRegularExpression Form(QStringLiteral("^(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d)\\.(\\d{6})Z$"));
    const QRegularExpressionMatch Match = Form.match(Value.toString());
    if (!Match.hasMatch()) return 0;
    QDateTime Seconds = QDateTime::fromString(Match.captured(1), Qt::ISODate);
    // The captured text has no zone and is read as local time. This keeps the clock reading and
    // calls it UTC, so it must come before the conversion to milliseconds.
    Seconds.setTimeSpec(Qt::UTC);
    // The fraction is already in microseconds: 1970-01-01T00:00:01.000002Z gives 1000 * 1000 + 2 =
    // 1000002.
    return Seconds.toMSecsSinceEpoch() * 1000 + Match.captured(2).toLongLong();
}

// An entry as its JSON object should give it back.
struct TJsonEntry {
    QString Kind;
    // NoLogTime here means that the key is present and null.
    TLogTime Time = NoLogTime;
    // An empty SentTo means that the object must have no "sentTo" key.
    QString Address, Port, SentTo, Text;
    int Size = -1; // -1: no "size"
    // The line as received, its CR LF included; the JSON carries it in base64, so bytes that do
    // not decode as text still come back.
    QByteArray Bytes;
    int Part = 0, Parts = 0; // 0: no "part" nor "parts"
    QString Outcome, Why;
    // Unlike Time, NoLogTime here means that the key must be missing, not null.
    TLogTime OutcomeTime = NoLogTime;
};

} // namespace

// Saving the log: the exact bytes of each line as the log shows it, LF after each; nothing
// left behind when the save fails or is cancelled.
class tst_LogSaver : public QObject {
    Q_OBJECT
private slots:
    // Qt Test takes the rows of a test from the slot of the same name with _data added, and runs
    // the test once for each row.
    void linesAsShown_data();
    void linesAsShown();
    void selectionColumns_data();
    void selectionColumns();
    void savedFileHoldsNoControl();
    void manyLinesFromTheFile();
    void onlyShownLines();
    void replacesAnExistingFile();
    void failureLeavesNoFile_data();
    void failureLeavesNoFile();
    void fullDiskLeavesNoFile();
    void cancelLeavesNoFile();
    void cancelAfterTheFileIsSavedChangesNothing();
    void textAsShownCarriesTimesAndMarks_data();
    void textAsShownCarriesTimesAndMarks();
    void jsonLinesGiveBackEveryEntry_data();
    void jsonLinesGiveBackEveryEntry();
    void jsonLinesTakeWholeLinesOfWhatIsShown();

    // Qt Test calls the slot of this name once before the first test, wherever it is declared, so
    // the setting holds for all of them.
    void initTestCase() { EntriesAcrossMidnight::UseUtcAndEnglishDates(); }
};

// Each row gives a line's stored bytes, how they are encoded, and the UTF-8 expected in the file
// with its LF. A control from 0x00 to 0x1F other than tab becomes the symbol at U+2400 plus its
// code: LF, 0x0A, becomes U+240A, the bytes E2 90 8A.
void tst_LogSaver::linesAsShown_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<TLogEncoding>("how");
    QTest::addColumn<QByteArray>("saved");
    QTest::newRow("ASCII") << QByteArray("FROM: 10.0.0.5:5000") << TLogEncoding::Narrow
                           << QByteArray("FROM: 10.0.0.5:5000\n");
    // An empty line still has its LF, so line counts in the log and in the file agree.
    QTest::newRow("empty line") << QByteArray() << TLogEncoding::Narrow << QByteArray("\n");
    QTest::newRow("UTF-8 kept") << QByteArray("gr\xc3\xbc\xc3\x9f \xe5\x8f\x91") << TLogEncoding::Utf8
                                << QByteArray("gr\xc3\xbc\xc3\x9f \xe5\x8f\x91\n");
    QTest::newRow("narrow decoded to UTF-8")
        << QByteArray("gr\xfc\xdf") << TLogEncoding::Narrow << QByteArray("gr\xc3\xbc\xc3\x9f\n");
    // The line's own encoding decides, not what its bytes look like: C3 BC is read as the two
    // characters U+00C3 and U+00BC, and each takes two bytes in UTF-8.
    QTest::newRow("UTF-8 in a narrow line shows as the narrow set reads it")
        << QByteArray("\xc3\xbc") << TLogEncoding::Narrow << QByteArray("\xc3\x83\xc2\xbc\n");
    // The literals are split because a hex escape takes in every hex digit after it: "\xffb" in
    // one piece would be read as one escape.
    QTest::newRow("bad UTF-8 as U+FFFD") << QByteArray("a\xff"
                                                       "b")
                                         << TLogEncoding::Utf8
                                         << QByteArray("a\xef\xbf\xbd"
                                                       "b\n");
    // With the LF written as it is, the rest of the message would stand in the file as a line of
    // its own and look like a header.
    QTest::newRow("lone LF cannot start a line") << QByteArray("hi\nFROM: 1.2.3.4:5") << TLogEncoding::Narrow
                                                 << QByteArray("hi\xe2\x90\x8a"
                                                               "FROM: 1.2.3.4:5\n");
    QTest::newRow("lone CR and tab") << QByteArray("a\rb\tc") << TLogEncoding::Utf8
                                     << QByteArray("a\xe2\x90\x8d"
                                                   "b\tc\n");
    // The length is given because the constructor would otherwise stop at the zero byte and keep
    // only "a".
    QTest::newRow("zero byte as its symbol") << QByteArray("a\0b", 3) << TLogEncoding::Narrow
                                             << QByteArray("a\xe2\x90\x80"
                                                           "b\n");
    QTest::newRow("escape sequence as symbols") << QByteArray("\x1b[31mred\x07\x08") << TLogEncoding::Narrow
                                                << QByteArray("\xe2\x90\x9b[31mred\xe2\x90\x87\xe2\x90\x88\n");
    // Eight bytes and more of ASCII take the quick path, which must not let DEL through.
    QTest::newRow("DEL among plain ASCII")
        << QByteArray("abcdefg\x7fhijklmnop") << TLogEncoding::Utf8 << QByteArray("abcdefg\xe2\x90\xa1hijklmnop\n");
    // C2 9B is U+009B, a control although neither byte is below 0x20, so the check must look at
    // characters, not bytes. C1 controls have no symbols of their own and share U+2426.
    QTest::newRow("C1 control in UTF-8") << QByteArray("\xc2\x9b"
                                                       "2J")
                                         << TLogEncoding::Utf8
                                         << QByteArray("\xe2\x90\xa6"
                                                       "2J\n");
    QTest::newRow("C1 control in a narrow line") << QByteArray("\x9b"
                                                               "2J")
                                                 << TLogEncoding::Narrow
                                                 << QByteArray("\xe2\x90\xa6"
                                                               "2J\n");
    // U+0085 is the one C1 control in these rows with a different symbol, U+2424.
    QTest::newRow("NEL as the newline symbol") << QByteArray("a\x85"
                                                             "b")
                                               << TLogEncoding::Narrow
                                               << QByteArray("a\xe2\x90\xa4"
                                                             "b\n");
}

void tst_LogSaver::linesAsShown()
{
    QFETCH(QByteArray, stored);
    QFETCH(TLogEncoding, how);
    QFETCH(QByteArray, saved);
    QTemporaryDir Folder;
    TLogStore Store;
    // The tested line stands between two plain ones, so a missing LF or one too many shows against
    // its neighbours.
    Store.Append({"first"}, TLogEncoding::Utf8, TLogKind::Header);
    Store.Append({stored}, how, TLogKind::Text);
    Store.Append({"last"}, TLogEncoding::Utf8, TLogKind::Notice);
    const QString Path = Folder.filePath(QStringLiteral("log.txt"));
    TLogSaver Saver(Store.Snapshot(0, Store.Count()), Path, Latin1);
    QString Why;
    QVERIFY2(SaveAndWait(Saver, Why), qPrintable(Why));
    QFile Saved(Path);
    QVERIFY(Saved.open(QIODevice::ReadOnly));
    QCOMPARE(Saved.readAll(), "first\n" + saved + "last\n");
    // The target alone is in the folder: the save left no temporary file beside it.
    QCOMPARE(FilesIn(Folder.path()), QStringList{QStringLiteral("log.txt")});
}

// Lines from "from" up to but not including "to" are saved. "first" is the column where the first
// line starts and "end" the column before which the last line stops, with -1 for its whole length;
// lines between are whole.
void tst_LogSaver::selectionColumns_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("end");
    QTest::addColumn<QByteArray>("saved");
    QTest::newRow("whole lines") << 0 << 3 << 0 << -1
                                 << QByteArray("gr\xc3\xbc\xc3\x9f\na\xe2\x90\x8a"
                                               "b\nlast\n");
    // Column 2 of the first line leaves its last two characters, and the last line stops before
    // column 2, so "last" gives "la".
    QTest::newRow("from a column to a column") << 0 << 3 << 2 << 2
                                               << QByteArray("\xc3\xbc\xc3\x9f\na\xe2\x90\x8a"
                                                             "b\nla\n");
    QTest::newRow("inside one line") << 0 << 1 << 1 << 3 << QByteArray("r\xc3\xbc\n");
    // Columns count characters as shown: the symbol for LF is one column, though it takes three
    // bytes in the file.
    QTest::newRow("a symbol is one column") << 1 << 2 << 1 << 2 << QByteArray("\xe2\x90\x8a\n");
    // Columns past the end are no error: nothing of the line is left, but its LF is still written.
    QTest::newRow("columns past the end") << 2 << 3 << 9 << 20 << QByteArray("\n");
}

void tst_LogSaver::selectionColumns()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(int, first);
    QFETCH(int, end);
    QFETCH(QByteArray, saved);
    QTemporaryDir Folder;
    TLogStore Store;
    Store.Append({"gr\xfc\xdf"}, TLogEncoding::Narrow, TLogKind::Text);
    Store.Append({"a\nb"}, TLogEncoding::Utf8, TLogKind::Text);
    Store.Append({"last"}, TLogEncoding::Narrow, TLogKind::Text);
    const QString Path = Folder.filePath(QStringLiteral("part.txt"));
    TLogSaver Saver(Store.Snapshot(from, to), Path, Latin1, TLogSaveColumns{first, end});
    QString Why;
    QVERIFY2(SaveAndWait(Saver, Why), qPrintable(Why));
    QCOMPARE(Contents(Path), saved);
}

void tst_LogSaver::savedFileHoldsNoControl()
{
    TLogStore Store;
    qint64 Lines = 0;
    // Counts the lines as they are stored, since the LF bytes within them must not add any to the
    // file.
    const auto Add = [&Store, &Lines](const QByteArray &Bytes, TLogEncoding How) {
        Store.Append({Bytes}, How, TLogKind::Text);
        ++Lines;
    };
    QByteArray Ascii, C1;
    for (int Byte = 0; Byte < 256; ++Byte) {
        // Each byte alone, as the narrow set reads it, within the first eight bytes of its line.
        Add("abc" + QByteArray(1, char(Byte)) + "defgh", TLogEncoding::Narrow);
        // Puts each ASCII code after eleven plain characters in one long line, so controls turn up
        // at many offsets and not just near its start.
        if (Byte < 0x80) Ascii += "plain text " + QByteArray(1, char(Byte));
        // The C1 controls as valid UTF-8, C2 80 to C2 9F, since as single bytes they would not
        // decode.
        if (Byte >= 0x80 && Byte < 0xA0) C1 += QString(QChar(char16_t(Byte))).toUtf8();
    }
    Add(Ascii, TLogEncoding::Utf8);
    Add(C1, TLogEncoding::Utf8);
    Add(Ascii, TLogEncoding::Narrow);
    // The second pass cuts the first and the last line at columns, so lines saved in part are
    // checked as well as whole ones.
    for (const TLogSaveColumns Columns : {TLogSaveColumns{}, TLogSaveColumns{1, 5}}) {
        QTemporaryDir Folder;
        const QString Path = Folder.filePath(QStringLiteral("log.txt"));
        TLogSaver Saver(Store.Snapshot(0, Store.Count()), Path, Latin1, Columns);
        QString Why;
        QVERIFY2(SaveAndWait(Saver, Why), qPrintable(Why));
        const QByteArray Bytes = Contents(Path);
        QCOMPARE(Bytes.count('\n'), Lines);
        for (const char Byte : Bytes) {
            // Plain char may be signed, and a byte from 0x80 up would then be negative and fail
            // the test for 0x20.
            const auto Code = static_cast<unsigned char>(Byte);
            QVERIFY2((Code >= 0x20 && Code != 0x7F) || Byte == '\t' || Byte == '\n', qPrintable(QString::number(Code)));
        }
        // The byte check lets all bytes from 0x80 up pass, as UTF-8 needs them. A C1 control such
        // as C2 9B is found only after decoding.
        for (const QChar C : QString::fromUtf8(Bytes))
            QVERIFY2(C.unicode() < 0x80 || C.unicode() > 0x9F, qPrintable(QString::number(C.unicode(), 16)));
    }
}

void tst_LogSaver::manyLinesFromTheFile()
{
    QTemporaryDir Cache(QDir::currentPath() + QStringLiteral("/cache-XXXXXX"));
    TLogStore Store(SpillingBudget(Cache.path() + QStringLiteral("/kestrune")));
    QByteArray Expected;
    for (int I = 0; I < 200000; ++I) {
        // Every fifth line ends in text with two bytes above ASCII, which take four in UTF-8, so
        // the saved length differs from the stored one.
        const QByteArray Line = "line " + QByteArray::number(I) + (I % 5 ? "" : " \xe9t\xe9");
        Store.Append({Line}, TLogEncoding::Narrow, TLogKind::Text);
        Expected += QString::fromLatin1(Line).toUtf8() + '\n';
    }
    Store.Settle();
    QTemporaryDir Folder;
    const QString Path = Folder.filePath(QStringLiteral("log.txt"));
    // A part of the log: lines 10 to 199989.
    TLogSaver Saver(Store.Snapshot(10, 199990), Path, Latin1);
    QSignalSpy Progress(&Saver, &TLogSaver::Progress);
    QString Why;
    QVERIFY2(SaveAndWait(Saver, Why), qPrintable(Why));
    QVERIFY(!Progress.isEmpty());
    // Progress ends at the number of lines in the snapshot: 199990 - 10 = 199980.
    QCOMPARE(Progress.back().at(0).toLongLong(), 199980);
    QFile Saved(Path);
    QVERIFY(Saved.open(QIODevice::ReadOnly));
    const QByteArray Bytes = Saved.readAll();
    qsizetype From = 0;
    for (int I = 0; I < 10; ++I) From = Expected.indexOf('\n', From) + 1;
    qsizetype To = Expected.size();
    // To stands just after an LF, so the search starts at To - 2 to miss that LF and find the one
    // before. In "a\nb\n" To goes from 4 to 2, the start of "b"; ten steps drop the last ten
    // lines.
    for (int I = 0; I < 10; ++I) To = Expected.lastIndexOf('\n', To - 2) + 1;
    QCOMPARE(Bytes.size(), To - From);
    QVERIFY(Bytes == Expected.mid(From, To - From));
}

void tst_LogSaver::onlyShownLines()
{
    QTemporaryDir Cache;
    TLogStore Store(SpillingBudget(Cache.path() + QStringLiteral("/kestrune")));
    // Runs of shown lines that cross blocks and the file's edge, and single lines.
    TLogLineSet Shown;
    QByteArray Expected;
    for (int I = 0; I < 50000; ++I) {
        const QByteArray Line = "line " + QByteArray::number(I);
        Store.Append({Line}, TLogEncoding::Narrow, TLogKind::Text);
        // Gives runs of 700 lines, 700 to 1399 and then 2800 to 3499, and multiples of 997, some
        // of which, such as 1994, stand alone between runs.
        const bool Kept = (I / 700) % 3 == 1 || I % 997 == 0;
        if (Kept) Shown.Add(I, I + 1);
        if (Kept && I >= 5 && I < 49990) Expected += Line + '\n';
    }
    Store.Settle();
    // The test is about lines read from memory and from the file, so a store that made no file
    // fails here.
    QVERIFY(Store.HasFile());
    QTemporaryDir Folder;
    const QString Path = Folder.filePath(QStringLiteral("shown.txt"));
    // The snapshot starts at line 5: its own numbering and the set's are told apart.
    TLogSaver Saver(Store.Snapshot(5, 49990), Path, Latin1);
    Saver.SetShown(Shown, 5);
    QSignalSpy Progress(&Saver, &TLogSaver::Progress);
    QString Why;
    QVERIFY2(SaveAndWait(Saver, Why), qPrintable(Why));
    QVERIFY(Contents(Path) == Expected);
    // Progress counts the lines passed over too: 49990 - 5 = 49985, far more than were written.
    QCOMPARE(Progress.back().at(0).toLongLong(), 49985);
}

void tst_LogSaver::replacesAnExistingFile()
{
    QTemporaryDir Folder;
    const QString Path = Folder.filePath(QStringLiteral("log.txt"));
    QFile Old(Path);
    QVERIFY(Old.open(QIODevice::WriteOnly));
    // The old file is much longer than the new one, so writing over it without cutting it would
    // leave a tail of "o".
    Old.write(QByteArray(100000, 'o'));
    Old.close();
    TLogStore Store;
    Store.Append({"new"}, TLogEncoding::Utf8, TLogKind::Text);
    TLogSaver Saver(Store.Snapshot(0, 1), Path, Latin1);
    QString Why;
    QVERIFY2(SaveAndWait(Saver, Why), qPrintable(Why));
    // Old was closed, so this opens the path anew and reads the file that has the name now.
    QVERIFY(Old.open(QIODevice::ReadOnly));
    QCOMPARE(Old.readAll(), QByteArray("new\n"));
    QCOMPARE(FilesIn(Folder.path()), QStringList{QStringLiteral("log.txt")});
}

void tst_LogSaver::failureLeavesNoFile_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("missing folder") << QStringLiteral("missing/deeper") << false;
    QTest::newRow("read-only folder") << QString() << true;
    // The kernel takes no new file in /proc from any user, so this row also fails for root, for
    // whom the read-only row is skipped.
    QTest::newRow("no permission even for root") << QStringLiteral("/proc") << false;
}

void tst_LogSaver::failureLeavesNoFile()
{
    QFETCH(QString, folder);
    QFETCH(bool, readOnly);
    QTemporaryDir Base;
    // QTemporaryDir::filePath takes only relative names, so an absolute folder is used as it is.
    // The empty name of the read-only row gives Base itself.
    QString Target = folder.startsWith('/') ? folder : Base.filePath(folder);
    if (readOnly) {
        if (geteuid() == 0) QSKIP("root writes into read-only folders");
        // Only write permission is taken away; reading stays, so the folder can still be listed.
        QVERIFY(QFile::setPermissions(Base.path(), QFile::ReadOwner | QFile::ExeOwner));
    }
    TLogStore Store;
    for (int I = 0; I < 1000; ++I) Store.Append({"some line"}, TLogEncoding::Utf8, TLogKind::Text);
    TLogSaver Saver(Store.Snapshot(0, Store.Count()), Target + QStringLiteral("/log.txt"), Latin1);
    QString Why;
    QVERIFY(!SaveAndWait(Saver, Why));
    QVERIFY(!Why.isEmpty());
    QVERIFY(!QFile::exists(Target + QStringLiteral("/log.txt")));
    // Without write permission, Base could not delete a file that a save had left in it.
    if (readOnly) QVERIFY(QFile::setPermissions(Base.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QCOMPARE(FilesIn(Base.path()), QStringList());
}

void tst_LogSaver::fullDiskLeavesNoFile()
{
    QTemporaryDir Folder;
    TLogStore Store;
    // Each line takes 38 bytes with its LF, 3800000 in all, so the limit of 262144 bytes is
    // reached long before the end.
    for (int I = 0; I < 100000; ++I)
        Store.Append({"a line of the log that fills the disk"}, TLogEncoding::Utf8, TLogKind::Text);
    TLogSaver Saver(Store.Snapshot(0, Store.Count()), Folder.filePath(QStringLiteral("log.txt")), Latin1);
    QString Why;
    // Starts as true, so the test cannot pass on a result that was never set.
    bool Ok = true;
    {
        // The limit lasts only for this block: the save runs under it, and the checks below do
        // not.
        const TFileSizeLimit Full(256 << 10);
        QVERIFY(Full.Active());
        Ok = SaveAndWait(Saver, Why);
    }
    QVERIFY(!Ok);
    QVERIFY(!Why.isEmpty());
    QCOMPARE(FilesIn(Folder.path()), QStringList());
}

void tst_LogSaver::cancelLeavesNoFile()
{
    QTemporaryDir Folder;
    TLogStore Store;
    for (int I = 0; I < 100000; ++I) Store.Append({"narrow \xe9"}, TLogEncoding::Narrow, TLogKind::Text);
    // The save stops inside its 1000th line until the test has cancelled it.
    std::binary_semaphore Cancelled(0);
    // Atomic because the decoder counts on the saver's thread while the test reads it. Both this
    // and the semaphore are declared before Saver, so they outlive the decoder that refers to
    // them.
    std::atomic<int> Decoded = 0;
    TLogSaver Saver(
        Store.Snapshot(0, Store.Count()), Folder.filePath(QStringLiteral("log.txt")), [&](QByteArrayView Bytes) {
            if (++Decoded == 1000) Cancelled.acquire();
            return Latin1(Bytes);
        });
    QSignalSpy Finished(&Saver, &TLogSaver::Finished);
    Saver.Start();
    QTRY_COMPARE(Decoded.load(), 1000);
    // Cancel must come before the release. The other way round, the save could decode more lines
    // before it saw the cancel, and the count checked below would vary.
    Saver.Cancel();
    Cancelled.release();
    QVERIFY(Finished.wait(60000));
    QCOMPARE(Finished.front().at(0).toBool(), false);
    // A cancelled save gives false with an empty reason, which tells it apart from a failed one.
    QCOMPARE(Finished.front().at(1).toString(), QString());
    // The save stops at the line it was in: no other line is decoded after the cancel.
    QCOMPARE(Decoded.load(), 1000);
    QCOMPARE(FilesIn(Folder.path()), QStringList());
}

void tst_LogSaver::cancelAfterTheFileIsSavedChangesNothing()
{
    QTemporaryDir Folder;
    TLogStore Store;
    for (int I = 0; I < 1000; ++I) Store.Append({"a line"}, TLogEncoding::Utf8, TLogKind::Text);
    const QString Path = Folder.filePath(QStringLiteral("log.txt"));
    TLogSaver Saver(Store.Snapshot(0, Store.Count()), Path, Latin1);
    QSignalSpy Finished(&Saver, &TLogSaver::Finished);
    Saver.Start();
    // No event is processed meanwhile: the outcome has not arrived when the file is there.
    const QDeadlineTimer Deadline(30000);
    while (!QFile::exists(Path) && !Deadline.hasExpired()) QThread::msleep(1);
    QVERIFY(QFile::exists(Path));
    QVERIFY(Finished.isEmpty());
    // True means that the file was saved all the same: a cancel this late does not undo it.
    QVERIFY(Saver.CancelAndWait());
    // No event loop has run in this test, so CancelAndWait itself must have delivered the outcome,
    // and only once.
    QCOMPARE(Finished.size(), 1);
    QCOMPARE(Finished.front().at(0).toBool(), true);
    QCOMPARE(Contents(Path).count('\n'), 1000);
}

void tst_LogSaver::textAsShownCarriesTimesAndMarks_data()
{
    QTest::addColumn<bool>("times");
    QTest::newRow("times shown") << true;
    QTest::newRow("times hidden") << false;
}

void tst_LogSaver::textAsShownCarriesTimesAndMarks()
{
    QFETCH(bool, times);
    TLogModel Log("UTF-8");
    EntriesAcrossMidnight::Fill(Log);
    TLogExtract Lines = Log.Extract(Log.Everything());
    // The extract itself says whether times are written, so both rows save the same entries and
    // differ only here.
    Lines.Times = times;
    QTemporaryDir Folder;
    const QString Path = Folder.filePath(QStringLiteral("shown.log"));
    QVERIFY(SaveExtract(std::move(Lines), Path, TLogSaveFormat::Text));
    QCOMPARE(QString::fromUtf8(Contents(Path)), EntriesAcrossMidnight::Shown(times));
}

void tst_LogSaver::jsonLinesGiveBackEveryEntry_data()
{
    // The same bytes are logged under both sets: "text" differs between the rows, while "bytes"
    // must not.
    QTest::addColumn<QByteArray>("charset");
    QTest::newRow("UTF-8") << QByteArray("UTF-8");
    QTest::newRow("Latin-1") << QByteArray("ISO-8859-1");
}

void tst_LogSaver::jsonLinesGiveBackEveryEntry()
{
    QFETCH(QByteArray, charset);
    using EntriesAcrossMidnight::December;
    TLogModel Log(charset);
    const TNarrowText Narrow(charset);
    QList<TJsonEntry> Given;
    // A received datagram, logged as the window logs it: an entry for each of its lines (each
    // with its CR LF, if it has one).
    const auto Receive = [&](QByteArrayView Address, QByteArrayView Port, const QList<QByteArray> &Lines,
                             TLogTime Time) {
        // The size is that of the whole datagram and is repeated in each of its entries:
        // "one\r\n", "two\r\n" and "three" give 15 in all three.
        const auto Size = static_cast<std::uint16_t>(Lines.join().size());
        const auto Parts = static_cast<std::uint16_t>(Lines.size());
        for (std::uint16_t Part = 1; Part <= Parts; ++Part) {
            const QByteArray &Line = Lines[Part - 1];
            Log.AddReceivedEntry(Address, Port, Line, TLogFacts{Time, Size, Part, Parts});
            // The line end is taken off before decoding and put back after, since the JSON text
            // keeps it. Only a full CR LF counts; a lone LF stays part of the text.
            const QByteArray Bare = Line.endsWith("\r\n") ? Line.chopped(2) : Line;
            TJsonEntry Entry;
            Entry.Kind = "received";
            Entry.Time = Time;
            Entry.Address = Address.toByteArray();
            Entry.Port = Port.toByteArray();
            Entry.Text = Narrow.Decode(Bare) + (Line.endsWith("\r\n") ? "\r\n" : "");
            Entry.Size = Size;
            Entry.Bytes = Line;
            // A datagram of one line keeps 0 and 0 here, which stands for no such keys.
            if (Parts > 1) Entry.Part = Part, Entry.Parts = Parts;
            Given << Entry;
        }
    };
    const auto Send = [&](const QString &Host, const QString &Port, const QString &Message, TLogTime Time,
                          std::optional<TSendMark> Mark) {
        const qint64 Ticket = Log.AddSentEntry(Host, Port, Message, Time);
        if (Mark) QVERIFY(Log.SetSendMark(Ticket, *Mark));
        // A message without a mark is expected to be saved just as one with a default TSendMark.
        const TSendMark Kept = Mark.value_or(TSendMark());
        TJsonEntry Entry;
        Entry.Kind = "sent";
        Entry.Time = Time;
        Entry.Address = Host;
        Entry.Port = Port;
        Entry.SentTo = Kept.SentTo;
        Entry.Text = Message;
        Entry.Outcome = Kept.State == TSendState::Pending ? "pending"
            : Kept.State == TSendState::Failed            ? "failed"
                                                          : "sent";
        Entry.Why = Kept.Why;
        Entry.OutcomeTime = Kept.Time;
        Given << Entry;
    };
    const auto Notice = [&](const QString &Text, TLogTime Time) {
        Log.AddNotice(Text, Time);
        TJsonEntry Entry;
        Entry.Kind = "notice";
        Entry.Time = Time;
        Entry.Text = Text;
        Given << Entry;
    };
    const auto Marked = [](TSendState State, const QString &Why, const QString &Note, const QString &To, TLogTime At) {
        TSendMark Mark(State, Why, Note);
        Mark.SentTo = To;
        Mark.Time = At;
        return Mark;
    };

    Receive("127.0.0.1", "40000", {"abc\r\n"}, December(24, 16, 40, 14, 123456));
    // One microsecond, so the fraction must be written with its leading zeros, as 000001.
    Receive("127.0.0.1", "40001", {"gr\xc3\xbc\xc3\x9f \xe5\x8f\x91\r\n"}, December(24, 16, 40, 15, 1));
    // Neither FF nor C3 before E9 is valid UTF-8, so the text cannot give these bytes back and
    // only "bytes" can.
    Receive("10.0.0.7", "9",
        {"a\xff"
         "b\xc3\xe9"},
        December(24, 16, 40, 15, 2));
    // Every control, a lone CR and a lone LF among them, and DEL.
    QByteArray Controls;
    for (char Byte = 0; Byte < 0x20; ++Byte) Controls += Byte;
    Receive("127.0.0.1", "40002", {Controls + "\x7f\r\n"}, December(24, 16, 40, 15, 999999));
    Receive("127.0.0.1", "40003", {"one\r\n", "two\r\n", "three"}, December(24, 23, 59, 59, 999999));
    // The quotes and the backslash must be escaped in JSON, and the address has colons of its own.
    Receive("::1", "5000", {"v6 \"quoted\" \\"}, December(25, 0, 0, 0, 0));
    // The port stays as it was typed, "abc", while "sentTo" gives the address and port really
    // used.
    Send("127.0.0.1", "abc", "hello\r\nworld", December(25, 0, 0, 1, 10),
        Marked(TSendState::Sent, "Sent to 127.0.0.1 port 19800 (the port text is not a number)", "\u2192 19800",
            "127.0.0.1:19800", December(25, 0, 0, 1, 20)));
    Send("slow.example", "7", "ping", December(25, 0, 0, 2, 0),
        Marked(TSendState::Pending, "Looking up the name slow.example; the message goes to port 7", {}, {},
            December(25, 0, 0, 2, 5)));
    Send("nowhere.invalid", "5", "x", December(25, 0, 0, 3, 0),
        Marked(
            TSendState::Failed, "Not sent: the name nowhere.invalid was not found", {}, {}, December(25, 0, 0, 4, 0)));
    Send("127.0.0.1", "7", "no outcome yet", December(25, 0, 0, 5, 0), std::nullopt);
    // A notice's later lines have no time: one without a time follows no notice here.
    Notice("without a time", NoLogTime);
    Notice("The system dropped 3 datagrams.\r\nsecond line", December(25, 0, 0, 6, 0));

    QTemporaryDir Folder;
    const QString Path = Folder.filePath(QStringLiteral("log.jsonl"));
    QVERIFY(SaveExtract(Log.Extract(Log.Everything()), Path, TLogSaveFormat::JsonLines));
    const QByteArray Saved = Contents(Path);
    // The example's time, as written.
    QVERIFY(Saved.startsWith(R"({"kind":"received","time":"2026-12-24T16:40:14.123456Z","address":"127.0.0.1",)"));
    const QList<QJsonObject> Objects = JsonLines(Saved);
    // The sizes must agree before the loop, which uses one index for both lists.
    QCOMPARE(Objects.size(), Given.size());
    for (qsizetype I = 0; I < Given.size(); ++I) {
        const TJsonEntry &Want = Given[I];
        const QJsonObject &Got = Objects[I];
        const QByteArray Where = "entry " + QByteArray::number(I) + ": " + QJsonDocument(Got).toJson();
        const bool Sent = Want.Kind == "sent", Received = Want.Kind == "received";
        QVERIFY2(Got.value("kind").toString() == Want.Kind, Where);
        QVERIFY2(TimeOf(Got.value("time")) == Want.Time, Where);
        QVERIFY2(Got.contains("address") == (Sent || Received) && Got.contains("port") == (Sent || Received), Where);
        QVERIFY2(Got.value("address").toString() == Want.Address, Where);
        QVERIFY2(Got.value("port").toString() == Want.Port, Where);
        QVERIFY2(Got.contains("sentTo") == !Want.SentTo.isEmpty(), Where);
        QVERIFY2(Got.value("sentTo").toString() == Want.SentTo, Where);
        QVERIFY2(Got.value("text").toString() == Want.Text, Where);
        // A missing key gives -1, the same value that stands for no size in the expected entry.
        QVERIFY2(Got.contains("size") == (Want.Size >= 0) && Got.value("size").toInt(-1) == Want.Size, Where);
        QVERIFY2(Got.contains("bytes") == Received, Where);
        // Without this option, characters outside base64 would be skipped and damaged data could
        // pass. An entry without the key decodes to an empty array, as expected for it.
        const auto Bytes = QByteArray::fromBase64Encoding(
            Got.value("bytes").toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        QVERIFY2(Bytes && *Bytes == Want.Bytes, Where);
        QVERIFY2(Got.value("part").toInt() == Want.Part && Got.value("parts").toInt() == Want.Parts, Where);
        // Every sent entry has "why", even when there is no reason to give and it is empty.
        QVERIFY2(Got.contains("outcome") == Sent && Got.contains("why") == Sent, Where);
        QVERIFY2(Got.value("outcome").toString() == Want.Outcome, Where);
        QVERIFY2(Got.value("why").toString() == Want.Why, Where);
        QVERIFY2(Got.contains("outcomeTime") == (Want.OutcomeTime != NoLogTime), Where);
        if (Want.OutcomeTime != NoLogTime) QVERIFY2(TimeOf(Got.value("outcomeTime")) == Want.OutcomeTime, Where);
    }
    // The decoding itself, beside the decoder's own word for it.
    QCOMPARE(Objects[1].value("text").toString(),
        charset == "UTF-8" ? QStringLiteral("gr\u00fc\u00df \u53d1\r\n")
                           : QStringLiteral("gr\u00c3\u00bc\u00c3\u009f \u00e5\u008f\u0091\r\n"));
}

void tst_LogSaver::jsonLinesTakeWholeLinesOfWhatIsShown()
{
    TLogModel Log("UTF-8");
    Log.AddReceivedEntry("127.0.0.1", "1", "one\r\n", TLogFacts{1000, 5, 1, 1});
    Log.AddReceivedEntry("127.0.0.1", "2", "two", TLogFacts{2000, 3, 1, 1});
    Log.AddReceivedEntry("127.0.0.1", "3", "three", TLogFacts{3000, 5, 1, 1});
    const auto Saved = [&](TLogExtract Lines) {
        QTemporaryDir Folder;
        const QString Path = Folder.filePath(QStringLiteral("log.jsonl"));
        // A failed save gives an empty list, which matches none of the expected ones. The file is
        // read here because the folder goes when the lambda returns.
        return SaveExtract(std::move(Lines), Path, TLogSaveFormat::JsonLines) ? JsonLines(Contents(Path))
                                                                              : QList<QJsonObject>();
    };
    const auto Kinds = [](const QList<QJsonObject> &Objects) {
        QStringList Found;
        for (const QJsonObject &Object : Objects)
            Found << Object.value("kind").toString() + ' ' + Object.value("text").toString();
        return Found;
    };

    // A selection from inside the first entry's text to inside the second's: their lines whole,
    // the first with no header to name it.
    const QList<QJsonObject> Selected = Saved(Log.Extract(TLogRange{{1, 2}, {4, 1}}));
    QCOMPARE(Kinds(Selected), QStringList({"text one\r\n", "received two"}));
    QVERIFY(!Selected.front().contains("address"));
    // The key must be there and null: a missing one would give an undefined value, which does not
    // equal null.
    QCOMPARE(Selected.front().value("time"), QJsonValue(QJsonValue::Null));

    // What a filter shows: the first and the last entry.
    TLogExtract Shown = Log.Extract(Log.Everything());
    TLogLineSet Lines;
    Lines.Add(0, 3);
    Lines.Add(5, 7);
    Shown.Shown = Lines;
    QCOMPARE(Kinds(Saved(std::move(Shown))), QStringList({"received one\r\n", "received three"}));
}

// Makes an application without a GUI, whose event loop the waits above need to receive Finished.
// The moc file is included after it because the Q_OBJECT class is defined in a source file, not a
// header.
QTEST_GUILESS_MAIN(tst_LogSaver)
#include "tst_LogSaver.moc"
