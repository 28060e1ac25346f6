// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "FileSizeLimit.h"
#include "LogSaver.h"
#include "LogStore.h"
#include "SpillingBudget.h"

#include <QCoreApplication>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <semaphore>
#include <unistd.h>

Q_DECLARE_METATYPE(TLogEncoding)

namespace {

// A narrow character set for the test: Latin-1.
QString Latin1(QByteArrayView Bytes)
{
    return QString::fromLatin1(Bytes);
}

QStringList FilesIn(const QString &Folder)
{
    return QDir(Folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden | QDir::System);
}

QByteArray Contents(const QString &Path)
{
    QFile File(Path);
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
}

// Runs a save to its end; true when it was saved, with Why set to what it reported.
bool SaveAndWait(TLogSaver &Saver, QString &Why)
{
    QSignalSpy Finished(&Saver, &TLogSaver::Finished);
    Saver.Start();
    if (!Finished.wait(60000)) return false;
    Why = Finished.front().at(1).toString();
    return Finished.front().at(0).toBool();
}

} // namespace

// Saving the log: the exact bytes of each line as the log shows it, LF after each; nothing
// left behind when the save fails or is cancelled.
class tst_LogSaver : public QObject {
    Q_OBJECT
private slots:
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
};

void tst_LogSaver::linesAsShown_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<TLogEncoding>("how");
    QTest::addColumn<QByteArray>("saved");
    QTest::newRow("ASCII") << QByteArray("FROM: 10.0.0.5:5000") << TLogEncoding::Narrow
                           << QByteArray("FROM: 10.0.0.5:5000\n");
    QTest::newRow("empty line") << QByteArray() << TLogEncoding::Narrow << QByteArray("\n");
    QTest::newRow("UTF-8 kept") << QByteArray("gr\xc3\xbc\xc3\x9f \xe5\x8f\x91") << TLogEncoding::Utf8
                                << QByteArray("gr\xc3\xbc\xc3\x9f \xe5\x8f\x91\n");
    QTest::newRow("narrow decoded to UTF-8")
        << QByteArray("gr\xfc\xdf") << TLogEncoding::Narrow << QByteArray("gr\xc3\xbc\xc3\x9f\n");
    QTest::newRow("UTF-8 in a narrow line shows as the narrow set reads it")
        << QByteArray("\xc3\xbc") << TLogEncoding::Narrow << QByteArray("\xc3\x83\xc2\xbc\n");
    QTest::newRow("bad UTF-8 as U+FFFD") << QByteArray("a\xff"
                                                       "b")
                                         << TLogEncoding::Utf8
                                         << QByteArray("a\xef\xbf\xbd"
                                                       "b\n");
    QTest::newRow("lone LF cannot start a line") << QByteArray("hi\nFROM: 1.2.3.4:5") << TLogEncoding::Narrow
                                                 << QByteArray("hi\xe2\x90\x8a"
                                                               "FROM: 1.2.3.4:5\n");
    QTest::newRow("lone CR and tab") << QByteArray("a\rb\tc") << TLogEncoding::Utf8
                                     << QByteArray("a\xe2\x90\x8d"
                                                   "b\tc\n");
    QTest::newRow("zero byte as its symbol") << QByteArray("a\0b", 3) << TLogEncoding::Narrow
                                             << QByteArray("a\xe2\x90\x80"
                                                           "b\n");
    QTest::newRow("escape sequence as symbols") << QByteArray("\x1b[31mred\x07\x08") << TLogEncoding::Narrow
                                                << QByteArray("\xe2\x90\x9b[31mred\xe2\x90\x87\xe2\x90\x88\n");
    // Eight bytes and more of ASCII take the quick path, which must not let DEL through.
    QTest::newRow("DEL among plain ASCII")
        << QByteArray("abcdefg\x7fhijklmnop") << TLogEncoding::Utf8 << QByteArray("abcdefg\xe2\x90\xa1hijklmnop\n");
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
    QCOMPARE(FilesIn(Folder.path()), QStringList{QStringLiteral("log.txt")});
}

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
    QTest::newRow("from a column to a column") << 0 << 3 << 2 << 2
                                               << QByteArray("\xc3\xbc\xc3\x9f\na\xe2\x90\x8a"
                                                             "b\nla\n");
    QTest::newRow("inside one line") << 0 << 1 << 1 << 3 << QByteArray("r\xc3\xbc\n");
    QTest::newRow("a symbol is one column") << 1 << 2 << 1 << 2 << QByteArray("\xe2\x90\x8a\n");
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
    const auto Add = [&Store, &Lines](const QByteArray &Bytes, TLogEncoding How) {
        Store.Append({Bytes}, How, TLogKind::Text);
        ++Lines;
    };
    QByteArray Ascii, C1;
    for (int Byte = 0; Byte < 256; ++Byte) {
        // Each byte alone, as the narrow set reads it, within the first eight bytes of its line.
        Add("abc" + QByteArray(1, char(Byte)) + "defgh", TLogEncoding::Narrow);
        if (Byte < 0x80) Ascii += "plain text " + QByteArray(1, char(Byte));
        if (Byte >= 0x80 && Byte < 0xA0) C1 += QString(QChar(char16_t(Byte))).toUtf8();
    }
    Add(Ascii, TLogEncoding::Utf8);
    Add(C1, TLogEncoding::Utf8);
    Add(Ascii, TLogEncoding::Narrow);
    for (const TLogSaveColumns Columns : {TLogSaveColumns{}, TLogSaveColumns{1, 5}}) {
        QTemporaryDir Folder;
        const QString Path = Folder.filePath(QStringLiteral("log.txt"));
        TLogSaver Saver(Store.Snapshot(0, Store.Count()), Path, Latin1, Columns);
        QString Why;
        QVERIFY2(SaveAndWait(Saver, Why), qPrintable(Why));
        const QByteArray Bytes = Contents(Path);
        QCOMPARE(Bytes.count('\n'), Lines);
        for (const char Byte : Bytes) {
            const auto Code = static_cast<unsigned char>(Byte);
            QVERIFY2((Code >= 0x20 && Code != 0x7F) || Byte == '\t' || Byte == '\n', qPrintable(QString::number(Code)));
        }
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
    QCOMPARE(Progress.back().at(0).toLongLong(), 199980);
    QFile Saved(Path);
    QVERIFY(Saved.open(QIODevice::ReadOnly));
    const QByteArray Bytes = Saved.readAll();
    qsizetype From = 0;
    for (int I = 0; I < 10; ++I) From = Expected.indexOf('\n', From) + 1;
    qsizetype To = Expected.size();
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
        const bool Kept = (I / 700) % 3 == 1 || I % 997 == 0;
        if (Kept) Shown.Add(I, I + 1);
        if (Kept && I >= 5 && I < 49990) Expected += Line + '\n';
    }
    Store.Settle();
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
    QCOMPARE(Progress.back().at(0).toLongLong(), 49985);
}

