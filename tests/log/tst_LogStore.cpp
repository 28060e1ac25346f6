// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "FileSizeLimit.h"
#include "LogSnapshot.h"
#include "LogStore.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace {

// The descriptors of this process that lead to files in Folder.
QList<int> DescriptorsInto(const QString &Folder)
{
    QList<int> Found;
    const QDir Fds(QStringLiteral("/proc/self/fd"));
    for (const QString &Name : Fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        const QByteArray Link = QFile::symLinkTarget(Fds.filePath(Name)).toLocal8Bit();
        if (Link.startsWith(QFile::encodeName(Folder) + '/')) Found << Name.toInt();
    }
    return Found;
}

QByteArray NumberedLine(qint64 Number)
{
    return "line number " + QByteArray::number(Number);
}

} // namespace

// What the log's store gives back of what it was given: lines, their kinds and encodings, in
// order, whatever their length; and an empty store after Clear. Each
// case runs on a store that keeps everything in memory, and again on one whose budget sends
// all but its newest lines to the file.
class tst_LogStore : public QObject {
    Q_OBJECT
public:
    explicit tst_LogStore(TLogStoreBudget Budget)
        : FBudget(std::move(Budget))
    {
    }

private slots:
    void lineIsItsPartsJoined_data();
    void lineIsItsPartsJoined();
    void kindAndEncodingKept_data();
    void kindAndEncodingKept();
    void manyLinesInOrder();
    void longLinesWhole();
    void clearEmpties();

    void olderLinesGoToAPrivateFile();
    void longLinesAmongShortOnesInTheFile();
    void fileHoldsNoTextReadably();
    void memoryBackedFolderKeepsLinesInMemory();
    void fullMemoryDropsOldestWithNotice();
    void fullDiskFallsBackToMemory();
    void clearTruncatesAndFreesTheFile();
    void snapshotOutlivesTheStore();
    void rangeOfLines();

public:
    // A budget that leaves the newest 64 KiB in memory, with its file in a folder of its own.
    static TLogStoreBudget SmallFileBudget(const QString &Folder);

private:
    TLogStoreBudget FBudget;
    static bool DiskBacked(const QString &Folder);
};

TLogStoreBudget tst_LogStore::SmallFileBudget(const QString &Folder)
{
    TLogStoreBudget Budget;
    Budget.KeptBytes = 64 << 10;
    Budget.QueueBytes = 32 << 10;
    Budget.BlockBytes = 4 << 10;
    Budget.Folder = QFile::encodeName(Folder);
    return Budget;
}

bool tst_LogStore::DiskBacked(const QString &Folder)
{
    struct statfs Info {};
    QDir().mkpath(Folder);
    return statfs(QFile::encodeName(Folder).constData(), &Info) == 0 && Info.f_type != 0x01021994
        && Info.f_type != static_cast<decltype(Info.f_type)>(0x858458f6);
}

void tst_LogStore::lineIsItsPartsJoined_data()
{
    QTest::addColumn<QByteArrayList>("parts");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("one part") << QByteArrayList{"hi"} << QByteArray("hi");
    QTest::newRow("header of a received entry")
        << QByteArrayList{"FROM: ", "10.0.0.5", ":", "5000"} << QByteArray("FROM: 10.0.0.5:5000");
    QTest::newRow("empty line") << QByteArrayList{""} << QByteArray();
    QTest::newRow("no parts at all") << QByteArrayList{} << QByteArray();
    QTest::newRow("empty parts between") << QByteArrayList{"a", "", "b", ""} << QByteArray("ab");
    QTest::newRow("any byte value") << QByteArrayList{QByteArray("\x00\xff\r\n\x01", 5)}
                                    << QByteArray("\x00\xff\r\n\x01", 5);
}

