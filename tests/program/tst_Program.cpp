// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "RawUdp.h"
#include "SaveByKeys.h"
#include "TestDisplay.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <linux/capability.h>
#include <linux/securebits.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>

namespace {

// For a sanitizer build: the leaks of the libraries that the xcb platform loads are theirs.
const QString XcbLeaks = QStringLiteral("LSAN_OPTIONS=suppressions=" XCB_LEAK_SUPPRESSIONS);

// The environment of the test without any display or platform, plus Settings.
QProcessEnvironment EnvironmentWith(const QStringList &Settings)
{
    QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
    for (const char *Name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) Environment.remove(Name);
    for (const QString &Setting : Settings) Environment.insert(Setting.section('=', 0, 0), Setting.section('=', 1));
    return Environment;
}

// Starts the program from Path with Arguments, its standard error passed through, in the
// test's environment plus Settings; false when it could not be started.
bool StartProgram(QProcess &Program, const QStringList &Settings, const QStringList &Arguments = {},
    const QString &Path = QStringLiteral(KESTRUNE_PATH))
{
    Program.setProcessEnvironment(EnvironmentWith(Settings));
    Program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    Program.start(Path, Arguments);
    return Program.waitForStarted();
}

struct TEnded {
    bool Finished = false;
    QProcess::ExitStatus Status = QProcess::CrashExit;
    int Code = -1;
    QByteArray Out, Err;
};

// Runs the program with Arguments to its end, killing it after a bounded wait.
TEnded RunToEnd(const QStringList &Arguments, const QProcessEnvironment &Environment)
{
    QProcess Program;
    Program.setProcessEnvironment(Environment);
    Program.start(QStringLiteral(KESTRUNE_PATH), Arguments);
    TEnded Ended;
    Ended.Finished = Program.waitForFinished(10000);
    if (!Ended.Finished) {
        Program.kill();
        Program.waitForFinished();
    }
    Ended.Status = Program.exitStatus();
    Ended.Code = Program.exitCode();
    Ended.Out = Program.readAllStandardOutput();
    Ended.Err = Program.readAllStandardError();
    return Ended;
}

// Sets this thread's capabilities to Data; false when it could not.
bool SetCapabilities(__user_cap_data_struct (&Data)[2])
{
    __user_cap_header_struct Header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capset, &Header, Data) == 0;
}

// In a child before exec: the program starts without capabilities even as root, as a user's
// program does. Root's capabilities would let the test read its memory either way.
void StartWithoutCapabilities()
{
    ::prctl(PR_SET_SECUREBITS, SECBIT_NOROOT | SECBIT_NOROOT_LOCKED);
    __user_cap_data_struct None[2]{};
    SetCapabilities(None);
}

// Whether this process, with no capability in effect, may open Pid's /proc/PID/environ: for a
// process of the same user that has no more capabilities, only when it is dumpable.
bool ReadableWithoutCapabilities(pid_t Pid)
{
    __user_cap_header_struct Header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct Saved[2]{}, None[2]{};
    if (::syscall(SYS_capget, &Header, Saved) != 0) return false;
    None[0].permitted = Saved[0].permitted;
    None[1].permitted = Saved[1].permitted;
    if (!SetCapabilities(None)) return false;
    QFile Environment(QStringLiteral("/proc/%1/environ").arg(Pid));
    const bool Readable = Environment.open(QIODevice::ReadOnly);
    Environment.close();
    SetCapabilities(Saved);
    return Readable;
}

// Bytes waiting in the receive queue of the UDP socket on Port, from /proc/net/udp; -1 when
// there is no such socket.
qint64 ReceiveQueueOf(std::uint16_t Port)
{
    QFile Table(QStringLiteral("/proc/net/udp"));
    if (!Table.open(QIODevice::ReadOnly)) return -1;
    const QByteArray Local = ":" + QByteArray::number(Port, 16).toUpper().rightJustified(4, '0');
    Table.readLine();
    for (QByteArray Row = Table.readLine(); !Row.isEmpty(); Row = Table.readLine()) {
        const QList<QByteArray> Fields = Row.simplified().split(' ');
        if (Fields.size() > 4 && Fields[1].endsWith(Local))
            return Fields[4].mid(Fields[4].indexOf(':') + 1).toLongLong(nullptr, 16);
    }
    return -1;
}

