// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "FileSizeLimit.h"
#include "LogModel.h"
#include "LogTexts.h"
#include "LogWindow.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// The log as entries: the lines each kind of entry becomes, the marks of sent entries, line
// numbers that never restart, and the extracts that a save reads on another thread.
class tst_LogModel : public QObject {
    Q_OBJECT
private slots:
    void entriesBecomeLines();
    void receivedLinesDecodeInTheNarrowSet();
    void sendMarksOnHeadersOnly();
    void marksGoWithTheirLines();
    void numbersNeverRestart();
    void ticketsAndPlacesOutliveAGap();
    void extractTakesTheRange_data();
    void extractTakesTheRange();
};

namespace {

// What an extract holds, as its reader would write it: each line cut at its columns, then LF.
QString ReadAll(const TLogExtract &Taken)
{
    QStringList Lines;
    const qint64 Last = Taken.Lines.Count() - 1;
    Taken.Lines.ForEach([&](QByteArrayView Bytes, TLogEncoding How, TLogKind) {
        const QString Text = How == TLogEncoding::Utf8 ? QString::fromUtf8(Bytes) : Taken.DecodeNarrow(Bytes);
        const qsizetype From = Lines.isEmpty() ? std::min(Taken.Columns.First, Text.size()) : 0;
        const qsizetype To = Lines.size() == Last && Taken.Columns.End >= 0 ? Taken.Columns.End : Text.size();
        Lines << Text.mid(From, To - From);
        return true;
    });
    return Lines.isEmpty() ? QString() : Lines.join(u'\n') + u'\n';
}

} // namespace

void tst_LogModel::entriesBecomeLines()
{
    TLogModel Log("UTF-8");
    QSignalSpy Added(&Log, &TLogModel::LinesAdded);
    QCOMPARE(Log.AddSentEntry("127.0.0.1", "19800", "hello"), 0);
    Log.AddReceivedEntry("10.0.0.1", "4000", "x\r\n");
    Log.AddNotice("notice");
    Log.AddEntry("a\r\nb");
    QCOMPARE(AllText(Log), QString("TO: 127.0.0.1:19800\nhello\nFROM: 10.0.0.1:4000\nx\n\nnotice\na\nb\n"));
    const QList<TLogKind> Kinds{TLogKind::Header, TLogKind::Text, TLogKind::Header, TLogKind::Text, TLogKind::Text,
        TLogKind::Notice, TLogKind::Text, TLogKind::Text};
    for (qint64 Line = 0; Line < Kinds.size(); ++Line) QCOMPARE(Log.KindOf(Line), Kinds[Line]);
    // One signal an entry, with the entry's lines.
    QCOMPARE(Added.count(), 4);
    QCOMPARE(Added[1], (QVariantList{qint64(2), qint64(5)}));
    QCOMPARE(Added[3], (QVariantList{qint64(6), qint64(8)}));
    // A line that is not held reads as nothing.
    QCOMPARE(Log.ReceivedText(8), QString());
    QCOMPARE(Log.ReceivedText(-1), QString());
}

void tst_LogModel::receivedLinesDecodeInTheNarrowSet()
{
    TLogModel Log("ISO-8859-1");
    Log.AddReceivedEntry("10.0.0.1", "4000", "caf\xe9\r\n");
    Log.AddNotice(QStringLiteral("caf\u00e9"));
    QCOMPARE(Log.ReceivedText(1), QStringLiteral("caf\u00e9\r\n").left(4));
    QCOMPARE(Log.ReceivedText(3), QStringLiteral("caf\u00e9"));
    QCOMPARE(Log.Narrow().Encode(QStringLiteral("\u00e9")), QByteArray("\xe9"));
    QCOMPARE(ReadAll(Log.Extract(Log.Everything())), QStringLiteral("FROM: 10.0.0.1:4000\ncaf\u00e9\n\ncaf\u00e9\n"));
}

