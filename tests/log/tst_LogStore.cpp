// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "FileSizeLimit.h"
#include "LogBlock.h"
#include "LogBlockFile.h"
#include "LogSnapshot.h"
#include "LogStore.h"
#include "SpillingBudget.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <linux/falloc.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <thread>
#include <unistd.h>

namespace {

// The descriptors of this process that lead to files in Folder.
QList<int> DescriptorsInto(const QString &Folder)
{
    // The entries of /proc/self/fd are links to what each descriptor has open. A file without a
    // name still shows the path of its folder there, so a nameless log file is found too. Its link
    // leads to no existing path, and QDir lists such links only with the System filter.
    QList<int> Found;
    const QDir Fds(QStringLiteral("/proc/self/fd"));
    for (const QString &Name : Fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        const QByteArray Link = QFile::symLinkTarget(Fds.filePath(Name)).toLocal8Bit();
        // The slash keeps out a folder whose name merely begins the same way: files in
        // kestrune-old do not count for kestrune.
        if (Link.startsWith(QFile::encodeName(Folder) + '/')) Found << Name.toInt();
    }
    return Found;
}

// The text before the number is 12 bytes long, and Account() reads the number back by skipping
// just that many. The two must change together.
QByteArray NumberedLine(qint64 Number)
{
    return "line number " + QByteArray::number(Number);
}

// Blocks of the sizes that reading back meets: a few pages, the store's usual 128 KiB, one of
// a single line larger than any usual block, and one line only; each line says whose it is.
struct TBlockShape {
    // Capacity goes to the TLogBlock constructor. Lines is the most that are tried, and
    // ShapedBlock stops sooner when the next one does not fit.
    std::size_t Capacity;
    int Lines;
    // The length BlockLine aims at before it takes off up to 12 bytes. A line whose own prefix is
    // longer comes out longer than this.
    int LineBytes;
};
// A block's number modulo five picks its shape, so consecutive numbers go through all of them. The
// fourth holds one line of 1572864 bytes in a capacity 64 bytes larger. The last asks for 7 bytes
// but gets the bare prefix, since that alone is already longer.
constexpr TBlockShape BlockShapes[] = {{4 << 10, 60, 40}, {128 << 10, 1500, 80}, {20 << 10, 200, 90},
    {(3 << 20) / 2 + 64, 1, 3 << 20 >> 1}, {128 << 10, 1, 7}};

QByteArray BlockLine(int Block, int Line, int Bytes)
{
    QByteArray Text = "block " + QByteArray::number(Block) + " line " + QByteArray::number(Line) + ' ';
    Text.append(std::max<qsizetype>(Bytes - Text.size() - Line % 13, 0), char('a' + Block % 26));
    return Text;
}

// The result depends on the number alone. DiffersFrom relies on this: it builds the block a second
// time to compare with, so no case has to keep a copy of what it wrote.
std::unique_ptr<TLogBlock> ShapedBlock(int Block)
{
    const TBlockShape &Shape = BlockShapes[std::size_t(Block) % std::size(BlockShapes)];
    auto Made = std::make_unique<TLogBlock>(Shape.Capacity);
    for (int I = 0; I < Shape.Lines; ++I) {
        const QByteArray Line = BlockLine(Block, I, Shape.LineBytes);
        const auto Length = static_cast<std::uint32_t>(Line.size());
        // Add is called only for a length that Fits has accepted. Stopping early does no harm to
        // the comparison, as the rebuilt block stops at the same line.
        if (!Made->Fits(Length)) break;
        // Add takes the length, encoding and kind and hands back where the bytes go; the caller
        // fills them in. Encoding alternates by two and kind by three, so six lines in a row cover
        // each pairing.
        std::memcpy(Made->Add(Length, I % 2 ? TLogEncoding::Narrow : TLogEncoding::Utf8, TLogKind(I % 3)),
            Line.constData(), Length);
    }
    return Made;
}

// Empty when Read is Block's lines as they were written, else what differs.
QString DiffersFrom(const TLogBlock *Read, int Block)
{
    // A null block is how TLogBlockFile::Read reports a failed read, so it is told apart here from
    // a block with wrong contents.
    if (!Read) return QStringLiteral("block %1 could not be read").arg(Block);
    const std::unique_ptr<TLogBlock> Written = ShapedBlock(Block);
    // Comparing the counts first keeps the loop below within both blocks.
    if (Read->Count() != Written->Count())
        return QStringLiteral("block %1 has %2 lines, not %3").arg(Block).arg(Read->Count()).arg(Written->Count());
    for (std::size_t I = 0; I < Written->Count(); ++I)
        if (Read->Bytes(I) != Written->Bytes(I) || Read->Encoding(I) != Written->Encoding(I)
            || Read->Kind(I) != Written->Kind(I))
            return QStringLiteral("block %1 line %2 differs").arg(Block).arg(I);
    return {};
}

} // namespace

// What the log's store gives back of what it was given: lines, their kinds and encodings, in
// order, whatever their length; and an empty store after Clear. Each
// case runs on a store that keeps everything in memory, and again on one whose budget sends
// all but its newest lines to the file.
class tst_LogStore : public QObject {
    Q_OBJECT
public:
    // The budget is fixed for the life of the object. main() makes one object for each budget, and
    // cases that need particular limits set up a budget themselves.
    explicit tst_LogStore(TLogStoreBudget Budget)
        : FBudget(std::move(Budget))
    {
    }

private slots:
    // Qt Test runs the private slots in the order they are declared and takes a slot ending in
    // _data as the source of rows for the slot of the same name without it. The cases of this
    // first group all build their store from FBudget, so the two passes of main() differ for them.
    void lineIsItsPartsJoined_data();
    void lineIsItsPartsJoined();
    void kindAndEncodingKept_data();
    void kindAndEncodingKept();
    void manyLinesInOrder();
    void longLinesWhole();
    void clearEmpties();
    void factsKept();

