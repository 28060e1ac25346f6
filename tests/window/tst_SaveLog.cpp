// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "EntriesAcrossMidnight.h"
#include "FileSizeLimit.h"
#include "LogFilterBar.h"
#include "LogFind.h"
#include "LogMemo.h"
#include "LogSaveDialog.h"
#include "SaveBeforeClose.h"
#include "UMain.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <optional>
#include <semaphore>
#include <thread>

namespace {

// A file dialog can take many seconds to open under Valgrind, where it reads its folder slowly.
constexpr int DialogWait = 30000;

// A save from the window's log that is slow from its 100th line until Fast is set: a
// millisecond a line, long enough for a close to meet it, while a cancel still ends it at once.
struct TSlowSave {
    // Atomic because the decoder counts on the save's own thread while the test's thread polls the
    // number.
    std::atomic<int> Decoded = 0;
    std::atomic<bool> Fast = false;
    // Null once the flow has been deleted, so tests look at it before they ask whether it is still
    // saving.
    QPointer<TLogSaveDialog> Flow;

    // Fills the log, takes the extract, swaps in the slow decoder, and only then opens the flow.
    // The decoder keeps a pointer to this object, so the object must stay at its address while the
    // save runs.
    TSlowSave(TfmIndex &Window, int Lines = 5000)
    {
        // An entry here makes two lines, its FROM header and its text. 5000 entries therefore save
        // as 10000 lines, the number that the tests count in the finished file.
        for (int I = 0; I < Lines; ++I) Window.Log().AddReceivedEntry("10.0.0.1", "4000", "narrow \xe9");
        TLogExtract Extract = Window.Log().Extract(Window.Log().Everything());
        // The count goes up before the test, so calls 1 to 99 run at full speed and the 100th is
        // the first to sleep. At one call an entry, 5000 entries leave 4901 sleeps, about five
        // seconds at the least. Setting Fast ends the delay from the next call on.
        Extract.DecodeNarrow = [this](QByteArrayView Bytes) {
            if (++Decoded >= 100 && !Fast) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return QString::fromLatin1(Bytes);
        };
        Flow = new TLogSaveDialog(&Window, std::move(Extract));
        // The flow is made here and not by the window's own save command, so it has to be handed
        // over before it opens; the close tests rely on the window knowing of it.
        Window.SaveBeforeClose().Watch(Flow);
        Flow->Open();
    }
};

// Hidden and system entries count too, so a temporary file left beside the target makes the list
// non-empty.
QStringList FilesIn(const QString &Folder)
{
    return QDir(Folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden | QDir::System);
}

} // namespace

// "Save Log…" as a user meets it: Ctrl+S anywhere in the window, or the log's own request,
// opens a file dialog with the focus in its file-name field; a typed path and Enter save there.
class tst_SaveLog : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs these slots in the order of their declaration. A slot whose name ends in _data
    // is not a test: it fills the rows with which the test of the same name is run.
    void ctrlSTypedPathEnterSaves();
    void selectionSavesWhatIsSelected();
    void savesTheTimesThatTheLogShows();
    void typeOrNameChoosesJsonLines_data();
    void typeOrNameChoosesJsonLines();
    void filteredSaveAsksShownOrWhole_data();
    void filteredSaveAsksShownOrWhole();
    void failureIsReported();
    void slowSaveShowsProgressAndCancels();
    void closeWaitsForTheSave_data();
    void closeWaitsForTheSave();
    void secondCloseAsksToAbandon_data();
    void secondCloseAsksToAbandon();
    void endingGivesTheSaveAGrace_data();
    void endingGivesTheSaveAGrace();

    // Runs once, before the first test, so its settings hold for the whole program.
    void initTestCase() { EntriesAcrossMidnight::UseUtcAndEnglishDates(); }

private:
    static QFileDialog *OpenDialog();
    static void TypePath(QFileDialog *Dialog, const QString &Path);
    // Shows Window and starts a slow save of its log to Path, as far as its 100th line; false
    // when it got no further.
    static bool StartSlowSave(TfmIndex &Window, std::optional<TSlowSave> &Save, const QString &Path);
    static QByteArray Contents(const QString &Path);
};