void tst_LogModel::sendMarksOnHeadersOnly()
{
    TLogModel Log("UTF-8");
    const qint64 Header = Log.AddSentEntry("127.0.0.1", "19800", "hi");
    QSignalSpy Marked(&Log, &TLogModel::MarkChanged);
    QCOMPARE(Log.SendMarkOf(Header).State, TSendState::None);
    QVERIFY(Log.SetSendMark(Header, TSendMark{TSendState::Pending, {}}));
    QCOMPARE(Log.SendMarkOf(Header).State, TSendState::Pending);
    QVERIFY(Log.SetSendMark(Header, TSendMark{TSendState::Failed, QStringLiteral("NOT ALL")}));
    QCOMPARE(Log.SendMarkOf(Header).State, TSendState::Failed);
    QCOMPARE(Log.SendMarkOf(Header).Why, QStringLiteral("NOT ALL"));
    QCOMPARE(Marked.count(), 2);
    // Not on a message line, nor on one that does not exist yet and so is not kept for it.
    QVERIFY(!Log.SetSendMark(Header + 1, TSendMark{TSendState::Sent, {}}));
    QVERIFY(!Log.SetSendMark(Header + 2, TSendMark{TSendState::Sent, {}}));
    QVERIFY(!Log.SetSendMark(-1, TSendMark{TSendState::Sent, {}}));
    Log.AddSentEntry("127.0.0.1", "19800", "later");
    QCOMPARE(Log.SendMarkOf(Header + 1).State, TSendState::None);
    QCOMPARE(Log.SendMarkOf(Header + 2).State, TSendState::None);
    QCOMPARE(Marked.count(), 2);
}

void tst_LogModel::marksGoWithTheirLines()
{
    TLogStoreBudget Budget;
    Budget.MemoryOnly = true;
    Budget.BlockBytes = 4 << 10;
    Budget.LimitBytes = 256 << 10;
    TLogModel Log("UTF-8", Budget);
    qint64 Kept = -1, Lost = -1;
    for (int I = 0; I < 20000; ++I) {
        if (I == 10) Lost = Log.AddSentEntry("127.0.0.1", "19800", "early");
        if (I == 19980) Kept = Log.AddSentEntry("127.0.0.1", "19800", "late");
        Log.AddEntry(QStringLiteral("filler line number %1").arg(I));
        if (I == 10) QVERIFY(Log.SetSendMark(Lost, TSendMark{TSendState::Sent, {}}));
    }
    QVERIFY(Log.SetSendMark(Kept, TSendMark{TSendState::Sent, {}}));
    // Lines before the mark were given up; it stays on its line, and the line's number holds.
    QVERIFY(Log.FirstLine() > Lost);
    QCOMPARE(Log.SendMarkOf(Kept).State, TSendState::Sent);
    QCOMPARE(Log.ReceivedText(Kept + 1), QString("late"));
    QCOMPARE(Log.SendMarkOf(Lost).State, TSendState::None);
    QVERIFY(!Log.SetSendMark(Lost, TSendMark{TSendState::Failed, {}}));
}

void tst_LogModel::numbersNeverRestart()
{
    TLogModel Log("UTF-8");
    const qint64 Header = Log.AddSentEntry("127.0.0.1", "19800", "before");
    QSignalSpy Cleared(&Log, &TLogModel::Cleared);
    Log.Clear();
    QCOMPARE(Cleared.count(), 1);
    QCOMPARE(Log.Count(), 0);
    QCOMPARE(Log.FirstLine(), 2);
    QCOMPARE(Log.AddSentEntry("127.0.0.1", "19800", "after"), 2);
    // A late outcome of the send made before F9 finds no line of its own, and marks no other.
    QVERIFY(!Log.SetSendMark(Header, TSendMark{TSendState::Sent, {}}));
    QCOMPARE(Log.SendMarkOf(2).State, TSendState::None);
    QCOMPARE(AllText(Log), QString("TO: 127.0.0.1:19800\nafter\n"));
}