    // Several cases from here on set up a budget or a block file of their own, so FBudget does not
    // matter to them. Those that need a file on disk are skipped when the build folder does not
    // offer one.
    void olderLinesGoToAPrivateFile();
    void longLinesAmongShortOnesInTheFile();
    void fileHoldsNoTextReadably();
    void noDiskPlaceIsAnnounced_data();
    void noDiskPlaceIsAnnounced();
    void folderNameIsKeptAsBytes();
    void fullMemoryDropsOldestWithNotice();
    void fullDiskKeepsTheFileAndDropsInMemory();
    void fileCapDropsOldestAndGivesBackItsRoom_data();
    void fileCapDropsOldestAndGivesBackItsRoom();
    void clearTruncatesAndFreesTheFile();
    void snapshotOutlivesTheStore();
    void rangeOfLines();
    void blocksReadBackOnManyThreadsAtOnce();
    void damagedRecordReadsAsNothingAndTheNextReadsWhole();

public:
    // A budget that leaves the newest 64 KiB in memory, with its file in a folder of its own.
    static TLogStoreBudget SmallFileBudget(const QString &Folder);

private:
    // Stores are built from this one value, so a case that changes limits works on a copy or on a
    // fresh budget.
    TLogStoreBudget FBudget;
    static bool DiskBacked(const QString &Folder);
};

TLogStoreBudget tst_LogStore::SmallFileBudget(const QString &Folder)
{
    return SpillingBudget(Folder);
}

// True when Folder lies on a file system that is neither of the two types excluded below. The
// folder is made first because statfs needs an existing path. A failed statfs counts as not on
// disk, which makes the callers skip or fall back instead of failing.
bool tst_LogStore::DiskBacked(const QString &Folder)
{
    struct statfs Info {};
    QDir().mkpath(Folder);
    // The type of f_type differs between platforms. The cast brings the larger number into that
    // type, so both sides compare alike even where the field is too narrow to hold it as a
    // positive value.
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
    // The length is given because the first byte is zero: without it the text would end there and
    // the row would test an empty line.
    QTest::newRow("any byte value") << QByteArrayList{QByteArray("\x00\xff\r\n\x01", 5)}
                                    << QByteArray("\x00\xff\r\n\x01", 5);
}