// Finds the dialog among the application's top-level windows, whoever opened it. Hidden ones are
// passed over, because a closed dialog can live on for a while; null means that none is on screen,
// which the tests poll for.
QFileDialog *tst_SaveLog::OpenDialog()
{
    for (QWidget *Top : QApplication::topLevelWidgets())
        if (auto *Dialog = qobject_cast<QFileDialog *>(Top); Dialog && Dialog->isVisible()) return Dialog;
    return nullptr;
}

// The checks in here return from this function alone when they fail, not from the test that called
// it. A caller that must not go on has to ask QTest::currentTestFailed(), as StartSlowSave does.
void tst_SaveLog::TypePath(QFileDialog *Dialog, const QString &Path)
{
    // The dialog's window becomes active on its own time.
    QTRY_VERIFY(QApplication::focusWidget() && QApplication::focusWidget()->window() == Dialog);
    QWidget *Focused = QApplication::focusWidget();
    // This is the name that Qt's own file dialog gives its file-name field, so the check also
    // shows that the dialog is Qt's and not one of the desktop's.
    QCOMPARE(Focused->objectName(), QStringLiteral("fileNameEdit"));
    QCOMPARE(Focused->window(), static_cast<QWidget *>(Dialog));
    // Selects the name that the dialog offers, so the typed path replaces it and is not added to
    // it.
    QTest::keyClick(Focused, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(Focused, Path);
    QTest::keyClick(Focused, Qt::Key_Return);
}

// Save is the caller's because the decoder goes on using it after this returns. True means that
// the save is under way and has reached its slow part, so what the test does next meets it
// halfway.
bool tst_SaveLog::StartSlowSave(TfmIndex &Window, std::optional<TSlowSave> &Save, const QString &Path)
{
    Window.show();
    if (!QTest::qWaitForWindowActive(&Window)) return false;
    // Built in place: the struct holds atomics, which cannot be moved, and its decoder has
    // captured its address.
    Save.emplace(Window);
    TypePath(Save->Flow->FileDialog(), Path);
    // The failure flag is looked at first, since a path that was not typed starts no save and the
    // wait could only time out.
    return !QTest::currentTestFailed() && QTest::qWaitFor([&Save] { return Save->Decoded >= 100; });
}

// A file that is missing or cannot be opened reads as empty, which lets QTRY_COMPARE poll for a
// file that does not exist yet.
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
    // The window decodes received bytes as Latin-1, in which FC and DF are ü and ß.
    Window.Log().AddReceivedEntry("10.0.0.5", "5000", "gr\xfc\xdf\r\n");
    Window.Log().AddEntry(QStringLiteral("发送"));
    Window.edtMessage->setFocus();
    QTest::keyClick(Window.edtMessage, Qt::Key_S, Qt::ControlModifier);
    QVERIFY(QTest::qWaitFor([] { return OpenDialog() != nullptr; }, DialogWait));
    const QString Path = Folder.filePath(QStringLiteral("saved.log"));
    TypePath(OpenDialog(), Path);
    // The file is UTF-8 whatever the window's charset: FC becomes C3 BC and DF becomes C3 9F. The
    // CR LF at the end of the received text shows as an empty line, hence the two newlines before
    // the second entry, which was added without a header.
    QTRY_COMPARE(Contents(Path), QByteArray("FROM: 10.0.0.5:5000\ngr\xc3\xbc\xc3\x9f\n\n\xe5\x8f\x91\xe9\x80\x81\n"));
    QTRY_VERIFY(!OpenDialog());
    // Hidden files are listed as well, so this also shows that the save left no temporary file
    // behind.
    QCOMPARE(
        QDir(Folder.path()).entryList(QDir::NoDotAndDotDot | QDir::Files | QDir::Hidden), QStringList{"saved.log"});
    // The message field kept its text: Ctrl+S typed nothing.
    QCOMPARE(Window.edtMessage->text(), QStringLiteral("Hello,World!"));
    // The next save starts in the folder of this one.
    Window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&Window));
    QTest::keyClick(Window.edtMessage, Qt::Key_S, Qt::ControlModifier);
    QVERIFY(QTest::qWaitFor([] { return OpenDialog() != nullptr; }, DialogWait));
    // Both sides are resolved to canonical paths, because the temporary folder may be reached
    // through a symbolic link.
    QCOMPARE(QDir(OpenDialog()->directory()).canonicalPath(), QDir(Folder.path()).canonicalPath());
    OpenDialog()->reject();
}