void tst_LogModel::ticketsAndPlacesOutliveAGap()
{
    // A full disk: the oldest lines in memory go in the middle of the log, and the lines after
    // them are renumbered.
    QTemporaryDir Cache(QDir::currentPath() + QStringLiteral("/cache-XXXXXX"));
    TLogStoreBudget Budget;
    Budget.KeptBytes = 16 << 10;
    Budget.QueueBytes = 16 << 10;
    Budget.BlockBytes = 4 << 10;
    Budget.LimitBytes = 128 << 10;
    Budget.Folder = QFile::encodeName(Cache.path() + QStringLiteral("/kestrune"));
    const TFileSizeLimit Full(32 << 10);
    QVERIFY(Full.Active());
    TLogModel Log("UTF-8", Budget);
    TLogWindow *Reader = Log.CreateWindow();
    TLogWindow *Watcher = Log.CreateWindow();
    QSignalSpy Renumbered(Reader, &TLogWindow::Renumbered);
    int Filler = 0;
    auto FillUntil = [&](const std::function<bool()> &Done) {
        for (int Round = 0; Round < 400000 && !Done(); ++Round) {
            Log.AddEntry(QStringLiteral("filler line number %1").arg(Filler++));
            // The writer's reports come back through the event loop; giving it time keeps the
            // file's part of the log ahead of memory's limit.
            if (Round % 64 == 0) QTest::qWait(1);
        }
        return Done();
    };
    QVERIFY(FillUntil([&] { return Renumbered.count() > 0; }));
    QCOMPARE(Log.FirstLine(), 0);

    const qint64 LostLine = Log.EndLine();
    const qint64 Lost = Log.AddSentEntry("127.0.0.1", "1", "lost");
    QVERIFY(Log.SetSendMark(Lost, TSendMark{TSendState::Pending, {}}));
    Watcher->PlaceCaret(TLogPosition{LostLine + 1, 2});
    QVERIFY(FillUntil([&] { return Log.KindOf(Watcher->Caret().Line) == TLogKind::Notice; }));
    // A place on a line given up goes to the start of the notice that took its place.
    QCOMPARE(Watcher->Caret().Column, 0);
    QVERIFY(Log.LineText(Watcher->Caret().Line)
                .endsWith(QStringLiteral(" lines were dropped here: no room left for the log")));
    QCOMPARE(Log.SendMarkOf(Watcher->Caret().Line).State, TSendState::None);
    QVERIFY(!Log.SetSendMark(Lost, TSendMark{TSendState::Failed, {}}));

    const qint64 KeptLine = Log.EndLine();
    const qint64 Kept = Log.AddSentEntry("127.0.0.1", "2", "kept");
    QVERIFY(Log.SetSendMark(Kept, TSendMark{TSendState::Pending, {}}));
    Reader->Select(TLogPosition{KeptLine, 3}, TLogPosition{KeptLine + 1, 2});
    const int Before = Renumbered.count();
    QVERIFY(FillUntil([&] { return Renumbered.count() > Before; }));
    // Later lines moved down, and whatever named them moved with them.
    QVERIFY(Reader->Anchor().Line < KeptLine);
    QCOMPARE(Reader->Anchor().Column, 3);
    QCOMPARE(Log.LineText(Reader->Anchor().Line), QStringLiteral("TO: 127.0.0.1:2"));
    QCOMPARE(Log.LineText(Reader->Caret().Line), QStringLiteral("kept"));
    QCOMPARE(Log.SendMarkOf(Reader->Anchor().Line).State, TSendState::Pending);
    QVERIFY(Log.SetSendMark(Kept, TSendMark{TSendState::Sent, {}}));
    QCOMPARE(Log.SendMarkOf(Reader->Anchor().Line).State, TSendState::Sent);
    QCOMPARE(Log.SendMarkOf(Reader->Caret().Line).State, TSendState::None);
}

void tst_LogModel::extractTakesTheRange_data()
{
    QTest::addColumn<qint64>("fromLine");
    QTest::addColumn<qsizetype>("fromColumn");
    QTest::addColumn<qint64>("toLine");
    QTest::addColumn<qsizetype>("toColumn");
    QTest::addColumn<QString>("text");
    // Lines 0 to 2 are "line 0" to "line 2".
    QTest::newRow("within a line") << qint64(1) << qsizetype(2) << qint64(1) << qsizetype(4) << QString("ne\n");
    QTest::newRow("across lines") << qint64(0) << qsizetype(5) << qint64(2) << qsizetype(3)
                                  << QString("0\nline 1\nlin\n");
    QTest::newRow("to the start of a line, which it leaves out")
        << qint64(0) << qsizetype(0) << qint64(2) << qsizetype(0) << QString("line 0\nline 1\n");
    QTest::newRow("nothing") << qint64(1) << qsizetype(3) << qint64(1) << qsizetype(3) << QString("\n");
    QTest::newRow("from before the first line")
        << qint64(-5) << qsizetype(9) << qint64(0) << qsizetype(2) << QString("li\n");
}

void tst_LogModel::extractTakesTheRange()
{
    QFETCH(qint64, fromLine);
    QFETCH(qsizetype, fromColumn);
    QFETCH(qint64, toLine);
    QFETCH(qsizetype, toColumn);
    QFETCH(QString, text);
    TLogModel Log("UTF-8");
    for (int I = 0; I < 3; ++I) Log.AddEntry(QStringLiteral("line %1").arg(I));
    QCOMPARE(ReadAll(Log.Extract(TLogRange{{fromLine, fromColumn}, {toLine, toColumn}})), text);
    QCOMPARE(ReadAll(Log.Extract(Log.Everything())), QString("line 0\nline 1\nline 2\n"));
}

QTEST_GUILESS_MAIN(tst_LogModel)
#include "tst_LogModel.moc"