// The line under test stands between two fixed neighbours. A wrong length or a part lost or added
// at its ends would then also show in the count or in the lines around it.
void tst_LogStore::lineIsItsPartsJoined()
{
    QFETCH(QByteArrayList, parts);
    QFETCH(QByteArray, line);
    TLogStore Store(FBudget);
    Store.Append({"before"}, TLogEncoding::Utf8, TLogKind::Text);
    // Append is given its parts as a braced list, whose length is settled when the code is
    // compiled. Each number of parts that occurs in a row therefore needs its own case, and a new
    // row with another number fails until one is added.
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

// Two encodings times three kinds give six rows. The numbers in the row name keep the names
// distinct.
void tst_LogStore::kindAndEncodingKept_data()
{
    QTest::addColumn<TLogEncoding>("how");
    QTest::addColumn<TLogKind>("kind");
    for (TLogEncoding How : {TLogEncoding::Utf8, TLogEncoding::Narrow})
        for (TLogKind Kind : {TLogKind::Header, TLogKind::Text, TLogKind::Notice})
            QTest::addRow("%d/%d", int(How), int(Kind)) << How << Kind;
}

// A second line with fixed values follows before the first is read back, so a store that kept only
// the latest encoding or kind would fail in the rows that differ from it.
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
    // Encoding changes with every line and kind in steps of three, so the pairing repeats after
    // six lines. A read that is off by one line shows in the encoding as well as in the number.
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

// The long line has 3145735 bytes and the joined one twice that, 6291470. The empty line between
// them must still count as a line of its own, and the short ones at both ends show that ordinary
// lines are unharmed next to such lengths.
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

// Line() takes an index counted from the first line held, while FirstLine and EndLine give running
// numbers. After 100000 lines and Clear, the next line has index 0 but number 100000, and EndLine
// is one past it.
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

// The facts a line was given, by its index: times that step forward by a microsecond, stand
// still, go back, jump by years and are missing; sizes and places of every width.
static TLogFacts FactsOfLine(int I)
{
    const TLogKind Kind = static_cast<TLogKind>(I % 3);
    TLogFacts Facts;
    // Text lines carry sizes and parts but no time; the other kinds carry a time only.
    if (Kind == TLogKind::Text) {
        // The cast keeps the low 16 bits, so products beyond 65535 wrap: 70000 becomes 4464. Small
        // and large sizes thus alternate over the run.
        Facts.Size = static_cast<std::uint16_t>(I * 7);
        Facts.Part = static_cast<std::uint16_t>(I % 1025);
        // Stays between 61440 and 65535, so this value needs its full 16 bits while Part stays at
        // 1024 or less.
        Facts.Parts = static_cast<std::uint16_t>(65535 - I % 4096);
        return Facts;
    }
    constexpr TLogTime Christmas = 1798156800LL * 1000000; // 2026-12-25T00:00:00Z
    if (I % 101 == 0) return Facts;
    Facts.Time = Christmas + I / 2 - (I % 17 == 0 ? 5000000 : 0) + (I % 9973 == 0 ? TLogTime(3) << 45 : 0);
    return Facts;
}

void tst_LogStore::factsKept()
{
    TLogStore Store(FBudget);
    constexpr int Lines = 120000;
    // Numbers the lines from From on, so that a second run gets lines and facts that differ from
    // those of the first.
    auto Fill = [&Store](int From) {
        for (int I = From; I < From + Lines; ++I)
            Store.Append({NumberedLine(I)}, TLogEncoding::Narrow, static_cast<TLogKind>(I % 3), FactsOfLine(I));
        Store.Settle();
    };
    // Expects the store to hold exactly one Fill, starting at index 0. It returns a description of
    // the first line that differs, or an empty string, so the caller's QCOMPARE prints what was
    // read.
    auto Check = [&Store](int From) {
        for (int I = 0; I < Lines; ++I) {
            const TLogLine Line = Store.Line(I);
            if (Line.Facts != FactsOfLine(From + I) || Line.Bytes != NumberedLine(From + I))
                return QStringLiteral("line %1 reads %2 at %3, size %4, part %5 of %6")
                    .arg(From + I)
                    .arg(QString::fromUtf8(Line.Bytes))
                    .arg(Line.Facts.Time)
                    .arg(Line.Facts.Size)
                    .arg(Line.Facts.Part)
                    .arg(Line.Facts.Parts);
        }
        return QString();
    };
    Fill(0);
    QCOMPARE(Store.Dropped(), 0);
    QCOMPARE(Check(0), QString());
    // A snapshot reads them as the store does, from memory and from the file.
    std::int64_t Read = 0;
    QString Wrong;
    const TLogSnapshot Taken = Store.Snapshot(0, Lines);
    // A piece is a run of lines within one block. PieceBlock sets First to where the run begins in
    // that block, which need not be its first line. Read counts on across the pieces, so each line
    // is compared with the facts of its place in the whole snapshot.
    for (std::size_t Piece = 0; Piece < Taken.PieceCount(); ++Piece) {
        std::size_t First = 0;
        const std::shared_ptr<const TLogBlock> Block = Taken.PieceBlock(Piece, First);
        QVERIFY(Block);
        for (std::size_t Line = First; Line < First + std::size_t(Taken.PieceLines(Piece)); ++Line, ++Read)
            if (Wrong.isEmpty() && Block->Facts(Line) != FactsOfLine(static_cast<int>(Read)))
                Wrong = QString::number(Read);
    }
    QCOMPARE(Wrong, QString());
    // Shows that the pieces cover the range exactly; a missing piece at the end would leave Wrong
    // empty.
    QCOMPARE(Read, Lines);
    // After Clear, new lines keep their own facts, however far their times lie from the old ones.
    Store.Clear();
    // Starts at 120000, so a line left from before Clear would carry a number and facts that Check
    // does not expect at its index.
    Fill(Lines);
    QCOMPARE(Check(Lines), QString());
}

void tst_LogStore::olderLinesGoToAPrivateFile()
{
    // Made under the current folder and not in the system's temporary one, which is in memory on
    // many systems.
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
    // 64 KiB is what the budget leaves in memory, and 8 KiB is the allowance on top: 73728 bytes
    // for 200000 lines.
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
    // The open descriptor is the only way to the file, as the folder listing above has just been
    // shown to be empty.
    const QList<int> Open = DescriptorsInto(Folder);
    QCOMPARE(Open.size(), 1);
    struct stat Info {};
    QCOMPARE(fstat(Open.front(), &Info), 0);
    // No links means that the file has no name left: nobody can open it by path, and the system
    // frees it once its last descriptor and mapping are gone.
    QCOMPARE(Info.st_nlink, nlink_t(0));
    QCOMPARE(Info.st_mode & 0777, mode_t(0600));
    QVERIFY(Info.st_size > 0);
    struct stat FolderInfo {};
    QCOMPARE(stat(QFile::encodeName(Folder).constData(), &FolderInfo), 0);
    // This case makes only the parent folder, so the mode seen here is the one that the store gave
    // the folder.
    QCOMPARE(FolderInfo.st_mode & 0777, mode_t(0700));
}

// Makes 8003 lines: three rounds of 2000 short lines and one long one, then 2000 short ones. The
// long line of the second round is built as double length, so the large blocks differ in size as
// well.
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
    // Short lines follow the last long one, so that it is no longer the newest and can leave
    // memory too.
    for (int I = 0; I < 2000; ++I) Expected << NumberedLine(6000 + I);
    for (const QByteArray &Line : Expected) Store.Append({Line}, TLogEncoding::Narrow, TLogKind::Text);
    Store.Settle();
    QVERIFY(Store.HasFile());
    // One long line still held in memory would alone break this bound.
    QVERIFY(Store.MemoryBytes() < std::size_t(Long.size()));
    QCOMPARE(Store.Count(), Expected.size());
    for (qsizetype I = 0; I < Expected.size(); ++I)
        if (Store.Line(I).Bytes != Expected[I]) QFAIL(qPrintable(QStringLiteral("line %1 differs").arg(I)));
}

// The same 25 bytes are appended 20000 times, 500000 bytes in all and far more than the budget
// keeps in memory, so the file must receive many copies of the text searched for.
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
    // Opens the nameless file again through its descriptor's entry in /proc. This gives a reading
    // position of its own at the start of the file and leaves that of the store alone.
    QFile Contents(QStringLiteral("/proc/self/fd/%1").arg(Open.front()));
    QVERIFY(Contents.open(QIODevice::ReadOnly));
    const QByteArray Bytes = Contents.readAll();
    // Without this check, an empty file would pass the search below.
    QVERIFY(Bytes.size() > 1000);
    for (const QByteArray &Piece : {QByteArray("swordfish"), QByteArray("password"), QByteArray("the ")})
        QVERIFY2(!Bytes.contains(Piece), Piece.constData());
}