// Datagrams that the system dropped for the UDP socket on Port, from /proc/net/udp; -1 when
// there is no such socket.
qint64 DropsOf(std::uint16_t Port)
{
    QFile Table(QStringLiteral("/proc/net/udp"));
    if (!Table.open(QIODevice::ReadOnly)) return -1;
    const QByteArray Local = ":" + QByteArray::number(Port, 16).toUpper().rightJustified(4, '0');
    Table.readLine();
    for (QByteArray Row = Table.readLine(); !Row.isEmpty(); Row = Table.readLine()) {
        const QList<QByteArray> Fields = Row.simplified().split(' ');
        if (Fields.size() > 12 && Fields[1].endsWith(Local)) return Fields.last().toLongLong();
    }
    return -1;
}

// The CPU time that process Pid has used so far, in clock ticks; -1 when it is not known.
qint64 CpuTicksOf(qint64 Pid)
{
    QFile Stat(QStringLiteral("/proc/%1/stat").arg(Pid));
    if (!Stat.open(QIODevice::ReadOnly)) return -1;
    // After the name in parentheses: state is field 3, utime and stime fields 14 and 15.
    const QByteArray Line = Stat.readAll();
    const QList<QByteArray> Fields = Line.mid(Line.lastIndexOf(')') + 2).split(' ');
    return Fields.size() > 12 ? Fields[11].toLongLong() + Fields[12].toLongLong() : -1;
}

// Sends Datagrams datagrams of one line each, Bytes long in the narrow character set, to the
// program Pid on Port, waiting while its receive queue fills; then waits until it has read
// and logged them all: its queue is empty and it uses no more CPU time.
bool FillLog(const RawUdp &Peer, qint64 Pid, std::uint16_t Port, int Datagrams, int Bytes = 2046)
{
    const QByteArray Line = QByteArray(Bytes - 2, '\xe9') + "\r\n";
    const QDeadlineTimer Deadline(120000);
    // Well below the queue's size, which the system may cap at a few hundred kilobytes.
    for (int I = 0; I < Datagrams; ++I) {
        if (I % 16 == 0)
            while (ReceiveQueueOf(Port) > (128 << 10)) {
                if (Deadline.hasExpired()) return false;
                QThread::msleep(1);
            }
        if (!Peer.SendTo(Port, Line)) return false;
    }
    for (qint64 Before = -2, Now = CpuTicksOf(Pid); ReceiveQueueOf(Port) != 0 || Now != Before;
         Before = Now, Now = CpuTicksOf(Pid)) {
        if (Deadline.hasExpired()) return false;
        QThread::msleep(100);
    }
    return DropsOf(Port) == 0;
}

// The environment for a program whose save goes to Folder: its home, where the save dialog
// opens with the name kestrune.log. Qt's settings and the log's own file stay out of it.
QStringList SavingInto(const QTemporaryDir &Folder, const QString &Display)
{
    QStringList Settings{"DISPLAY=" + Display, "LC_ALL=en_US.ISO-8859-1", "HOME=" + Folder.path(), XcbLeaks};
    for (const char *Name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        if (qEnvironmentVariableIsEmpty(Name)) Settings << QString::fromLatin1(Name) + "=" + QDir::tempPath();
    return Settings;
}

} // namespace