void tst_LogStore::lineIsItsPartsJoined()
{
    QFETCH(QByteArrayList, parts);
    QFETCH(QByteArray, line);
    TLogStore Store(FBudget);
    Store.Append({"before"}, TLogEncoding::Utf8, TLogKind::Text);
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
    TLogStore Store(FBudget);
    Store.Append({"x"}, how, kind);
    Store.Append({"y"}, TLogEncoding::Utf8, TLogKind::Text);
    const TLogLine First = Store.Line(0);
    QCOMPARE(First.Encoding, how);
    QCOMPARE(First.Kind, kind);
    QCOMPARE(Store.Line(1).Kind, TLogKind::Text);
}

void tst_LogStore::manyLinesInOrder()
{
    TLogStore Store(FBudget);
    constexpr int Lines = 300000;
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
    TLogStore Store(FBudget);
    const QByteArray Long(3 * 1024 * 1024 + 7, 'L');
    Store.Append({"short"}, TLogEncoding::Utf8, TLogKind::Text);
    Store.Append({Long}, TLogEncoding::Narrow, TLogKind::Text);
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
    TLogStore Store(FBudget);
    for (int I = 0; I < 100000; ++I) Store.Append({"before clear"}, TLogEncoding::Utf8, TLogKind::Text);
    Store.Clear();
    QCOMPARE(Store.Count(), 0);
    QCOMPARE(Store.Dropped(), 0);
    Store.Append({"after clear"}, TLogEncoding::Narrow, TLogKind::Header);
    QCOMPARE(Store.Count(), 1);
    QCOMPARE(Store.Line(0).Bytes, QByteArray("after clear"));
    QCOMPARE(Store.Line(0).Kind, TLogKind::Header);
    // Numbers go on from where they were: a number kept from before names no new line.
    QCOMPARE(Store.FirstLine(), 100000);
    QCOMPARE(Store.EndLine(), 100001);
}

void tst_LogStore::olderLinesGoToAPrivateFile()
{
    QTemporaryDir Cache(QDir::currentPath() + QStringLiteral("/cache-XXXXXX"));
    const QString Folder = Cache.path() + QStringLiteral("/kestrune");
    if (!DiskBacked(Cache.path())) QSKIP("the build folder is not on a disk-backed file system");
    TLogStore Store(SmallFileBudget(Folder));
    constexpr int Lines = 200000;
    for (int I = 0; I < Lines; ++I)
        Store.Append(
            {NumberedLine(I)}, I % 2 ? TLogEncoding::Narrow : TLogEncoding::Utf8, static_cast<TLogKind>(I % 3));
    Store.Settle();
    QVERIFY(Store.HasFile());
    QVERIFY2(Store.MemoryBytes() <= (64 + 8) << 10, QByteArray::number(qulonglong(Store.MemoryBytes())));
    QCOMPARE(Store.Count(), Lines);
    QCOMPARE(Store.Dropped(), 0);
    for (int I = 0; I < Lines; ++I) {
        const TLogLine Line = Store.Line(I);
        if (Line.Bytes != NumberedLine(I))
            QFAIL(qPrintable(QStringLiteral("line %1 reads %2").arg(I).arg(QString::fromUtf8(Line.Bytes))));
        QCOMPARE(Line.Encoding, I % 2 ? TLogEncoding::Narrow : TLogEncoding::Utf8);
        QCOMPARE(Line.Kind, static_cast<TLogKind>(I % 3));
    }
    // Backwards and at random, through the cache of blocks.
    for (int I = Lines - 1; I >= 0; I -= 7919) QCOMPARE(Store.Line(I).Bytes, NumberedLine(I));

    // The file has no name, is this user's alone, and lies in the folder that was asked for.
    QCOMPARE(
        QDir(Folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden | QDir::System), QStringList());
    const QList<int> Open = DescriptorsInto(Folder);
    QCOMPARE(Open.size(), 1);
    struct stat Info {};
    QCOMPARE(fstat(Open.front(), &Info), 0);
    QCOMPARE(Info.st_nlink, nlink_t(0));
    QCOMPARE(Info.st_mode & 0777, mode_t(0600));
    QVERIFY(Info.st_size > 0);
    struct stat FolderInfo {};
    QCOMPARE(stat(QFile::encodeName(Folder).constData(), &FolderInfo), 0);
    QCOMPARE(FolderInfo.st_mode & 0777, mode_t(0700));
}