// The first column chooses what is prepared in the folder's place; the second is the reason that
// the notice must contain.
void tst_LogStore::noDiskPlaceIsAnnounced_data()
{
    QTest::addColumn<QString>("setUp");
    QTest::addColumn<QString>("why");
    QTest::newRow("folder in memory") << QStringLiteral("tmpfs") << QStringLiteral("is in memory, not on a disk");
    QTest::newRow("folder is a link") << QStringLiteral("link")
                                      << QStringLiteral("is not a folder but a link or a file");
    QTest::newRow("folder is a file") << QStringLiteral("file")
                                      << QStringLiteral("is not a folder but a link or a file");
    QTest::newRow("another user's folder") << QStringLiteral("foreign") << QStringLiteral("is not this user's own");
}

void tst_LogStore::noDiskPlaceIsAnnounced()
{
    QFETCH(QString, setUp);
    QFETCH(QString, why);
    QTemporaryDir Cache(QDir::currentPath() + QStringLiteral("/cache-XXXXXX"));
    QTemporaryDir Shm(QStringLiteral("/dev/shm/tst_LogStore-XXXXXX"));
    const QByteArray Folder = QFile::encodeName(Cache.path()) + "/kestrune";
    if (setUp == QLatin1String("tmpfs")) {
        // The row needs a folder that is in memory for certain, so it is skipped where /dev/shm
        // turns out to be something else.
        if (!Shm.isValid() || DiskBacked(Shm.path())) QSKIP("no tmpfs at /dev/shm");
        QVERIFY(QDir().mkdir(Shm.path() + QStringLiteral("/kestrune")));
        QVERIFY(
            symlink(QFile::encodeName(Shm.path() + QStringLiteral("/kestrune")).constData(), Folder.constData()) == 0);
        // Through a link the folder is refused before its file system is looked at: the
        // memory check is shown with the folder itself.
        TLogStoreBudget Direct = SmallFileBudget(Shm.path() + QStringLiteral("/kestrune"));
        TLogStore Store(Direct);
        for (int I = 0; I < 20000; ++I) Store.Append({NumberedLine(I)}, TLogEncoding::Utf8, TLogKind::Text);
        Store.Settle();
        QVERIFY(!Store.HasFile());
        QVERIFY(DescriptorsInto(Shm.path()).isEmpty());
        // The 20000 lines appended and the one notice.
        QCOMPARE(Store.Count(), 20001);
        qsizetype Notices = 0;
        for (qsizetype I = 0; I < Store.Count(); ++I) {
            const TLogLine Line = Store.Line(I);
            if (Line.Kind != TLogKind::Notice) continue;
            ++Notices;
            QVERIFY2(
                Line.Bytes.startsWith(
                    "The log is kept in memory only, up to 256 MiB, and its oldest lines are dropped beyond that: "),
                Line.Bytes);
            QVERIFY2(Line.Bytes.contains(why.toUtf8()), Line.Bytes);
        }
        QCOMPARE(Notices, 1);
        return;
    }
    QDir().mkpath(Cache.path());
    if (setUp == QLatin1String("link")) {
        QVERIFY(QDir().mkdir(Cache.path() + QStringLiteral("/elsewhere")));
        // The target is relative and so is looked up from the folder that holds the link, where
        // the real folder was made just above.
        QVERIFY(symlink("elsewhere", Folder.constData()) == 0);
    } else if (setUp == QLatin1String("file")) {
        // Opening for writing is enough to create the file; it is closed at the end of this
        // branch, before the store is made.
        QFile Plain(QFile::decodeName(Folder));
        QVERIFY(Plain.open(QIODevice::WriteOnly));
    } else {
        // Reached by the row for another user's folder. Giving a folder away takes root's rights,
        // and root itself is the user that the folder must not belong to.
        if (geteuid() != 0) QSKIP("only root can give a folder to another user here");
        QVERIFY(mkdir(Folder.constData(), 0700) == 0);
        QVERIFY(chown(Folder.constData(), 65534, 65534) == 0);
    }
    TLogStore Store(SmallFileBudget(QFile::decodeName(Folder)));
    for (int I = 0; I < 20000; ++I) Store.Append({NumberedLine(I)}, TLogEncoding::Utf8, TLogKind::Text);
    Store.Settle();
    QVERIFY(!Store.HasFile());
    QVERIFY(DescriptorsInto(Cache.path()).isEmpty());
    // Every line is kept, and one notice says why the log stays in memory.
    QCOMPARE(Store.Count(), 20001);
    qsizetype Notices = 0;
    // Advances on numbered lines only. The notice may therefore stand anywhere, while a line that
    // is missing, doubled or out of order still fails.
    qint64 Next = 0;
    for (qsizetype I = 0; I < Store.Count(); ++I) {
        const TLogLine Line = Store.Line(I);
        if (Line.Kind == TLogKind::Notice) {
            ++Notices;
            QVERIFY2(
                Line.Bytes.startsWith(
                    "The log is kept in memory only, up to 256 MiB, and its oldest lines are dropped beyond that: "),
                Line.Bytes);
            QVERIFY2(Line.Bytes.contains(why.toUtf8()), Line.Bytes);
            continue;
        }
        QCOMPARE(Line.Bytes, NumberedLine(Next++));
    }
    QCOMPARE(Notices, 1);
    QCOMPARE(Next, 20000);
}