void tst_LogSaver::replacesAnExistingFile()
{
    QTemporaryDir Folder;
    const QString Path = Folder.filePath(QStringLiteral("log.txt"));
    QFile Old(Path);
    QVERIFY(Old.open(QIODevice::WriteOnly));
    Old.write(QByteArray(100000, 'o'));
    Old.close();
    TLogStore Store;
    Store.Append({"new"}, TLogEncoding::Utf8, TLogKind::Text);
    TLogSaver Saver(Store.Snapshot(0, 1), Path, Latin1);
    QString Why;
    QVERIFY2(SaveAndWait(Saver, Why), qPrintable(Why));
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
    QTest::newRow("no permission even for root") << QStringLiteral("/proc") << false;
}

void tst_LogSaver::failureLeavesNoFile()
{
    QFETCH(QString, folder);
    QFETCH(bool, readOnly);
    QTemporaryDir Base;
    QString Target = folder.startsWith('/') ? folder : Base.filePath(folder);
    if (readOnly) {
        if (geteuid() == 0) QSKIP("root writes into read-only folders");
        QVERIFY(QFile::setPermissions(Base.path(), QFile::ReadOwner | QFile::ExeOwner));
    }
    TLogStore Store;
    for (int I = 0; I < 1000; ++I) Store.Append({"some line"}, TLogEncoding::Utf8, TLogKind::Text);
    TLogSaver Saver(Store.Snapshot(0, Store.Count()), Target + QStringLiteral("/log.txt"), Latin1);
    QString Why;
    QVERIFY(!SaveAndWait(Saver, Why));
    QVERIFY(!Why.isEmpty());
    QVERIFY(!QFile::exists(Target + QStringLiteral("/log.txt")));
    if (readOnly) QVERIFY(QFile::setPermissions(Base.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QCOMPARE(FilesIn(Base.path()), QStringList());
}

void tst_LogSaver::fullDiskLeavesNoFile()
{
    QTemporaryDir Folder;
    TLogStore Store;
    for (int I = 0; I < 100000; ++I)
        Store.Append({"a line of the log that fills the disk"}, TLogEncoding::Utf8, TLogKind::Text);
    TLogSaver Saver(Store.Snapshot(0, Store.Count()), Folder.filePath(QStringLiteral("log.txt")), Latin1);
    QString Why;
    bool Ok = true;
    {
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
    std::atomic<int> Decoded = 0;
    TLogSaver Saver(
        Store.Snapshot(0, Store.Count()), Folder.filePath(QStringLiteral("log.txt")), [&](QByteArrayView Bytes) {
            if (++Decoded == 1000) Cancelled.acquire();
            return Latin1(Bytes);
        });
    QSignalSpy Finished(&Saver, &TLogSaver::Finished);
    Saver.Start();
    QTRY_COMPARE(Decoded.load(), 1000);
    Saver.Cancel();
    Cancelled.release();
    QVERIFY(Finished.wait(60000));
    QCOMPARE(Finished.front().at(0).toBool(), false);
    QCOMPARE(Finished.front().at(1).toString(), QString());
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
    QVERIFY(Saver.CancelAndWait());
    QCOMPARE(Finished.size(), 1);
    QCOMPARE(Finished.front().at(0).toBool(), true);
    QCOMPARE(Contents(Path).count('\n'), 1000);
}

QTEST_GUILESS_MAIN(tst_LogSaver)
#include "tst_LogSaver.moc"