// The built program as a process: its arguments, its notices, a datagram sent to it, and how it ends.
class tst_Program : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void endsOnSignalWithOneStopNotice_data();
    void endsOnSignalWithOneStopNotice();
    void lateSignalsDoNotEndIt_data();
    void lateSignalsDoNotEndIt();
    void helpAndVersionNeedNoDisplay_data();
    void helpAndVersionNeedNoDisplay();
    void refusesOtherArguments_data();
    void refusesOtherArguments();
    void platformOptionsChooseThePlatform_data();
    void platformOptionsChooseThePlatform();
    void withoutDisplaySaysSoInOneLine_data();
    void withoutDisplaySaysSoInOneLine();
    void stopNoticeTimeInTheLocale_data();
    void stopNoticeTimeInTheLocale();
    void stopNoticeNamesTheFileAsBytes_data();
    void stopNoticeNamesTheFileAsBytes();
    void stopNoticeWhenTheDisplayGoes_data();
    void stopNoticeWhenTheDisplayGoes();
    void fileSizeLimitIsAFullDisk();
    void notDumpable();
    void killedDuringASaveLeavesNothing();
    void signalDuringASave_data();
    void signalDuringASave();
    void displayLossAfterTheSaveDialog_data();
    void displayLossAfterTheSaveDialog();

private:
    std::unique_ptr<RawUdp> Collector;
};

void tst_Program::initTestCase()
{
    Collector = std::make_unique<RawUdp>(19800);
    QVERIFY2(Collector->IsBound(), "127.0.0.1:19800 is taken by another program; these tests need it");
}

void tst_Program::init()
{
    // A notice that a program of a failed test sent late would pass for this test's.
    while (Collector->Receive(0)) {
    }
}

void tst_Program::endsOnSignalWithOneStopNotice_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("count");
    QTest::newRow("SIGTERM") << int(SIGTERM) << 1;
    QTest::newRow("SIGINT") << int(SIGINT) << 1;
    QTest::newRow("SIGHUP") << int(SIGHUP) << 1;
    QTest::newRow("SIGTERM twice") << int(SIGTERM) << 2;
}

void tst_Program::endsOnSignalWithOneStopNotice()
{
    QFETCH(int, signal);
    QFETCH(int, count);

    QProcess Program;
    QVERIFY(StartProgram(Program, {"QT_QPA_PLATFORM=offscreen"}));

    const auto Start = Collector->Receive(10000);
    QVERIFY(Start);
    QCOMPARE(Start->Data, QByteArray("<!>\r\n"));
    const std::uint16_t Port = Start->SourcePort;
    QVERIFY(Collector->SendTo(Port, "hello from the test\r\n"));
    QTest::qWait(200);

    for (int I = 0; I < count; ++I) ::kill(static_cast<pid_t>(Program.processId()), signal);
    QVERIFY(Program.waitForFinished(10000));
    QCOMPARE(Program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(Program.exitCode(), 0);

    const auto Stop = Collector->Receive();
    QVERIFY(Stop);
    QCOMPARE(Stop->SourcePort, Port);
    const QRegularExpression Notice(
        QString("^\\[kestrune:%1\\] STOP @ \\d{4}-\\d\\d-\\d\\d \\d\\d.\\d\\d.\\d\\d$").arg(Port));
    QVERIFY2(Notice.match(QString::fromLocal8Bit(Stop->Data)).hasMatch(), Stop->Data.constData());
    QVERIFY(!Collector->Receive(200));
}

void tst_Program::lateSignalsDoNotEndIt_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("late");
    QTest::newRow("SIGTERM, then SIGINT") << int(SIGTERM) << int(SIGINT);
    QTest::newRow("SIGINT, then SIGTERM") << int(SIGINT) << int(SIGTERM);
    QTest::newRow("SIGHUP, then SIGHUP") << int(SIGHUP) << int(SIGHUP);
}