void tst_LogStore::longLinesAmongShortOnesInTheFile()
{
    QTemporaryDir Cache(QDir::currentPath() + QStringLiteral("/cache-XXXXXX"));
    const QString Folder = Cache.path() + QStringLiteral("/kestrune");
    if (!DiskBacked(Cache.path())) QSKIP("the build folder is not on a disk-backed file system");
    TLogStore Store(SmallFileBudget(Folder));
    // Blocks of ordinary size before, between and after blocks of one line each, larger than
    // any ordinary block by far.
    const QByteArray Long(3 * 1024 * 1024 + 7, 'L');
    QList<QByteArray> Expected;
    for (int Round = 0; Round < 3; ++Round) {
        for (int I = 0; I < 2000; ++I) Expected << NumberedLine(Round * 2000 + I);
        Expected << (Round == 1 ? Long + Long : Long);
    }
    for (int I = 0; I < 2000; ++I) Expected << NumberedLine(6000 + I);
    for (const QByteArray &Line : Expected) Store.Append({Line}, TLogEncoding::Narrow, TLogKind::Text);
    Store.Settle();
    QVERIFY(Store.HasFile());
    QVERIFY(Store.MemoryBytes() < std::size_t(Long.size()));
    QCOMPARE(Store.Count(), Expected.size());
    for (qsizetype I = 0; I < Expected.size(); ++I)
        if (Store.Line(I).Bytes != Expected[I]) QFAIL(qPrintable(QStringLiteral("line %1 differs").arg(I)));
}

void tst_LogStore::fileHoldsNoTextReadably()
{
    QTemporaryDir Cache(QDir::currentPath() + QStringLiteral("/cache-XXXXXX"));
    const QString Folder = Cache.path() + QStringLiteral("/kestrune");
    if (!DiskBacked(Cache.path())) QSKIP("the build folder is not on a disk-backed file system");
    TLogStore Store(SmallFileBudget(Folder));
    const QByteArray Secret = QByteArrayLiteral("the password is swordfish");
    for (int I = 0; I < 20000; ++I) Store.Append({Secret}, TLogEncoding::Narrow, TLogKind::Text);
    Store.Settle();
    const QList<int> Open = DescriptorsInto(Folder);
    QCOMPARE(Open.size(), 1);
    QFile Contents(QStringLiteral("/proc/self/fd/%1").arg(Open.front()));
    QVERIFY(Contents.open(QIODevice::ReadOnly));
    const QByteArray Bytes = Contents.readAll();
    QVERIFY(Bytes.size() > 1000);
    for (const QByteArray &Piece : {QByteArray("swordfish"), QByteArray("password"), QByteArray("the ")})
        QVERIFY2(!Bytes.contains(Piece), Piece.constData());
}

void tst_LogStore::memoryBackedFolderKeepsLinesInMemory()
{
    if (!QDir(QStringLiteral("/dev/shm")).exists() || DiskBacked(QStringLiteral("/dev/shm")))
        QSKIP("no tmpfs at /dev/shm");
    QTemporaryDir Shm(QStringLiteral("/dev/shm/tst_LogStore-XXXXXX"));
    QVERIFY(Shm.isValid());
    const QByteArray Saved = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", QFile::encodeName(Shm.path()));
    TLogStoreBudget Budget = SmallFileBudget(QString());
    TLogStore Store(Budget);
    for (int I = 0; I < 50000; ++I) Store.Append({NumberedLine(I)}, TLogEncoding::Utf8, TLogKind::Text);
    Store.Settle();
    qputenv("XDG_CACHE_HOME", Saved);
    QVERIFY(!Store.HasFile());
    QVERIFY(DescriptorsInto(Shm.path()).isEmpty());
    QCOMPARE(Store.Count(), 50000);
    QCOMPARE(Store.Dropped(), 0);
    for (int I = 0; I < 50000; I += 13) QCOMPARE(Store.Line(I).Bytes, NumberedLine(I));
}

