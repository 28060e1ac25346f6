// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogSaveFile.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <optional>

Q_DECLARE_METATYPE(TLogSaveFile::TTemporary)

namespace {

QStringList FilesIn(const QString &Folder)
{
    return QDir(Folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden | QDir::System);
}

QByteArray Contents(const QString &Path)
{
    QFile File(Path);
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
}

bool WriteAll(int Descriptor, const QByteArray &Bytes)
{
    return ::write(Descriptor, Bytes.constData(), static_cast<size_t>(Bytes.size())) == Bytes.size();
}

// Makes Path hold Bytes, with Mode.
bool MakeFile(const QString &Path, const QByteArray &Bytes, mode_t Mode)
{
    QFile File(Path);
    return File.open(QIODevice::WriteOnly) && File.write(Bytes) == Bytes.size() && (File.close(), true)
        && ::chmod(QFile::encodeName(Path).constData(), Mode) == 0;
}

mode_t ModeOf(const QString &Path)
{
    struct stat Status {};
    return ::stat(QFile::encodeName(Path).constData(), &Status) == 0 ? Status.st_mode & 07777 : 0;
}

// Takes CAP_DAC_READ_SEARCH out of this thread's effective set while it lives, as for a user
// who is not root; it comes back from the permitted set at the end.
class TWithoutReadSearch {
public:
    TWithoutReadSearch()
    {
        if (::syscall(SYS_capget, &FHeader, FSaved) != 0) return;
        __user_cap_data_struct Reduced[2] = {FSaved[0], FSaved[1]};
        Reduced[CAP_DAC_READ_SEARCH / 32].effective &= ~(1u << (CAP_DAC_READ_SEARCH % 32));
        FReduced = ::syscall(SYS_capset, &FHeader, Reduced) == 0;
    }
    ~TWithoutReadSearch()
    {
        if (FReduced) ::syscall(SYS_capset, &FHeader, FSaved);
    }
    TWithoutReadSearch(const TWithoutReadSearch &) = delete;
    TWithoutReadSearch &operator=(const TWithoutReadSearch &) = delete;

private:
    __user_cap_header_struct FHeader{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct FSaved[2]{};
    bool FReduced = false;
};

} // namespace

// The file a save writes: it takes the target's name only on Commit, and nothing else of it is
// ever left in the folder, whether it is unnamed or, where the file system has no unnamed
// files, a hidden named one.
class tst_LogSaveFile : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void commitGivesTheName_data();
    void commitGivesTheName();
    void discardedLeavesTheFolderAsItWas_data();
    void discardedLeavesTheFolderAsItWas();
    void missingFolderIsAnError_data();
    void missingFolderIsAnError();
    void folderThatTakesNoFileSaysSo_data() { missingFolderIsAnError_data(); }
    void folderThatTakesNoFileSaysSo();
    void killedSaveLeavesNothing_data();
    void killedSaveLeavesNothing();

private:
    static void Kinds();
};

void tst_LogSaveFile::initTestCase()
{
    // The folders of this test are where the system makes temporary files; that file system must
    // have unnamed files, or the unnamed rows would test the named kind twice.
    QTemporaryDir Folder;
    const TLogSaveFile File(Folder.filePath(QStringLiteral("probe")));
    QCOMPARE(File.Error(), 0);
    if (File.Kind() != TLogSaveFile::TTemporary::Unnamed) QSKIP("the temporary folder's file system has no O_TMPFILE");
}

void tst_LogSaveFile::Kinds()
{
    QTest::addColumn<TLogSaveFile::TTemporary>("kind");
}

void tst_LogSaveFile::commitGivesTheName_data()
{
    Kinds();
    QTest::addColumn<bool>("existing");
    QTest::addColumn<bool>("readSearch");
    for (const auto &[Name, Kind] : {std::pair{"unnamed", TLogSaveFile::TTemporary::Unnamed},
             std::pair{"named", TLogSaveFile::TTemporary::Named}}) {
        QTest::addRow("%s, new file", Name) << Kind << false << true;
        QTest::addRow("%s, replacing", Name) << Kind << true << true;
    }
    // As for a user who is not root: older kernels let only CAP_DAC_READ_SEARCH link the
    // descriptor itself, and the file is then linked by its name under /proc.
    QTest::newRow("unnamed, new file, without CAP_DAC_READ_SEARCH")
        << TLogSaveFile::TTemporary::Unnamed << false << false;
    QTest::newRow("unnamed, replacing, without CAP_DAC_READ_SEARCH")
        << TLogSaveFile::TTemporary::Unnamed << true << false;
}