void tst_SaveLog::filteredSaveAsksShownOrWhole_data()
{
    // The label is compared with the button's text as it stands, so the & of the mnemonic belongs
    // to it.
    QTest::addColumn<QString>("Button");
    QTest::addColumn<QByteArray>("Saved");
    QTest::newRow("shown") << "Save &Shown Entries"
                           << QByteArray("FROM: 10.0.0.5:5000\none\nFROM: 10.0.0.5:5000\nthree\n");
    QTest::newRow("whole") << "Save the &Whole Log"
                           << QByteArray("FROM: 10.0.0.5:5000\none\nFROM: 10.0.0.6:6000\ntwo\n"
                                         "FROM: 10.0.0.5:5000\nthree\n");
}

void tst_SaveLog::filteredSaveAsksShownOrWhole()
{
    QFETCH(QString, Button);
    QFETCH(QByteArray, Saved);
    QTemporaryDir Folder;
    TfmIndex Window("ISO-8859-1");
    Window.show();
    QVERIFY(QTest::qWaitForWindowActive(&Window));
    Window.Log().AddReceivedEntry("10.0.0.5", "5000", "one");
    Window.Log().AddReceivedEntry("10.0.0.6", "6000", "two");
    Window.Log().AddReceivedEntry("10.0.0.5", "5000", "three");
    // The filter takes the header line of a source. Two of the three entries carry this one, which
    // gives the 2 and the 3 in the texts checked below.
    Window.Memo1->Find().FilterBy(TLogFind::TFilter::Source, "FROM: 10.0.0.5:5000");
    QTRY_VERIFY(Window.Memo1->Find().FilterBar()->Text().startsWith("Showing 2 of 3 entries"));
    QTest::keyClick(Window.edtMessage, Qt::Key_S, Qt::ControlModifier);
    QMessageBox *Ask = nullptr;
    // The key click has returned while the question is still open, so the box is polled for. The
    // cast gives null as long as no message box is the active modal window, and the poll goes on.
    QTRY_VERIFY((Ask = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())));
    QVERIFY(Ask->text().contains("2 of its 3 entries"));
    QAbstractButton *Chosen = nullptr;
    for (QAbstractButton *Offered : Ask->buttons())
        if (Offered->text() == Button) Chosen = Offered;
    QVERIFY(Chosen);
    Chosen->click();
    QVERIFY(QTest::qWaitFor([] { return OpenDialog() != nullptr; }, DialogWait));
    const QString Path = Folder.filePath(QStringLiteral("saved.log"));
    TypePath(OpenDialog(), Path);
    QTRY_COMPARE(Contents(Path), Saved);
}

void tst_SaveLog::selectionSavesWhatIsSelected()
{
    QTemporaryDir Folder;
    TfmIndex Window("ISO-8859-1");
    Window.show();
    QVERIFY(QTest::qWaitForWindowActive(&Window));
    // These entries have one line and no header, so entry N stands on line N, counted from 0.
    for (int I = 0; I < 10; ++I) Window.Log().AddEntry(QStringLiteral("entry %1").arg(I));
    Window.Memo1->Window().Select(TLogPosition{3, 2}, TLogPosition{5, 1});
    // The signal that the log itself sends is emitted here; true asks for the selection, false, as
    // in the tests below, for the log.
    emit Window.Memo1->SaveRequested(true);
    QVERIFY(QTest::qWaitFor([] { return OpenDialog() != nullptr; }, DialogWait));
    const QString Path = Folder.filePath(QStringLiteral("part.log"));
    TypePath(OpenDialog(), Path);
    QTRY_COMPARE(Contents(Path), QByteArray("try 3\nentry 4\ne\n"));
}