void tst_LogStore::fullMemoryDropsOldestWithNotice()
{
    TLogStoreBudget Budget;
    Budget.MemoryOnly = true;
    Budget.BlockBytes = 4 << 10;
    Budget.LimitBytes = 256 << 10;
    TLogStore Store(Budget);
    constexpr int Lines = 100000;
    qint64 Marked = -1;
    for (int I = 0; I < Lines; ++I) {
        Store.Append({NumberedLine(I)}, TLogEncoding::Narrow, TLogKind::Text);
        if (I == Lines - 20) Marked = Store.EndLine() - 1;
    }
    QVERIFY(Store.Dropped() > 0);
    QVERIFY(Store.MemoryBytes() <= (256 + 8) << 10);
    // Every line left is the line of its number, or a notice of how many went before it.
    qint64 Appended = 0, Notices = 0, Reported = 0;
    for (qsizetype I = 0; I < Store.Count(); ++I) {
        const TLogLine Line = Store.Line(I);
        if (Line.Kind == TLogKind::Notice) {
            QVERIFY2(Line.Bytes.endsWith(" older lines were dropped: no room left for the log"), Line.Bytes);
            Reported += Line.Bytes.left(Line.Bytes.indexOf(' ')).toLongLong();
            ++Notices;
            continue;
        }
        const qint64 Number = Line.Bytes.mid(12).toLongLong();
        if (Appended) QCOMPARE(Number, Appended);
        Appended = Number + 1;
    }
    QCOMPARE(Appended, Lines);
    QVERIFY(Notices >= 1);
    QVERIFY(Reported <= Store.Dropped());
    QCOMPARE(Store.Line(static_cast<qsizetype>(Marked - Store.FirstLine())).Bytes, NumberedLine(Lines - 20));
}

void tst_LogStore::fullDiskFallsBackToMemory()
{
    QTemporaryDir Cache(QDir::currentPath() + QStringLiteral("/cache-XXXXXX"));
    const QString Folder = Cache.path() + QStringLiteral("/kestrune");
    if (!DiskBacked(Cache.path())) QSKIP("the build folder is not on a disk-backed file system");
    TLogStoreBudget Budget = SmallFileBudget(Folder);
    Budget.LimitBytes = 512 << 10;
    TLogStore Store(Budget);
    constexpr int Lines = 150000;
    {
        const TFileSizeLimit Full(32 << 10);
        QVERIFY(Full.Active());
        for (int I = 0; I < Lines; ++I) {
            Store.Append({NumberedLine(I)}, TLogEncoding::Utf8, TLogKind::Text);
            if (I % 1000 == 0) Store.Settle();
        }
        Store.Settle();
    }

    QVERIFY(Store.Dropped() > 0);
    QVERIFY(Store.MemoryBytes() <= (512 + 8) << 10);
    QCOMPARE(Store.Line(Store.Count() - 1).Bytes, NumberedLine(Lines - 1));
    bool Noticed = false;
    qint64 Next = -1;
    for (qsizetype I = 0; I < Store.Count(); ++I) {
        const TLogLine Line = Store.Line(I);
        if (Line.Kind == TLogKind::Notice) {
            Noticed = true;
            continue;
        }
        const qint64 Number = Line.Bytes.mid(12).toLongLong();
        if (Next >= 0) QCOMPARE(Number, Next);
        Next = Number + 1;
    }
    QVERIFY(Noticed);
}