void tst_LogSaveFile::commitGivesTheName()
{
    QFETCH(TLogSaveFile::TTemporary, kind);
    QFETCH(bool, existing);
    QFETCH(bool, readSearch);
    QTemporaryDir Folder;
    const QString Target = Folder.filePath(QStringLiteral("log.txt"));
    if (existing) QVERIFY(MakeFile(Target, "old\n", 0644));
    std::optional<TWithoutReadSearch> Without;
    if (!readSearch) Without.emplace();
    {
        TLogSaveFile File(Target, kind);
        QCOMPARE(File.Error(), 0);
        QCOMPARE(File.Kind(), kind);
        QVERIFY(WriteAll(File.Descriptor(), "new\n"));
        // Until it is committed, the target is what it was, and an unnamed file shows nowhere.
        QCOMPARE(Contents(Target), existing ? QByteArray("old\n") : QByteArray());
        QCOMPARE(FilesIn(Folder.path()).size(), int(existing) + int(kind == TLogSaveFile::TTemporary::Named));
        QCOMPARE(File.Commit(), 0);
        QCOMPARE(File.Descriptor(), -1);
    }
    QCOMPARE(Contents(Target), QByteArray("new\n"));
    QCOMPARE(ModeOf(Target), existing ? mode_t(0644) : mode_t(0600));
    QCOMPARE(FilesIn(Folder.path()), QStringList{QStringLiteral("log.txt")});
}

void tst_LogSaveFile::discardedLeavesTheFolderAsItWas_data()
{
    commitGivesTheName_data();
}

void tst_LogSaveFile::discardedLeavesTheFolderAsItWas()
{
    QFETCH(TLogSaveFile::TTemporary, kind);
    QFETCH(bool, existing);
    QTemporaryDir Folder;
    const QString Target = Folder.filePath(QStringLiteral("log.txt"));
    if (existing) QVERIFY(MakeFile(Target, "old\n", 0640));
    {
        TLogSaveFile File(Target, kind);
        QCOMPARE(File.Error(), 0);
        QVERIFY(WriteAll(File.Descriptor(), "new\n"));
    }
    QCOMPARE(FilesIn(Folder.path()), existing ? QStringList{QStringLiteral("log.txt")} : QStringList());
    if (existing) {
        QCOMPARE(Contents(Target), QByteArray("old\n"));
        QCOMPARE(ModeOf(Target), mode_t(0640));
    }
}

void tst_LogSaveFile::missingFolderIsAnError_data()
{
    Kinds();
    QTest::newRow("unnamed") << TLogSaveFile::TTemporary::Unnamed;
    QTest::newRow("named") << TLogSaveFile::TTemporary::Named;
}

void tst_LogSaveFile::missingFolderIsAnError()
{
    QFETCH(TLogSaveFile::TTemporary, kind);
    QTemporaryDir Folder;
    TLogSaveFile File(Folder.filePath(QStringLiteral("missing/log.txt")), kind);
    QCOMPARE(File.Error(), ENOENT);
    QCOMPARE(File.Descriptor(), -1);
    QCOMPARE(File.Commit(), ENOENT);
    QCOMPARE(FilesIn(Folder.path()), QStringList());
}

void tst_LogSaveFile::folderThatTakesNoFileSaysSo()
{
    QFETCH(TLogSaveFile::TTemporary, kind);
    // The folder and the file are there; the file system makes no new file in it.
    TLogSaveFile File(QStringLiteral("/proc/version"), kind);
    QCOMPARE(File.Error(), EOPNOTSUPP);
    QCOMPARE(File.Descriptor(), -1);
}

void tst_LogSaveFile::killedSaveLeavesNothing_data()
{
    QTest::addColumn<bool>("existing");
    QTest::newRow("new file") << false;
    QTest::newRow("replacing") << true;
}

void tst_LogSaveFile::killedSaveLeavesNothing()
{
    QFETCH(bool, existing);
    QTemporaryDir Folder;
    const QString Target = Folder.filePath(QStringLiteral("log.txt"));
    if (existing) QVERIFY(MakeFile(Target, "old\n", 0644));
    QProcess Child;
    Child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    Child.start(QStringLiteral(LOG_SAVE_CHILD_PATH), {Target});
    QVERIFY(Child.waitForStarted());
    QByteArray Said;
    while (!Said.contains("saving\n") && Child.waitForReadyRead(30000)) Said += Child.readAllStandardOutput();
    QCOMPARE(Said, QByteArray("saving\n"));
    ::kill(static_cast<pid_t>(Child.processId()), SIGKILL);
    QVERIFY(Child.waitForFinished(10000));
    QCOMPARE(Child.exitStatus(), QProcess::CrashExit);
    QCOMPARE(FilesIn(Folder.path()), existing ? QStringList{QStringLiteral("log.txt")} : QStringList());
    if (existing) QCOMPARE(Contents(Target), QByteArray("old\n"));
}

QTEST_GUILESS_MAIN(tst_LogSaveFile)
#include "tst_LogSaveFile.moc"