void tst_LogStore::folderNameIsKeptAsBytes()
{
    QTemporaryDir Cache(QDir::currentPath() + QStringLiteral("/cache-XXXXXX"));
    if (!DiskBacked(Cache.path())) QSKIP("the build folder is not on a disk-backed file system");
    // Not valid text in any UTF-8 locale: the file must go into this folder, not one whose
    // name went through text and back.
    const QByteArray Folder = QFile::encodeName(Cache.path()) + "/cache-\xff\xfe";
    // SmallFileBudget takes a QString, which could not carry these bytes unchanged. The folder is
    // therefore set directly on the next line, and the other limits are kept from the helper.
    TLogStoreBudget Budget = SmallFileBudget(QString());
    Budget.Folder = Folder;
    TLogStore Store(Budget);
    for (int I = 0; I < 20000; ++I) Store.Append({NumberedLine(I)}, TLogEncoding::Utf8, TLogKind::Text);
    Store.Settle();
    QVERIFY(Store.HasFile());
    struct stat Info {};
    QVERIFY(stat(Folder.constData(), &Info) == 0 && S_ISDIR(Info.st_mode));
    QCOMPARE(Info.st_mode & 0777, 0700u);
    int Into = 0;
    const QDir Fds(QStringLiteral("/proc/self/fd"));
    // DescriptorsInto takes the folder as text and cannot be used for this name, so the links are
    // read and compared as bytes.
    for (const QString &Name : Fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        char Target[4096];
        // readlink puts no zero at the end and returns -1 on failure, so the length is checked and
        // passed on with the buffer.
        const ssize_t Length = readlink(QFile::encodeName(Fds.filePath(Name)).constData(), Target, sizeof Target);
        if (Length > 0 && QByteArray(Target, Length).startsWith(Folder + '/')) ++Into;
    }
    QCOMPARE(Into, 1);
    // QTemporaryDir removes by text, which cannot name this folder.
    Store.Clear();
    bool Removed = false;
    // QTRY_VERIFY may evaluate its condition again after it has held. Removed remembers the
    // success, because a second rmdir would find no folder and fail.
    QTRY_VERIFY(Removed = Removed || rmdir(Folder.constData()) == 0);
}

// What the log holds after drops, checked line by line against what was appended: numbered
// lines in order, each gap between them no wider than the notices there report, notices that
// report older lines only at the start, and the notices' counts adding up to Dropped().
struct TAccount {
    // -1 stands for no numbered line seen yet, as 0 is a valid number.
    qint64 FirstText = -1;
    qint64 LastText = -1;
    qint64 TextLines = 0;
    // The sum of the counts in the drop notices; callers compare it with Dropped().
    qint64 Reported = 0;
    qsizetype DropNotices = 0;
    // Notices that do not speak of dropped lines, in the order they stand, for the caller to
    // compare by their text.
    QByteArrayList Others;
};

// Reports what is out of order through qWarning and goes on. The callers turn warnings into
// failures with failOnWarning before they call it; without that, gaps and misplaced notices would
// only be printed.
static TAccount Account(const TLogStore &Store)
{
    TAccount Seen;
    // Lines reported dropped since the last numbered line, which is the most that may be missing
    // before the next one.
    qint64 Between = 0;
    for (qsizetype I = 0; I < Store.Count(); ++I) {
        const TLogLine Line = Store.Line(I);
        if (Line.Kind == TLogKind::Notice) {
            const bool Older = Line.Bytes.endsWith(" older lines were dropped: no room left for the log");
            const bool Here = Line.Bytes.endsWith(" lines were dropped here: no room left for the log");
            if (!Older && !Here) {
                Seen.Others << Line.Bytes;
                continue;
            }
            // Once a numbered line has been seen, a notice of older lines is out of place; drops
            // further on are reported with the other wording.
            if (Older && Seen.LastText >= 0)
                qWarning("a notice of older lines after the start: %s", Line.Bytes.constData());
            // The count is the text before the first space: 120 older lines gives 120.
            const qint64 Count = Line.Bytes.left(Line.Bytes.indexOf(' ')).toLongLong();
            Seen.Reported += Count;
            Between += Count;
            ++Seen.DropNotices;
            continue;
        }
        // Text that is no number converts to 0, and building the line again from the result
        // catches that, as it then differs from what was read.
        const qint64 Number = Line.Bytes.mid(12).toLongLong();
        if (Line.Bytes != NumberedLine(Number)) qWarning("not a numbered line: %s", Line.Bytes.constData());
        if (Seen.LastText >= 0) {
            const qint64 Gap = Number - Seen.LastText - 1;
            if (Gap < 0 || Gap > Between || (Between == 0 && Gap != 0))
                qWarning("line %lld follows line %lld with %lld reported between", Number, Seen.LastText, Between);
        } else {
            // What is missing before the first numbered line is not judged here; the caller
            // compares FirstText or the totals.
            Seen.FirstText = Number;
        }
        Seen.LastText = Number;
        Between = 0;
        ++Seen.TextLines;
    }
    return Seen;
}

// The lines have about 1.7 MB of text, many times the limit of 256 KiB, so drops are certain. What
// remains must be the newest lines behind a single notice that accounts for the rest.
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
    // The allowance of 8 KiB is two blocks of this budget.
    QVERIFY(Store.MemoryBytes() <= (256 + 8) << 10);
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
    const TAccount Seen = Account(Store);
    QCOMPARE(Seen.LastText, Lines - 1);
    QCOMPARE(Seen.TextLines + Seen.Reported, Lines);
    QCOMPARE(Seen.Reported, Store.Dropped());
    // Notices of older lines merge: however many drops, one stands at the start.
    QCOMPARE(Seen.DropNotices, 1);
    QVERIFY(Seen.Others.isEmpty());
    // False although lines were dropped, because they went from the start only. The case with the
    // full disk expects true, where the beginning stays and later lines go.
    QVERIFY(!Store.Collapsed());
    // Subtracting FirstLine turns a running number into an index. The number was kept from before
    // the last appends and must still lead to the same line, whatever was dropped at the start
    // since.
    QCOMPARE(Store.Line(static_cast<qsizetype>(Marked - Store.FirstLine())).Bytes, NumberedLine(Lines - 20));
}

