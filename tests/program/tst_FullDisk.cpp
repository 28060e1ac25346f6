// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "OwnNetwork.h"
#include "RawUdp.h"
#include "SaveByKeys.h"
#include "ShownProgram.h"
#include "TestDisplay.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/statvfs.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <memory>

namespace {

// A line that compresses badly, numbered, so that its blocks fill the file quickly and the
// saved log shows which lines it kept.
QByteArray NoisyLine(int Number, std::uint64_t &Noise)
{
    QByteArray Line = QByteArray::number(Number) + ' ';
    for (int Word = 0; Word < 4; ++Word) {
        Noise ^= Noise << 13;
        Noise ^= Noise >> 7;
        Noise ^= Noise << 17;
        Line += QByteArray::number(static_cast<qulonglong>(Noise), 36) + ' ';
    }
    return Line;
}

std::uint64_t UsedBytes(const QString &Folder)
{
    struct statvfs Info {};
    if (statvfs(QFile::encodeName(Folder).constData(), &Info) != 0) return 0;
    return std::uint64_t(Info.f_blocks - Info.f_bfree) * Info.f_frsize;
}

bool Run(const QString &Program, const QStringList &Arguments)
{
    QProcess Tool;
    Tool.setProcessChannelMode(QProcess::ForwardedChannels);
    Tool.start(Program, Arguments);
    return Tool.waitForFinished(30000) && Tool.exitStatus() == QProcess::NormalExit && Tool.exitCode() == 0;
}

} // namespace

// The program whose log's file system fills while it runs, made by the test: a small ext4 file
// system mounted from an image (so the test needs root, and runs in a network namespace of its
// own that leaves it in the machine's user namespace).
class tst_FullDisk : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void fullFileSystemKeepsTheLog();

private:
    QTemporaryDir FWork;
    QString FMount;
    bool FMounted = false;
};

void tst_FullDisk::initTestCase()
{
    if (geteuid() != 0) QSKIP("mounting a file system of the test's own needs root");
    QVERIFY(FWork.isValid());
    const QString Image = FWork.filePath(QStringLiteral("cache.img"));
    FMount = FWork.filePath(QStringLiteral("cache"));
    QVERIFY(QDir().mkdir(FMount));
    QFile Sized(Image);
    QVERIFY(Sized.open(QIODevice::WriteOnly) && Sized.resize(24 << 20));
    Sized.close();
    QVERIFY2(Run(QStringLiteral("mkfs.ext4"), {"-q", "-F", Image}), "mkfs.ext4 (Debian package e2fsprogs)");
    if (!Run(QStringLiteral("mount"), {"-o", "loop", Image, FMount})) QSKIP("no loop device to mount an image on");
    FMounted = true;
}

void tst_FullDisk::cleanupTestCase()
{
    if (FMounted) Run(QStringLiteral("umount"), {FMount});
}

void tst_FullDisk::fullFileSystemKeepsTheLog()
{
    const RawUdp Collector(19800);
    QVERIFY(Collector.IsBound());
    TTestDisplay Display;
    QVERIFY2(!Display.Name().isEmpty(), "no X server of the test's own (Xvfb, Debian package xvfb)");
    QTemporaryDir Home;
    QProcess Program;
    QVERIFY(StartShown(Program, Display.Name(), Home.path(), FMount));
    auto Ended = qScopeGuard([&Program] {
        if (Program.state() != QProcess::NotRunning) Program.kill(), Program.waitForFinished();
    });
    const auto Start = Collector.Receive(10000);
    QVERIFY(Start);
    const std::uint16_t Port = Start->SourcePort;

    // Lines that go to the file while there is room, then the disk is full, then more lines.
    constexpr int Lines = 20000;
    std::uint64_t Noise = 0x9E3779B97F4A7C15u;
    const std::uint64_t UsedAtStart = UsedBytes(FMount);
    for (int I = 0; I < Lines; ++I) {
        QVERIFY(Collector.SendTo(Port, NoisyLine(I, Noise) + "\r\n"));
        if (I % 500 == 0) QTest::qWait(5);
    }
    QTRY_VERIFY_WITH_TIMEOUT(UsedBytes(FMount) > UsedAtStart + (512 << 10), 10000);
    {
        QFile Filler(FMount + QStringLiteral("/filler"));
        QVERIFY(Filler.open(QIODevice::WriteOnly));
        const QByteArray Chunk(4096, 'x');
        while (Filler.write(Chunk) == Chunk.size() && Filler.flush()) {
        }
    }
    for (int I = Lines; I < 2 * Lines; ++I) {
        QVERIFY(Collector.SendTo(Port, NoisyLine(I, Noise) + "\r\n"));
        if (I % 500 == 0) QTest::qWait(5);
    }
    QTest::qWait(1000);

    const QString Saved = Home.filePath(QStringLiteral("kestrune.log"));
    const QByteArray Failed = SaveByKeysToEnd(Display, Saved);
    QVERIFY2(Failed.isEmpty(), Failed.constData());
    QFile Log(Saved);
    QVERIFY(Log.open(QIODevice::ReadOnly));
    // Every line is there, in order: the first ones from the file, the later ones from memory,
    // and one notice where the file stopped being written.
    int Next = 0, Notices = 0;
    while (!Log.atEnd()) {
        const QByteArray Line = Log.readLine().chopped(1);
        if (Line.contains("could not be written")) {
            QCOMPARE(Line,
                QByteArray("The log's file could not be written (No space left on device): newer lines are "
                           "kept in memory, up to 256 MiB."));
            ++Notices;
            QVERIFY(Next > 0);
            continue;
        }
        QVERIFY2(!Line.contains("dropped"), Line.constData());
        if (Line.startsWith("FROM: ") || Line.isEmpty()) continue;
        bool Number = false;
        const int Got = Line.left(Line.indexOf(' ')).toInt(&Number);
        if (!Number) continue;
        QCOMPARE(Got, Next);
        ++Next;
    }
    QCOMPARE(Next, 2 * Lines);
    QCOMPARE(Notices, 1);

    ::kill(static_cast<pid_t>(Program.processId()), SIGTERM);
    QVERIFY(Program.waitForFinished(10000));
    QCOMPARE(Program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(Program.exitCode(), 0);
    const auto Stop = Collector.Receive(5000);
    QVERIFY(Stop && Stop->Data.contains(" STOP @ "));
}

int main(int argc, char **argv)
{
    // Before any thread: a loopback of the test's own for the collector's fixed port.
    std::string Failure;
    if (geteuid() == 0 && !EnterOwnNetworkAsRoot(Failure)) {
        std::fprintf(stderr, "tst_FullDisk: %s\n", Failure.c_str());
        return 1;
    }
    QCoreApplication Application(argc, argv);
    tst_FullDisk Test;
    return QTest::qExec(&Test, argc, argv);
}
#include "tst_FullDisk.moc"