void tst_Program::lateSignalsDoNotEndIt()
{
    QFETCH(int, first);
    QFETCH(int, late);
    for (int Round = 0; Round < 3; ++Round) {
        QProcess Program;
        QVERIFY(StartProgram(Program, {"QT_QPA_PLATFORM=offscreen"}));
        QVERIFY(Collector->Receive(10000));
        const auto Pid = static_cast<pid_t>(Program.processId());
        ::kill(Pid, first);
        // The stop notice leaves as the window goes: what follows is the end of the shut-down,
        // where a signal once ended the program.
        QVERIFY(Collector->Receive(10000));
        bool Ended = false;
        for (int Sent = 0; Sent < 2000 && !Ended; ++Sent) {
            ::kill(Pid, late);
            Ended = Program.waitForFinished(1);
        }
        QVERIFY(Ended || Program.waitForFinished(10000));
        QCOMPARE(Program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(Program.exitCode(), 0);
        QVERIFY(!Collector->Receive(100));
    }
}

void tst_Program::helpAndVersionNeedNoDisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("output");
    const QString Help = "^Usage: kestrune \\[-platform NAME\\] \\[-display DISPLAY\\]\n(.*\n)*  --version .*\n$";
    QTest::newRow("--help") << QStringList{"--help"} << Help;
    QTest::newRow("-h") << QStringList{"-h"} << Help;
    QTest::newRow("--version") << QStringList{"--version"} << "^kestrune \\d+\\.\\d+\\.\\d+\n$";
    QTest::newRow("--help before an unknown one") << QStringList{"--help", "-reverse"} << Help;
}

void tst_Program::helpAndVersionNeedNoDisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, output);
    const TEnded Ended = RunToEnd(arguments, EnvironmentWith({}));
    QVERIFY(Ended.Finished);
    QCOMPARE(Ended.Status, QProcess::NormalExit);
    QCOMPARE(Ended.Code, 0);
    QVERIFY2(QRegularExpression(output).match(QString::fromUtf8(Ended.Out)).hasMatch(), Ended.Out.constData());
    QCOMPARE(Ended.Err, QByteArray());
    QVERIFY(!Collector->Receive(100));
}

void tst_Program::refusesOtherArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("named");
    QTest::newRow("caption") << QStringList{"-qwindowtitle", "Other"} << "-qwindowtitle";
    QTest::newRow("direction") << QStringList{"-reverse"} << "-reverse";
    QTest::newRow("style sheet") << QStringList{"-stylesheet", "/dev/null"} << "-stylesheet";
    QTest::newRow("style") << QStringList{"--style", "fusion"} << "--style";
    QTest::newRow("geometry") << QStringList{"-qwindowgeometry", "10x10"} << "-qwindowgeometry";
    QTest::newRow("a file") << QStringList{"notes.txt"} << "notes.txt";
    QTest::newRow("after a platform") << QStringList{"-platform", "offscreen", "-reverse"} << "-reverse";
    QTest::newRow("platform without its value") << QStringList{"-platform"} << "-platform";
    QTest::newRow("display without its value") << QStringList{"-platform", "offscreen", "-display"} << "-display";
}

void tst_Program::refusesOtherArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, named);
    // With a platform at hand, so that an argument let through would show the window.
    const TEnded Ended = RunToEnd(arguments, EnvironmentWith({"QT_QPA_PLATFORM=offscreen"}));
    QVERIFY(Ended.Finished);
    QCOMPARE(Ended.Status, QProcess::NormalExit);
    QCOMPARE(Ended.Code, 2);
    QCOMPARE(Ended.Out, QByteArray());
    QCOMPARE(Ended.Err.count('\n'), 1);
    QVERIFY(Ended.Err.endsWith('\n'));
    QVERIFY2(Ended.Err.startsWith("kestrune: ") && Ended.Err.contains(named.toUtf8()), Ended.Err.constData());
    QVERIFY(!Collector->Receive(100));
}

void tst_Program::platformOptionsChooseThePlatform_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("-platform") << QStringList{"-platform", "offscreen"};
    QTest::newRow("--platform") << QStringList{"--platform", "offscreen"};
    QTest::newRow("with -display") << QStringList{"-display", ":0", "-platform", "offscreen"};
}