void tst_LogStore::fullDiskKeepsTheFileAndDropsInMemory()
{
    QTemporaryDir Cache(QDir::currentPath() + QStringLiteral("/cache-XXXXXX"));
    const QString Folder = Cache.path() + QStringLiteral("/kestrune");
    if (!DiskBacked(Cache.path())) QSKIP("the build folder is not on a disk-backed file system");
    TLogStoreBudget Budget = SmallFileBudget(Folder);
    Budget.LimitBytes = 512 << 10;
    // Short, so that the second half of the case can wait out the pause before the file is tried
    // again.
    Budget.RetryAfter = std::chrono::milliseconds(20);
    TLogStore Store(Budget);
    constexpr int Lines = 150000;
    // The serial of each numbered line, at the index of its number. It is read right after the
    // append, while that line is the last one.
    std::vector<qint64> Serials;
    Serials.reserve(2 * Lines);
    auto AppendNumbered = [&](int From, int To) {
        for (int I = From; I < To; ++I) {
            Store.Append({NumberedLine(I)}, TLogEncoding::Utf8, TLogKind::Text);
            Serials.push_back(Store.EndSerial() - 1);
            if (I % 1000 == 0) Store.Settle();
        }
        Store.Settle();
    };
    std::uint64_t FileBytesWhenFull = 0;
    {
        // The limit holds to the end of this block, so all writes of the first half and the
        // reading of FileBytes must stay inside it. After the brace the file can grow again.
        const TFileSizeLimit Full(64 << 10);
        QVERIFY(Full.Active());
        AppendNumbered(0, Lines);
        FileBytesWhenFull = Store.FileBytes();
    }
    QVERIFY(FileBytesWhenFull > 0);
    QVERIFY(Store.Dropped() > 0);
    QVERIFY(Store.MemoryBytes() <= (512 + 8) << 10);
    // Lines in the file remain and later ones were dropped, so the numbers no longer run on
    // without gaps.
    QVERIFY(Store.Collapsed());
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
    TAccount Seen = Account(Store);
    // The lines in the file cost no memory and stay: the log still starts at its first line.
    QCOMPARE(Seen.FirstText, 0);
    QCOMPARE(Seen.LastText, Lines - 1);
    QCOMPARE(Seen.Reported, Store.Dropped());
    QCOMPARE(Seen.TextLines + Seen.Reported, Lines);
    QVERIFY(Seen.DropNotices >= 1);
    QCOMPARE(Seen.Others.size(), 1);
    QCOMPARE(Seen.Others.front(),
        QByteArray("The log's file could not be written (") + std::strerror(EFBIG)
            + "): newer lines are kept in memory, up to 512 KiB.");
    // A line's serial finds it wherever numbers moved; once it is gone, it names nothing or,
    // for the last line of a stretch, the notice that took the stretch's place.
    qint64 Gone = 0;
    for (int I = 0; I < Lines; ++I) {
        // A negative result means that the line is gone. It must not be turned into an index, so
        // the next line uses an empty line in its place.
        const qint64 Number = Store.LineOfSerial(Serials[std::size_t(I)]);
        const TLogLine Line = Number < 0 ? TLogLine{} : Store.Line(static_cast<qsizetype>(Number - Store.FirstLine()));
        // A serial that leads to a notice counts as gone as well, since the notice stands where
        // the dropped line was.
        if (Number < 0 || Line.Kind == TLogKind::Notice)
            ++Gone;
        else if (Line.Bytes != NumberedLine(I))
            QFAIL(Line.Bytes.constData());
    }
    // Each numbered line is either still held or gone, so both ways of counting must agree.
    QCOMPARE(Gone, Lines - Seen.TextLines);

    // With room again, the file is written again, and memory goes back to the newest lines.
    QTest::qSleep(40);
    AppendNumbered(Lines, 2 * Lines);
    QVERIFY(Store.FileBytes() > FileBytesWhenFull);
    // 96 KiB, far below the 512 KiB allowed while the file could not be written: the lines that
    // had gathered in memory must have left it.
    QVERIFY2(Store.MemoryBytes() <= (64 + 32) << 10, QByteArray::number(qulonglong(Store.MemoryBytes())));
    Seen = Account(Store);
    QCOMPARE(Seen.LastText, 2 * Lines - 1);
    QCOMPARE(Seen.Reported, Store.Dropped());
    // The notice of the failed write is still there, and the one of the recovery comes after it.
    QCOMPARE(Seen.Others.size(), 2);
    QCOMPARE(Seen.Others.back(), QByteArray("The log's file is written again."));
}

