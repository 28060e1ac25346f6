// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogMemo.h"
#include "LogSaveDialog.h"
#include "UMain.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <semaphore>

// "Save Log…" as a user meets it: Ctrl+S anywhere in the window, or the log's own request,
// opens a file dialog with the focus in its file-name field; a typed path and Enter save there.
class tst_SaveLog : public QObject {
    Q_OBJECT
private slots:
    void ctrlSTypedPathEnterSaves();
    void selectionSavesWhatIsSelected();
    void failureIsReported();
    void slowSaveShowsProgressAndCancels();

private:
    static QFileDialog *OpenDialog();
    static void TypePath(QFileDialog *Dialog, const QString &Path);
    static QByteArray Contents(const QString &Path);
};

QFileDialog *tst_SaveLog::OpenDialog()
{
    for (QWidget *Top : QApplication::topLevelWidgets())
        if (auto *Dialog = qobject_cast<QFileDialog *>(Top); Dialog && Dialog->isVisible()) return Dialog;
    return nullptr;
}

void tst_SaveLog::TypePath(QFileDialog *Dialog, const QString &Path)
{
    // The dialog's window becomes active on its own time.
    QTRY_VERIFY(QApplication::focusWidget() && QApplication::focusWidget()->window() == Dialog);
    QWidget *Focused = QApplication::focusWidget();
    QCOMPARE(Focused->objectName(), QStringLiteral("fileNameEdit"));
    QCOMPARE(Focused->window(), static_cast<QWidget *>(Dialog));
    QTest::keyClick(Focused, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(Focused, Path);
    QTest::keyClick(Focused, Qt::Key_Return);
}

QByteArray tst_SaveLog::Contents(const QString &Path)
{
    QFile File(Path);
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
}

void tst_SaveLog::ctrlSTypedPathEnterSaves()
{
    QTemporaryDir Folder;
    TfmIndex Window("ISO-8859-1");
    Window.show();
    QVERIFY(QTest::qWaitForWindowActive(&Window));
    Window.Log().AddReceivedEntry("10.0.0.5", "5000", "gr\xfc\xdf\r\n");
    Window.Log().AddEntry(QStringLiteral("发送"));
    Window.edtMessage->setFocus();
    QTest::keyClick(Window.edtMessage, Qt::Key_S, Qt::ControlModifier);
    QTRY_VERIFY(OpenDialog());
    const QString Path = Folder.filePath(QStringLiteral("saved.log"));
    TypePath(OpenDialog(), Path);
    QTRY_COMPARE(Contents(Path), QByteArray("FROM: 10.0.0.5:5000\ngr\xc3\xbc\xc3\x9f\n\n\xe5\x8f\x91\xe9\x80\x81\n"));
    QTRY_VERIFY(!OpenDialog());
    QCOMPARE(
        QDir(Folder.path()).entryList(QDir::NoDotAndDotDot | QDir::Files | QDir::Hidden), QStringList{"saved.log"});
    // The message field kept its text: Ctrl+S typed nothing.
    QCOMPARE(Window.edtMessage->text(), QStringLiteral("Hello,World!"));
}

void tst_SaveLog::selectionSavesWhatIsSelected()
{
    QTemporaryDir Folder;
    TfmIndex Window("ISO-8859-1");
    Window.show();
    QVERIFY(QTest::qWaitForWindowActive(&Window));
    for (int I = 0; I < 10; ++I) Window.Log().AddEntry(QStringLiteral("entry %1").arg(I));
    Window.Memo1->Window().Select(TLogPosition{3, 2}, TLogPosition{5, 1});
    emit Window.Memo1->SaveRequested(true);
    QTRY_VERIFY(OpenDialog());
    const QString Path = Folder.filePath(QStringLiteral("part.log"));
    TypePath(OpenDialog(), Path);
    QTRY_COMPARE(Contents(Path), QByteArray("try 3\nentry 4\ne\n"));
}

void tst_SaveLog::failureIsReported()
{
    TfmIndex Window("ISO-8859-1");
    Window.show();
    QVERIFY(QTest::qWaitForWindowActive(&Window));
    Window.Log().AddEntry(QStringLiteral("entry"));
    emit Window.Memo1->SaveRequested(false);
    QTRY_VERIFY(OpenDialog());
    TypePath(OpenDialog(), QStringLiteral("/proc/kestrune.log"));
    QMessageBox *Box = nullptr;
    QTRY_VERIFY((Box = Window.findChild<QMessageBox *>(QStringLiteral("dlgSaveLogFailed"))) && Box->isVisible());
    QVERIFY(Box->text().contains(QStringLiteral("/proc/kestrune.log")));
    QVERIFY(!QFile::exists(QStringLiteral("/proc/kestrune.log")));
    Box->accept();
}

void tst_SaveLog::slowSaveShowsProgressAndCancels()
{
    QTemporaryDir Folder;
    QWidget Window;
    Window.show();
    TLogModel Log("ISO-8859-1");
    for (int I = 0; I < 5000; ++I) Log.AddReceivedEntry("10.0.0.1", "4000", "narrow \xe9");
    // The save stops inside its 100th line until the test lets it go on.
    std::binary_semaphore Go(0);
    std::atomic<int> Decoded = 0;
    TLogExtract Lines = Log.Extract(Log.Everything());
    Lines.DecodeNarrow = [&](QByteArrayView Bytes) {
        if (++Decoded == 100) Go.acquire();
        return QString::fromLatin1(Bytes);
    };
    auto *Flow = new TLogSaveDialog(&Window, std::move(Lines));
    QPointer<TLogSaveDialog> Alive(Flow);
    Flow->Open();
    const QString Path = Folder.filePath(QStringLiteral("slow.log"));
    TypePath(Flow->FileDialog(), Path);
    // Not shown at once: only a save that takes half a second shows its progress.
    auto *Progress = Window.findChild<QProgressDialog *>(QStringLiteral("dlgSaveLogProgress"));
    QVERIFY(Progress);
    QVERIFY(!Progress->isVisible());
    QTRY_COMPARE(Decoded.load(), 100);
    QTRY_VERIFY_WITH_TIMEOUT(Progress->isVisible(), 10000);
    auto *Cancel = Progress->findChild<QPushButton *>();
    QVERIFY(Cancel);
    QTest::mouseClick(Cancel, Qt::LeftButton);
    Go.release();
    QTRY_VERIFY(!Alive);
    QCOMPARE(QDir(Folder.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), QStringList());
    QVERIFY(!Window.findChild<QMessageBox *>());
}

QTEST_MAIN(tst_SaveLog)
#include "tst_SaveLog.moc"