void tst_Program::platformOptionsChooseThePlatform()
{
    QFETCH(QStringList, arguments);
    QProcess Program;
    QVERIFY(StartProgram(Program, {}, arguments));
    const auto Start = Collector->Receive(10000);
    QVERIFY(Start);
    QCOMPARE(Start->Data, QByteArray("<!>\r\n"));
    Program.terminate();
    QVERIFY(Program.waitForFinished(10000));
    QCOMPARE(Program.exitCode(), 0);
    const auto Stop = Collector->Receive();
    QVERIFY(Stop);
    QCOMPARE(Stop->SourcePort, Start->SourcePort);
}

void tst_Program::withoutDisplaySaysSoInOneLine_data()
{
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<bool>("onlyLine");
    QTest::newRow("none named") << QStringList{} << true;
    QTest::newRow("empty names") << QStringList{"DISPLAY=", "WAYLAND_DISPLAY="} << true;
    // Inside the test's own network nothing listens for X on TCP.
    QTest::newRow("display not there") << QStringList{"DISPLAY=127.0.0.1:987"} << false;
    QTest::newRow("platform not there") << QStringList{"QT_QPA_PLATFORM=no-such-platform"} << false;
}

void tst_Program::withoutDisplaySaysSoInOneLine()
{
    QFETCH(QStringList, environment);
    QFETCH(bool, onlyLine);
    const TEnded Ended = RunToEnd({}, EnvironmentWith(environment));
    QVERIFY(Ended.Finished);
    QCOMPARE(Ended.Status, QProcess::NormalExit);
    QCOMPARE(Ended.Code, 1);
    QCOMPARE(Ended.Out, QByteArray());
    // Qt's own warnings may come first; the last line is the program's.
    const QByteArray Last = Ended.Err.chopped(Ended.Err.endsWith('\n') ? 1 : 0).split('\n').last();
    QVERIFY2(Last.startsWith("kestrune: ") && Last.contains("graphical session"), Ended.Err.constData());
    if (onlyLine) QCOMPARE(Ended.Err.count('\n'), 1);
    QVERIFY(!Collector->Receive(100));
}

void tst_Program::stopNoticeTimeInTheLocale_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("separator");
    QTest::newRow("ja_JP") << "ja_JP.UTF-8"
                           << ":";
    QTest::newRow("fi_FI") << "fi_FI.UTF-8"
                           << ".";
}

void tst_Program::stopNoticeTimeInTheLocale()
{
    QFETCH(QString, locale);
    QFETCH(QString, separator);
    QProcess Program;
    QVERIFY(StartProgram(Program, {"QT_QPA_PLATFORM=offscreen", "LC_ALL=" + locale}));
    QVERIFY(Collector->Receive(10000));
    Program.terminate();
    QVERIFY(Program.waitForFinished(10000));
    const auto Stop = Collector->Receive();
    QVERIFY(Stop);
    const QString Time
        = QString(" STOP @ \\d{4}-\\d\\d-\\d\\d \\d\\d%1\\d\\d%1\\d\\d$").arg(QRegularExpression::escape(separator));
    QVERIFY2(QRegularExpression(Time).match(QString::fromUtf8(Stop->Data)).hasMatch(), Stop->Data.constData());
}

void tst_Program::stopNoticeNamesTheFileAsBytes_data()
{
    QTest::addColumn<QString>("locale");
    QTest::newRow("UTF-8") << "C.UTF-8";
    QTest::newRow("Latin-1") << "en_US.ISO-8859-1";
}