void tst_SaveLog::savesTheTimesThatTheLogShows()
{
    QTemporaryDir Folder;
    TfmIndex Window("ISO-8859-1");
    Window.show();
    QVERIFY(QTest::qWaitForWindowActive(&Window));
    // The window's own notices first: the entries of the test come after them.
    Window.Log().Clear();
    EntriesAcrossMidnight::Fill(Window.Log());
    Window.Memo1->SetShowTimes(true);
    emit Window.Memo1->SaveRequested(false);
    QVERIFY(QTest::qWaitFor([] { return OpenDialog() != nullptr; }, DialogWait));
    const QString Path = Folder.filePath(QStringLiteral("timed.log"));
    TypePath(OpenDialog(), Path);
    // With the times switched on in the log, the saved text has to equal the text as shown with
    // times.
    QTRY_COMPARE(QString::fromUtf8(Contents(Path)), EntriesAcrossMidnight::Shown(true));
}

void tst_SaveLog::typeOrNameChoosesJsonLines_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("json");
    // JSON Lines is chosen by the type or by a name ending in .jsonl, in upper or lower case. The
    // last row has .jsonl in the middle of its name, which does not count.
    QTest::newRow("text") << TLogSaveDialog::TextType << "saved.log" << false;
    QTest::newRow("the JSON Lines type") << TLogSaveDialog::JsonLinesType << "saved.json" << true;
    QTest::newRow("a name in .jsonl, the text type") << TLogSaveDialog::TextType << "Saved.JSONL" << true;
    QTest::newRow("a name in .jsonl, any file") << "All files (*)"
                                                << "saved.jsonl" << true;
    QTest::newRow("any file") << "All files (*)"
                              << "saved.jsonl.txt" << false;
}

void tst_SaveLog::typeOrNameChoosesJsonLines()
{
    QFETCH(QString, type);
    QFETCH(QString, name);
    QFETCH(bool, json);
    QTemporaryDir Folder;
    TfmIndex Window("ISO-8859-1");
    Window.show();
    QVERIFY(QTest::qWaitForWindowActive(&Window));
    Window.Log().AddReceivedEntry("10.0.0.5", "5000", "gr\xfc\xdf\r\n", TLogFacts{1000000, 6, 1, 1});
    emit Window.Memo1->SaveRequested(false);
    QVERIFY(QTest::qWaitFor([] { return OpenDialog() != nullptr; }, DialogWait));
    QFileDialog *Dialog = OpenDialog();
    // The type is chosen from its list with the keyboard, as a user would.
    auto *Types = Dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
    QVERIFY(Types);
    QVERIFY(Types->findText(type) >= 0);
    QTRY_VERIFY(QApplication::focusWidget() && QApplication::focusWidget()->window() == Dialog);
    // Kept because the type list takes the focus next, and TypePath needs it back in the name
    // field.
    QWidget *Name = QApplication::focusWidget();
    Types->setFocus();
    // Stops at the wanted type or at the last one in the list, so a type that cannot be reached
    // fails the comparison below and does not loop for ever.
    while (Types->currentText() != type && Types->currentIndex() + 1 < Types->count())
        QTest::keyClick(Types, Qt::Key_Down);
    QCOMPARE(Types->currentText(), type);
    QCOMPARE(Dialog->selectedNameFilter(), type);
    // The offered name follows the type.
    if (type == TLogSaveDialog::JsonLinesType)
        QCOMPARE(qobject_cast<QLineEdit *>(Name)->text(), QStringLiteral("kestrune.jsonl"));
    Name->setFocus();
    const QString Path = Folder.filePath(name);
    TypePath(Dialog, Path);
    // The contents are read once, right after the file appears, so the test also requires a file
    // to be complete by the time it has its final name.
    QTRY_VERIFY(QFile::exists(Path));
    const QByteArray Saved = Contents(Path);
    if (json) {
        const QJsonDocument Entry = QJsonDocument::fromJson(Saved);
        // One newline, and that at the end, means exactly one line; the saved bytes are printed if
        // this fails.
        QVERIFY2(Saved.count('\n') == 1 && Saved.endsWith('\n') && Entry.isObject(), Saved);
        // JSON keeps the CR LF of the received text, where the text format shows an empty line.
        QCOMPARE(Entry.object().value("text").toString(), QStringLiteral("gr\u00fc\u00df\r\n"));
        QCOMPARE(Entry.object().value("address").toString(), QStringLiteral("10.0.0.5"));
    } else {
        QCOMPARE(Saved, QByteArray("FROM: 10.0.0.5:5000\ngr\xc3\xbc\xc3\x9f\n\n"));
    }
}