// Tries it out with a file of 64 KiB in the folder, since support depends on the file system. The
// data is flushed first because fallocate works on the descriptor and knows nothing of QFile's
// buffer. Linux accepts punching a hole only together with the flag that keeps the size.
static bool HolesCanBePunched(const QString &Folder)
{
    QFile Probe(Folder + QStringLiteral("/probe"));
    if (!Probe.open(QIODevice::ReadWrite) || !Probe.write(QByteArray(1 << 16, 'x')) || !Probe.flush()) return false;
    const bool Punched = fallocate(Probe.handle(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, 1 << 16) == 0;
    Probe.remove();
    return Punched;
}

// Each row sets one of the two caps and passes 0 for the other, so that each is seen to cause
// drops by itself.
void tst_LogStore::fileCapDropsOldestAndGivesBackItsRoom_data()
{
    QTest::addColumn<quint64>("capBytes");
    QTest::addColumn<qsizetype>("capBlocks");
    QTest::newRow("by bytes") << quint64(192 << 10) << qsizetype(0);
    QTest::newRow("by blocks") << quint64(0) << qsizetype(64);
}

void tst_LogStore::fileCapDropsOldestAndGivesBackItsRoom()
{
    QFETCH(quint64, capBytes);
    QFETCH(qsizetype, capBlocks);
    QTemporaryDir Cache(QDir::currentPath() + QStringLiteral("/cache-XXXXXX"));
    const QString Folder = Cache.path() + QStringLiteral("/kestrune");
    if (!DiskBacked(Cache.path())) QSKIP("the build folder is not on a disk-backed file system");
    if (!HolesCanBePunched(Cache.path())) QSKIP("the build folder's file system cannot punch holes");
    TLogStoreBudget Budget = SmallFileBudget(Folder);
    Budget.FileBytes = capBytes;
    Budget.FileBlocks = static_cast<std::size_t>(capBlocks);
    TLogStore Store(Budget);
    constexpr int Lines = 300000;
    for (int I = 0; I < Lines; ++I) {
        Store.Append({NumberedLine(I)}, TLogEncoding::Utf8, TLogKind::Text);
        if (I % 1000 == 0) Store.Settle();
    }
    Store.Settle();
    QVERIFY(Store.Dropped() > 0);
    // Only the first row has a limit in bytes to compare with.
    if (capBytes) QVERIFY(Store.FileBytes() <= capBytes);
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
    const TAccount Seen = Account(Store);
    QCOMPARE(Seen.LastText, Lines - 1);
    QCOMPARE(Seen.TextLines + Seen.Reported, Lines);
    QCOMPARE(Seen.Reported, Store.Dropped());
    QCOMPARE(Seen.DropNotices, 1);
    QVERIFY(Store.Line(0).Bytes.endsWith(" older lines were dropped: no room left for the log"));
    QVERIFY(!Store.Collapsed());
    // What the dropped lines took is given back: the file holds little more than its lines.
    const QList<int> Files = DescriptorsInto(Folder);
    QCOMPARE(Files.size(), 1);
    struct stat Info {};
    QVERIFY(fstat(Files.front(), &Info) == 0);
    // st_blocks counts units of 512 bytes that are really allocated, unlike st_size, which
    // includes the holes. 256 KiB are allowed on top of what the store says it holds.
    QVERIFY2(std::uint64_t(Info.st_blocks) * 512 <= Store.FileBytes() + (256 << 10),
        qPrintable(QStringLiteral("%1 bytes allocated for %2").arg(Info.st_blocks * 512).arg(Store.FileBytes())));
    // The file's length goes far beyond what it holds, so the room was given back by holes at
    // places already written and not by keeping the file short.
    QVERIFY(std::uint64_t(Info.st_size) > 2 * Store.FileBytes());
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
    // Tried repeatedly, since the descriptor may be closed a little after Clear has returned.
    QTRY_VERIFY(DescriptorsInto(Folder).isEmpty());
    // The store goes on afterwards, with a new file once it needs one.
    for (int I = 0; I < 100000; ++I) Store.Append({NumberedLine(I)}, TLogEncoding::Utf8, TLogKind::Text);
    Store.Settle();
    QCOMPARE(DescriptorsInto(Folder).size(), 1);
    // An index, so it means the first line of the second batch. The numbers start from 0 again,
    // and only reading from the new file gives the right text.
    QCOMPARE(Store.Line(0).Bytes, NumberedLine(0));
    QCOMPARE(Store.Line(99999).Bytes, NumberedLine(99999));
}

void tst_LogStore::snapshotOutlivesTheStore()
{
    QTemporaryDir Cache(QDir::currentPath() + QStringLiteral("/cache-XXXXXX"));
    // Without a disk the case still runs, on the budget of this pass, because a snapshot must
    // outlive its store there too.
    TLogStoreBudget Budget = FBudget;
    if (DiskBacked(Cache.path())) Budget = SmallFileBudget(Cache.path() + QStringLiteral("/kestrune"));
    auto Store = std::make_unique<TLogStore>(Budget);
    for (int I = 0; I < 50000; ++I) Store->Append({NumberedLine(I)}, TLogEncoding::Narrow, TLogKind::Header);
    Store->Settle();
    const TLogSnapshot Taken = Store->Snapshot(10, 49990);
    // New lines, Clear and the end of the store each could take away what the snapshot reads. The
    // later lines have another encoding and kind, so any of them showing up would fail the check
    // below.
    for (int I = 0; I < 1000; ++I) Store->Append({"later"}, TLogEncoding::Utf8, TLogKind::Text);
    Store->Clear();
    Store.reset();
    QCOMPARE(Taken.Count(), 49980);
    qint64 Next = 10;
    // Returning false makes the walk end early, so that the result is not Done and Next stops at
    // the first wrong line.
    const auto Read = Taken.ForEach([&Next](QByteArrayView Bytes, TLogEncoding How, TLogKind Kind) {
        if (Bytes != NumberedLine(Next) || How != TLogEncoding::Narrow || Kind != TLogKind::Header) return false;
        ++Next;
        return true;
    });
    QCOMPARE(Read, TLogSnapshot::TRead::Done);
    QCOMPARE(Next, 49990);
}

// A range is cut to the lines that exist. From 29000, only 1000 of the 2000 asked for are left. A
// start below 0 is moved to 0 and still gives the full 10 lines, not 5, and a start at the end
// gives none.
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

void tst_LogStore::blocksReadBackOnManyThreadsAtOnce()
{
    QTemporaryDir Cache(QDir::currentPath() + QStringLiteral("/cache-XXXXXX"));
    if (!DiskBacked(Cache.path())) QSKIP("the build folder is not on a disk-backed file system");
    QString Why;
    const std::unique_ptr<TLogBlockFile> File = TLogBlockFile::Open(QFile::encodeName(Cache.path()) + "/kestrune", Why);
    QVERIFY2(File, qPrintable(Why));
    // Eight blocks of each of the five shapes.
    constexpr int Blocks = 40;
    // Sized in advance so that block B has its place at index B. The threads only read this list,
    // which is why it needs no lock.
    std::vector<TLogBlockPlace> Places(Blocks);
    for (int B = 0; B < Blocks; ++B) QVERIFY(File->Write(*ShapedBlock(B), Places[std::size_t(B)]));

    // Each thread reads every block twice in an order of its own, holding a few at once, and
    // hands its last ones over as it ends: they must read whole after it has gone.
    constexpr int Threads = 8;
    // Guards Faults and HandedOver, which all threads append to.
    std::mutex Guard;
    QStringList Faults;
    std::vector<std::pair<int, std::unique_ptr<TLogBlock>>> HandedOver;
    {
        // Leaving this scope joins the threads, so the lists can be read below without the lock.
        // They are declared outside it and so outlive the threads.
        std::vector<std::jthread> Readers;
        // T is captured by value, as the loop goes on changing it while the threads already run.
        for (int T = 0; T < Threads; ++T)
            Readers.emplace_back([&, T] {
                std::deque<std::pair<int, std::unique_ptr<TLogBlock>>> Held;
                for (int Step = 0; Step < 2 * Blocks; ++Step) {
                    // The step is 3 for odd threads and 37, which is 3 backwards, for even ones.
                    // Neither shares a factor with 40, so 80 steps meet each block exactly twice.
                    // Thread 1 reads 7, 10, 13 and thread 2 reads 14, 11, 8.
                    const int B = (T * 7 + Step * (T % 2 ? 3 : Blocks - 3)) % Blocks;
                    Held.emplace_back(B, File->Read(Places[std::size_t(B)]));
                    // Thread T keeps T % 4 blocks back while it reads on, so a block is often
                    // checked after later reads on the same thread. A buffer shared between reads
                    // would show as a difference.
                    if (Held.size() > std::size_t(T % 4)) {
                        const QString Fault = DiffersFrom(Held.front().second.get(), Held.front().first);
                        Held.pop_front();
                        // The lock is taken only for a fault, so reads and comparisons of
                        // different threads can overlap.
                        if (Fault.isEmpty()) continue;
                        const std::lock_guard Lock(Guard);
                        Faults << Fault;
                    }
                }
                const std::lock_guard Lock(Guard);
                // Moves on the T % 4 blocks still held, 12 over all eight threads. Threads 0 and 4
                // have none to give.
                for (auto &Kept : Held) HandedOver.push_back(std::move(Kept));
            });
    }
    QVERIFY2(Faults.isEmpty(), qPrintable(Faults.join(u'\n')));
    QVERIFY(!HandedOver.empty());
    for (const auto &[B, Block] : HandedOver) QCOMPARE(DiffersFrom(Block.get(), B), QString());
    // Let go of here, then read again here, in the GUI thread's turn.
    HandedOver.clear();
    for (int B = 0; B < Blocks; ++B) QCOMPARE(DiffersFrom(File->Read(Places[std::size_t(B)]).get(), B), QString());
}

void tst_LogStore::damagedRecordReadsAsNothingAndTheNextReadsWhole()
{
    QTemporaryDir Cache(QDir::currentPath() + QStringLiteral("/cache-XXXXXX"));
    if (!DiskBacked(Cache.path())) QSKIP("the build folder is not on a disk-backed file system");
    const QString Folder = Cache.path() + QStringLiteral("/kestrune");
    QString Why;
    const std::unique_ptr<TLogBlockFile> File = TLogBlockFile::Open(QFile::encodeName(Folder), Why);
    QVERIFY2(File, qPrintable(Why));
    std::vector<TLogBlockPlace> Places(3);
    // Blocks 1, 2 and 3 go to places 0, 1 and 2, so the number given to DiffersFrom below is one
    // more than the index of the place.
    for (int B = 0; B < 3; ++B) QVERIFY(File->Write(*ShapedBlock(B + 1), Places[std::size_t(B)]));
    const QList<int> Open = DescriptorsInto(Folder);
    QCOMPARE(Open.size(), 1);

    // One byte changed in the middle record's sealed text: it fails to verify.
    const off_t Middle = static_cast<off_t>(Places[1].Offset + Places[1].Stored / 2);
    unsigned char Byte = 0;
    QCOMPARE(pread(Open.front(), &Byte, 1, Middle), ssize_t(1));
    // Flipping a bit changes the byte whatever its value was; writing a fixed one might not.
    Byte ^= 0x20;
    QCOMPARE(pwrite(Open.front(), &Byte, 1, Middle), ssize_t(1));
    QVERIFY(!File->Read(Places[1]));
    // The record after the damaged one must read whole, so the failed read may leave nothing
    // behind that spoils the next.
    QCOMPARE(DiffersFrom(File->Read(Places[2]).get(), 3), QString());
    // A place that does not say the block's true size, or lies past the file's end.
    TLogBlockPlace Wrong = Places[0];
    Wrong.Raw -= 1;
    QVERIFY(!File->Read(Wrong));
    Wrong = Places[2];
    // Moves the place on by the whole length of the last record, to where nothing was written.
    Wrong.Offset += Places[2].Stored;
    QVERIFY(!File->Read(Wrong));
    QCOMPARE(DiffersFrom(File->Read(Places[0]).get(), 1), QString());
}

// Returns the failed cases of both passes added up, so a failure in the first is not hidden by a
// clean second pass.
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
        // Each pass gets a new object, as the budget is set only by the constructor.
        tst_LogStore Test(Budget);
        Failed += QTest::qExec(&Test, argc, argv);
    }
    return Failed;
}
#include "tst_LogStore.moc"