void tst_Program::stopNoticeNamesTheFileAsBytes()
{
    QFETCH(QString, locale);
    // A copy of the program under a name with the byte E9, which is not UTF-8; started through
    // a link with a plain name, since QProcess takes its program as text.
    QTemporaryDir Folder;
    QVERIFY(Folder.isValid());
    const QByteArray Name = "k\xe9strune";
    const QByteArray Path = QFile::encodeName(Folder.path()) + "/" + Name;
    const QString Copy = Folder.filePath("copy"), Link = Folder.filePath("link");
    QVERIFY(QFile::copy(QStringLiteral(KESTRUNE_PATH), Copy));
    QVERIFY(::rename(QFile::encodeName(Copy).constData(), Path.constData()) == 0);
    // QTemporaryDir reads names as UTF-8 and could not remove this one.
    const auto Remove = qScopeGuard([&Path] { ::unlink(Path.constData()); });
    QVERIFY(::symlink(Name.constData(), QFile::encodeName(Link).constData()) == 0);

    QProcess Program;
    QVERIFY(StartProgram(Program, {"QT_QPA_PLATFORM=offscreen", "LC_ALL=" + locale}, {}, Link));
    const auto Start = Collector->Receive(10000);
    QVERIFY(Start);
    Program.terminate();
    QVERIFY(Program.waitForFinished(10000));
    const auto Stop = Collector->Receive();
    QVERIFY(Stop);
    const QByteArray Expected = "[" + Name + ":" + QByteArray::number(Start->SourcePort) + "] STOP @ ";
    QVERIFY2(Stop->Data.startsWith(Expected), Stop->Data.toHex(' ').constData());
}

void tst_Program::stopNoticeWhenTheDisplayGoes_data()
{
    QTest::addColumn<bool>("asArgument");
    QTest::newRow("DISPLAY") << false;
    QTest::newRow("-display") << true;
}

void tst_Program::stopNoticeWhenTheDisplayGoes()
{
    QFETCH(bool, asArgument);
    TTestDisplay Display;
    QVERIFY2(!Display.Name().isEmpty(), "no X server of the test's own (Xvfb, Debian package xvfb)");
    const QString Name = Display.Name();
    QProcess Program;
    QVERIFY(StartProgram(Program, asArgument ? QStringList{XcbLeaks} : QStringList{"DISPLAY=" + Name, XcbLeaks},
        asArgument ? QStringList{"-display", Name} : QStringList()));
    const auto Start = Collector->Receive(10000);
    QVERIFY(Start);
    QTest::qWait(200);

    // Killed outright, as at the end of a session that sends no signal first.
    QVERIFY(Display.Kill());
    QVERIFY(Program.waitForFinished(10000));
    QCOMPARE(Program.exitStatus(), QProcess::NormalExit);
    const auto Stop = Collector->Receive();
    QVERIFY(Stop);
    QCOMPARE(Stop->SourcePort, Start->SourcePort);
    QVERIFY2(Stop->Data.startsWith("[kestrune:" + QByteArray::number(Start->SourcePort) + "] STOP @ "),
        Stop->Data.constData());
    QVERIFY(!Collector->Receive(200));
}