void tst_SaveLog::failureIsReported()
{
    TfmIndex Window("ISO-8859-1");
    Window.show();
    QVERIFY(QTest::qWaitForWindowActive(&Window));
    Window.Log().AddEntry(QStringLiteral("entry"));
    emit Window.Memo1->SaveRequested(false);
    QVERIFY(QTest::qWaitFor([] { return OpenDialog() != nullptr; }, DialogWait));
    // The kernel lets nobody create a file in /proc, not even root, so this save fails under
    // whatever account the tests run.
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
        // The 100th call alone waits, for a semaphore that starts at 0. Events go on being handled
        // here meanwhile, which works because decoding has a thread of its own.
        if (++Decoded == 100) Go.acquire();
        return QString::fromLatin1(Bytes);
    };
    auto *Flow = new TLogSaveDialog(&Window, std::move(Lines));
    // Turns null when the flow deletes itself, which is how the test sees that the cancelled save
    // is over.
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
    // Released after the click, so the save finds itself cancelled as soon as it can go on.
    Go.release();
    QTRY_VERIFY(!Alive);
    QCOMPARE(QDir(Folder.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), QStringList());
    // Cancelling is the user's choice and is not reported as a failure.
    QVERIFY(!Window.findChild<QMessageBox *>());
}

void tst_SaveLog::closeWaitsForTheSave_data()
{
    QTest::addColumn<bool>("fails");
    QTest::newRow("saved: the window closes") << false;
    QTest::newRow("failed: it stays open, with why") << true;
}

void tst_SaveLog::closeWaitsForTheSave()
{
    QFETCH(bool, fails);
    QTemporaryDir Folder;
    TfmIndex Window("ISO-8859-1");
    const QString Path = Folder.filePath(QStringLiteral("slow.log"));
    std::optional<TSlowSave> Save;
    QVERIFY(StartSlowSave(Window, Save, Path));

    // The first close waits, and shows the progress at once.
    QVERIFY(!Window.close());
    QVERIFY(Window.isVisible());
    auto *Progress = Window.findChild<QProgressDialog *>(QStringLiteral("dlgSaveLogProgress"));
    QVERIFY(Progress && Progress->isVisible());
    QVERIFY(Save->Flow && Save->Flow->Saving());

    // Writes fail past a limit that the text passes.
    std::optional<TFileSizeLimit> Full;
    // 4096 bytes. An entry takes 30 bytes in the file, 20 for its header line and 10 for its text,
    // so the 5000 entries come to 150000 and the limit is passed early on.
    if (fails) Full.emplace(4 << 10);
    // Let go after the limit is set; a fast save could otherwise be finished before it applied.
    Save->Fast = true;
    if (fails) {
        QMessageBox *Box = nullptr;
        QTRY_VERIFY((Box = Window.findChild<QMessageBox *>(QStringLiteral("dlgSaveLogFailed"))) && Box->isVisible());
        Full.reset();
        QVERIFY(Window.isVisible());
        QCOMPARE(FilesIn(Folder.path()), QStringList());
        Box->accept();
        // With no save running, a close closes.
        QVERIFY(Window.close());
    } else {
        QTRY_VERIFY(!Window.isVisible());
        // Two lines for each of the 5000 entries: the close waited for the whole log, not for a
        // part of it.
        QCOMPARE(Contents(Path).count('\n'), 10000);
    }
    QVERIFY(!Window.findChild<QMessageBox *>(QStringLiteral("dlgAbandonSave")));
}

void tst_SaveLog::secondCloseAsksToAbandon_data()
{
    QTest::addColumn<QString>("answer");
    QTest::newRow("abandon") << "btnAbandonSave";
    QTest::newRow("keep saving") << "btnKeepSaving";
}

