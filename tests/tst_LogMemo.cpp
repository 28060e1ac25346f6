/*
 * Drives the log widget as a user would, with entries, keys and mouse, and reads back its lines,
 * selection and the clipboard. Every test starts from a fresh, exposed widget supplied by one
 * helper and owned by the test.
 */
#include "LogMemo.h"

#include <QApplication>
#include <QClipboard>
#include <QTest>

#include <memory>

class tst_LogMemo : public QObject {
    Q_OBJECT
private slots:
    void entriesBecomeLines();
    void selectAllCopiesEveryLine();
    void doubleClickSelectsWord();

private:
    std::unique_ptr<TLogMemo> ShownLog(QSize Size = QSize(425, 153));
};

std::unique_ptr<TLogMemo> tst_LogMemo::ShownLog(QSize Size)
{
    auto Log = std::make_unique<TLogMemo>();
    Log->resize(Size);
    Log->show();
    // A null result means the window never appeared; callers check it before using the widget.
    if (!QTest::qWaitForWindowExposed(Log.get())) return nullptr;
    return Log;
}

void tst_LogMemo::entriesBecomeLines()
{
    auto Log = ShownLog();
    QVERIFY(Log);
    Log->AddSentEntry("TO: 127.0.0.1:19800", "hello");
    Log->AddReceivedEntry("10.0.0.1", "4000", "x\r\n");
    Log->AddNotice("notice");
    // Two lines for the sent entry, three for the received one (header, "x" and the empty line
    // after its line break), one for the notice.
    QCOMPARE(Log->LineCount(), 6);
    QCOMPARE(Log->Text(), QString("TO: 127.0.0.1:19800\nhello\nFROM: 10.0.0.1:4000\nx\n\nnotice\n"));
    Log->Clear();
    QCOMPARE(Log->LineCount(), 0);
    QCOMPARE(Log->Text(), QString());
}

void tst_LogMemo::selectAllCopiesEveryLine()
{
    auto Log = ShownLog();
    QVERIFY(Log);
    Log->AddEntry("one");
    Log->AddEntry("two");
    Log->setFocus();
    QTest::keyClick(Log.get(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(Log.get(), Qt::Key_C, Qt::ControlModifier);
    // Copied lines are joined by a line break with none after the last, unlike Text(), which ends
    // every line with one.
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("one\ntwo"));
}

void tst_LogMemo::doubleClickSelectsWord()
{
    auto Log = ShownLog();
    QVERIFY(Log);
    Log->AddEntry("alpha beta gamma");
    QTest::qWait(0);
    const int Y = QFontMetrics(Log->font()).height() / 2 + 4;
    // The point lies just after "be", inside the middle word, so the selection has to grow both
    // ways to give "beta".
    const int X = 4 + QFontMetrics(Log->font()).horizontalAdvance("alpha be");
    QTest::mouseDClick(Log->viewport(), Qt::LeftButton, {}, QPoint(X, Y));
    QCOMPARE(Log->SelectedText(), QString("beta"));
}

QTEST_MAIN(tst_LogMemo)
#include "tst_LogMemo.moc"