void tst_Program::fileSizeLimitIsAFullDisk()
{
    // A limit that the log's file passes within its first few blocks.
    QProcess Program;
    Program.setChildProcessModifier([] {
        rlimit Small{};
        ::getrlimit(RLIMIT_FSIZE, &Small);
        Small.rlim_cur = 16 << 10;
        ::setrlimit(RLIMIT_FSIZE, &Small);
    });
    QVERIFY(StartProgram(Program, {"QT_QPA_PLATFORM=offscreen"}));
    const auto Start = Collector->Receive(10000);
    QVERIFY(Start);
    const std::uint16_t Port = Start->SourcePort;

    // Lines that compress badly, several megabytes of them: many blocks go to the file.
    std::uint64_t Noise = 0x9E3779B97F4A7C15u;
    for (int I = 0; I < 30000; ++I) {
        QByteArray Line = QByteArray::number(I) + ' ';
        for (int Word = 0; Word < 4; ++Word) {
            Noise ^= Noise << 13;
            Noise ^= Noise >> 7;
            Noise ^= Noise << 17;
            Line += QByteArray::number(static_cast<qulonglong>(Noise), 36) + ' ';
        }
        QVERIFY(Collector->SendTo(Port, Line + "\r\n"));
        if (I % 1000 == 0) QTest::qWait(5);
    }
    QTest::qWait(1000);

    // Still running, and it ends the normal way.
    QCOMPARE(Program.state(), QProcess::Running);
    ::kill(static_cast<pid_t>(Program.processId()), SIGTERM);
    QVERIFY(Program.waitForFinished(10000));
    QCOMPARE(Program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(Program.exitCode(), 0);
    const auto Stop = Collector->Receive();
    QVERIFY(Stop);
    QVERIFY(Stop->Data.contains(" STOP @ "));
}

void tst_Program::notDumpable()
{
    // The check itself, on a process that is dumpable.
    QProcess Dumpable;
    Dumpable.setChildProcessModifier(StartWithoutCapabilities);
    Dumpable.start(QStringLiteral("sleep"), {"10"});
    QVERIFY(Dumpable.waitForStarted());
    QVERIFY(ReadableWithoutCapabilities(static_cast<pid_t>(Dumpable.processId())));
    Dumpable.kill();
    QVERIFY(Dumpable.waitForFinished());

    QProcess Program;
    Program.setChildProcessModifier(StartWithoutCapabilities);
    QVERIFY(StartProgram(Program, {"QT_QPA_PLATFORM=offscreen"}));
    QVERIFY(Collector->Receive(10000));
    const auto Pid = static_cast<pid_t>(Program.processId());
#ifdef KESTRUNE_DUMPABLE
    QVERIFY(ReadableWithoutCapabilities(Pid));
#else
    QVERIFY(!ReadableWithoutCapabilities(Pid));
#endif
    Program.terminate();
    QVERIFY(Program.waitForFinished(10000));
    QCOMPARE(Program.exitCode(), 0);
    QVERIFY(Collector->Receive());
}

void tst_Program::killedDuringASaveLeavesNothing()
{
    TTestDisplay Display;
    QVERIFY2(!Display.Name().isEmpty(), "no X server of the test's own (Xvfb, Debian package xvfb)");
    QTemporaryDir Folder;
    const QString Path = Folder.filePath(QStringLiteral("kestrune.log"));
    QProcess Program;
    QVERIFY(StartProgram(Program, SavingInto(Folder, Display.Name())));
    const auto Start = Collector->Receive(10000);
    QVERIFY(Start);
    QVERIFY(FillLog(*Collector, Program.processId(), Start->SourcePort, 100000));

    const QByteArray NotStarted = SaveByKeys(Display, Path);
    QVERIFY2(NotStarted.isEmpty(), NotStarted.constData());
    QVERIFY2(!QFile::exists(Path), "the save ended before the test could kill it");
    ::kill(static_cast<pid_t>(Program.processId()), SIGKILL);
    QVERIFY(Program.waitForFinished(10000));
    QCOMPARE(Program.exitStatus(), QProcess::CrashExit);
    QCOMPARE(QDir(Folder.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), QStringList());
}

void tst_Program::signalDuringASave_data()
{
    QTest::addColumn<int>("datagrams");
    QTest::addColumn<int>("signal");
    // Each datagram is 681 lines of the log.
    // Each datagram is a line of 2044 characters: 4 MB of text for 1000. Here the short save
    // ends before its progress shows, the middle one within the grace after the signal, and the
    // long one not; a faster or slower machine moves them, and each outcome is one of the two.
    QTest::newRow("short save, SIGTERM") << 20 << int(SIGTERM);
    QTest::newRow("middle save, SIGTERM") << 40000 << int(SIGTERM);
    QTest::newRow("long save, SIGTERM") << 100000 << int(SIGTERM);
    QTest::newRow("long save, SIGINT") << 100000 << int(SIGINT);
}

void tst_Program::signalDuringASave()
{
    QFETCH(int, datagrams);
    QFETCH(int, signal);
    TTestDisplay Display;
    QVERIFY2(!Display.Name().isEmpty(), "no X server of the test's own (Xvfb, Debian package xvfb)");
    QTemporaryDir Folder;
    const QString Path = Folder.filePath(QStringLiteral("kestrune.log"));
    // Its standard error is read, not passed through.
    QProcess Program;
    Program.setProcessEnvironment(EnvironmentWith(SavingInto(Folder, Display.Name())));
    Program.start(QStringLiteral(KESTRUNE_PATH));
    QVERIFY(Program.waitForStarted());
    const auto Start = Collector->Receive(10000);
    QVERIFY(Start);
    QVERIFY(FillLog(*Collector, Program.processId(), Start->SourcePort, datagrams));

    const QByteArray NotStarted = SaveByKeys(Display, Path);
    QVERIFY2(NotStarted.isEmpty(), NotStarted.constData());
    ::kill(static_cast<pid_t>(Program.processId()), signal);
    QVERIFY(Program.waitForFinished(10000));
    QCOMPARE(Program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(Program.exitCode(), 0);
    const QByteArray Err = Program.readAllStandardError();

    // The whole log, or nothing and one line that says so.
    const QStringList Left = QDir(Folder.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden);
    if (Left.isEmpty()) {
        const QByteArray Line = "kestrune: the save of " + QFile::encodeName(Path) + " was abandoned at shutdown\n";
        QVERIFY2(Err.contains(Line), Err.constData());
        QCOMPARE(Err.count("abandoned"), 1);
        qInfo("the save was abandoned");
    } else {
        QCOMPARE(Left, QStringList{QStringLiteral("kestrune.log")});
        QFile Saved(Path);
        QVERIFY(Saved.open(QIODevice::ReadOnly));
        const QByteArray Bytes = Saved.readAll();
        QCOMPARE(Bytes.count("FROM: 127.0.0.1:"), datagrams);
        QCOMPARE(Bytes.count("\xc3\xa9\n"), datagrams);
        QVERIFY2(!Err.contains("abandoned"), Err.constData());
        qInfo("the save was complete");
    }
    const auto Stop = Collector->Receive();
    QVERIFY(Stop);
    QVERIFY2(Stop->Data.contains("] STOP @ "), Stop->Data.constData());
    QVERIFY(!Collector->Receive(200));
}

void tst_Program::displayLossAfterTheSaveDialog_data()
{
    QTest::addColumn<bool>("cancelled");
    QTest::newRow("dialog cancelled") << true;
    QTest::newRow("dialog open") << false;
}

void tst_Program::displayLossAfterTheSaveDialog()
{
    QFETCH(bool, cancelled);
    TTestDisplay Display;
    QVERIFY2(!Display.Name().isEmpty(), "no X server of the test's own (Xvfb, Debian package xvfb)");
    QProcess Program;
    QVERIFY(StartProgram(Program, {"DISPLAY=" + Display.Name(), XcbLeaks}));
    const auto Start = Collector->Receive(10000);
    QVERIFY(Start);

    // The dialog brings Qt statics of its own, made after the program's exit hook.
    QVERIFY(Display.Focus(QStringLiteral("Kestrune [")));
    Display.PressWithControl('s');
    QVERIFY(Display.Focus(QStringLiteral("Save Log")));
    if (cancelled) {
        Display.Press(TTestDisplay::TKey::Escape);
        QTRY_VERIFY(!Display.Shows(QStringLiteral("Save Log")));
    }

    QVERIFY(Display.Kill());
    QVERIFY(Program.waitForFinished(10000));
    QCOMPARE(Program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(Program.exitCode(), 1);
    const auto Stop = Collector->Receive();
    QVERIFY(Stop);
    QCOMPARE(Stop->SourcePort, Start->SourcePort);
    QVERIFY2(Stop->Data.contains("] STOP @ "), Stop->Data.constData());
    QVERIFY(!Collector->Receive(200));
}

QTEST_GUILESS_MAIN(tst_Program)
#include "tst_Program.moc"