void tst_LogStore::clearTruncatesAndFreesTheFile()
{
    QTemporaryDir Cache(QDir::currentPath() + QStringLiteral("/cache-XXXXXX"));
    const QString Folder = Cache.path() + QStringLiteral("/kestrune");
    if (!DiskBacked(Cache.path())) QSKIP("the build folder is not on a disk-backed file system");
    TLogStore Store(SmallFileBudget(Folder));
    for (int I = 0; I < 100000; ++I) Store.Append({NumberedLine(I)}, TLogEncoding::Utf8, TLogKind::Text);
    Store.Settle();
    QCOMPARE(DescriptorsInto(Folder).size(), 1);
    Store.Clear();
    QCOMPARE(Store.Count(), 0);
    QCOMPARE(Store.MemoryBytes(), std::size_t(0));
    QTRY_VERIFY(DescriptorsInto(Folder).isEmpty());
    // The store goes on afterwards, with a new file once it needs one.
    for (int I = 0; I < 100000; ++I) Store.Append({NumberedLine(I)}, TLogEncoding::Utf8, TLogKind::Text);
    Store.Settle();
    QCOMPARE(DescriptorsInto(Folder).size(), 1);
    QCOMPARE(Store.Line(0).Bytes, NumberedLine(0));
    QCOMPARE(Store.Line(99999).Bytes, NumberedLine(99999));
}

void tst_LogStore::snapshotOutlivesTheStore()
{
    QTemporaryDir Cache(QDir::currentPath() + QStringLiteral("/cache-XXXXXX"));
    TLogStoreBudget Budget = FBudget;
    if (DiskBacked(Cache.path())) Budget = SmallFileBudget(Cache.path() + QStringLiteral("/kestrune"));
    auto Store = std::make_unique<TLogStore>(Budget);
    for (int I = 0; I < 50000; ++I) Store->Append({NumberedLine(I)}, TLogEncoding::Narrow, TLogKind::Header);
    Store->Settle();
    const TLogSnapshot Taken = Store->Snapshot(10, 49990);
    for (int I = 0; I < 1000; ++I) Store->Append({"later"}, TLogEncoding::Utf8, TLogKind::Text);
    Store->Clear();
    Store.reset();
    QCOMPARE(Taken.Count(), 49980);
    qint64 Next = 10;
    const auto Read = Taken.ForEach([&Next](QByteArrayView Bytes, TLogEncoding How, TLogKind Kind) {
        if (Bytes != NumberedLine(Next) || How != TLogEncoding::Narrow || Kind != TLogKind::Header) return false;
        ++Next;
        return true;
    });
    QCOMPARE(Read, TLogSnapshot::TRead::Done);
    QCOMPARE(Next, 49990);
}

void tst_LogStore::rangeOfLines()
{
    TLogStore Store(FBudget);
    for (int I = 0; I < 30000; ++I) Store.Append({NumberedLine(I)}, TLogEncoding::Utf8, TLogKind::Text);
    Store.Settle();
    const std::vector<TLogLine> Lines = Store.Lines(29000, 2000);
    QCOMPARE(Lines.size(), std::size_t(1000));
    for (int I = 0; I < 1000; ++I) QCOMPARE(Lines[std::size_t(I)].Bytes, NumberedLine(29000 + I));
    QCOMPARE(Store.Lines(-5, 10).size(), std::size_t(10));
    QCOMPARE(Store.Lines(-5, 10).front().Bytes, NumberedLine(0));
    QVERIFY(Store.Lines(30000, 10).empty());
}

int main(int argc, char **argv)
{
    // Every case on a store that keeps all in memory, then on one that sends all but its
    // newest lines to a file in the build folder.
    QTemporaryDir Cache(QDir::currentPath() + QStringLiteral("/cache-XXXXXX"));
    TLogStoreBudget InMemory;
    InMemory.MemoryOnly = true;
    const TLogStoreBudget ToFile = tst_LogStore::SmallFileBudget(Cache.path() + QStringLiteral("/kestrune"));
    int Failed = 0;
    for (const TLogStoreBudget &Budget : {InMemory, ToFile}) {
        tst_LogStore Test(Budget);
        Failed += QTest::qExec(&Test, argc, argv);
    }
    return Failed;
}
#include "tst_LogStore.moc"