void tst_SaveLog::secondCloseAsksToAbandon()
{
    QFETCH(QString, answer);
    QTemporaryDir Folder;
    TfmIndex Window("ISO-8859-1");
    QStringList Abandoned;
    Window.SaveBeforeClose().SetOnAbandoned([&](const QString &Path) { Abandoned << Path; });
    const QString Path = Folder.filePath(QStringLiteral("slow.log"));
    std::optional<TSlowSave> Save;
    QVERIFY(StartSlowSave(Window, Save, Path));

    QVERIFY(!Window.close());
    QVERIFY(!Window.close());
    QMessageBox *Question = nullptr;
    QTRY_VERIFY(
        (Question = Window.findChild<QMessageBox *>(QStringLiteral("dlgAbandonSave"))) && Question->isVisible());
    QVERIFY(Question->text().contains(QDir::toNativeSeparators(Path)));
    // A third close while it asks changes nothing.
    QVERIFY(!Window.close());
    // The open question is kept, not joined by a second one.
    QCOMPARE(Window.findChildren<QMessageBox *>(QStringLiteral("dlgAbandonSave")).size(), 1);
    // The rows name the buttons by object name, so a change of their wording does not touch this
    // test.
    auto *Button = Question->findChild<QPushButton *>(answer);
    QVERIFY(Button);
    QTest::mouseClick(Button, Qt::LeftButton);

    if (answer == "btnAbandonSave") {
        QTRY_VERIFY(!Window.isVisible());
        // By now the flow may be deleted or may merely have stopped; both are right.
        QVERIFY(!Save->Flow || !Save->Flow->Saving());
        QCOMPARE(FilesIn(Folder.path()), QStringList());
        // A save that the user abandons is no news to them.
        QVERIFY(Abandoned.isEmpty());
    } else {
        QVERIFY(Window.isVisible());
        QVERIFY(Save->Flow && Save->Flow->Saving());
        Save->Fast = true;
        // The close that waited is carried out once the save is done.
        QTRY_VERIFY(!Window.isVisible());
        QCOMPARE(Contents(Path).count('\n'), 10000);
        QVERIFY(Abandoned.isEmpty());
    }
}

void tst_SaveLog::endingGivesTheSaveAGrace_data()
{
    QTest::addColumn<bool>("inTime");
    QTest::addColumn<bool>("fails");
    QTest::newRow("done within it") << true << false;
    QTest::newRow("abandoned after it") << false << false;
    QTest::newRow("failed within it") << true << true;
}

void tst_SaveLog::endingGivesTheSaveAGrace()
{
    QFETCH(bool, inTime);
    QFETCH(bool, fails);
    QTemporaryDir Folder;
    TfmIndex Window("ISO-8859-1");
    QStringList Abandoned, Failed;
    Window.SaveBeforeClose().SetOnAbandoned([&](const QString &Path) { Abandoned << Path; });
    // A failed check in here returns from the callback, so Failed stays empty and the comparison
    // at the end fails as well.
    Window.SaveBeforeClose().SetOnFailedAtEnd([&](const QString &Path, const QString &Why) {
        QVERIFY(!Why.isEmpty());
        Failed << Path;
    });
    const QString Path = Folder.filePath(QStringLiteral("slow.log"));
    std::optional<TSlowSave> Save;
    QVERIFY(StartSlowSave(Window, Save, Path));

    // Ten seconds of grace for a save let go at once; 200 ms for one that needs five seconds.
    Window.SaveBeforeClose().CloseWithin(std::chrono::milliseconds(inTime ? 10000 : 200));
    // A file-size limit that the save's file has passed: its next write fails.
    std::optional<TFileSizeLimit> Full;
    // One byte is less than the file already holds after about 100 entries.
    if (fails) Full.emplace(1);
    // The abandoned row stays slow: it has nearly five seconds of sleeps before it and 200 ms to
    // do them in.
    Save->Fast = inTime;
    QVERIFY(Window.isVisible());
    QTRY_VERIFY(!Window.isVisible());
    // Lifted before anything else in this process has to write a file.
    Full.reset();
    // Its message box went with the window: the failure is told all the same.
    QCOMPARE(Failed, fails ? QStringList{Path} : QStringList());
    if (fails) {
        QCOMPARE(FilesIn(Folder.path()), QStringList());
        QVERIFY(Abandoned.isEmpty());
    } else if (inTime) {
        QCOMPARE(Contents(Path).count('\n'), 10000);
        QVERIFY(Abandoned.isEmpty());
    } else {
        QCOMPARE(FilesIn(Folder.path()), QStringList());
        QCOMPARE(Abandoned, QStringList{Path});
    }
}

QTEST_MAIN(tst_SaveLog)
#include "tst_SaveLog.moc"
