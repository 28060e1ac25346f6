// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogSaveDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QTimer>

namespace {

constexpr int ProgressAfterMs = 500;
// The progress bar counts in thousands of lines, so that a long log fits its int range.
constexpr qint64 LinesPerStep = 1000;

// The folder of the session's last save, where the next dialog opens; the home folder before.
QString &LastFolder()
{
    static QString Folder;
    return Folder;
}

// The format that the chosen type, or else the file's name, asks for.
TLogSaveFormat FormatFor(const QString &Type, const QString &Path)
{
    const bool Json = Type == TLogSaveDialog::JsonLinesType
        || Path.endsWith(QStringLiteral(".jsonl"), Qt::CaseInsensitive);
    return Json ? TLogSaveFormat::JsonLines : TLogSaveFormat::Text;
}

} // namespace

const QString TLogSaveDialog::TextType = QStringLiteral("Text (*.log *.txt)");
const QString TLogSaveDialog::JsonLinesType = QStringLiteral("JSON Lines (*.jsonl)");

TLogSaveDialog::TLogSaveDialog(QWidget *Window, TLogExtract Lines)
    : QObject(Window)
    , FWindow(Window)
    , FLines(std::move(Lines))
{
}

TLogSaveDialog::~TLogSaveDialog()
{
    FSaver.reset();
    delete FProgress;
    delete FFileDialog;
}

void TLogSaveDialog::Open()
{
    const QString Folder = LastFolder().isEmpty() || !QDir(LastFolder()).exists() ? QDir::homePath() : LastFolder();
    FFileDialog = new QFileDialog(FWindow, QStringLiteral("Save Log"), Folder);
    FFileDialog->setObjectName(QStringLiteral("dlgSaveLog"));
    // Qt's own dialog, so that its file-name field can be given the focus everywhere.
    FFileDialog->setOption(QFileDialog::DontUseNativeDialog);
    FFileDialog->setAcceptMode(QFileDialog::AcceptSave);
    FFileDialog->setFileMode(QFileDialog::AnyFile);
    FFileDialog->setNameFilters({TextType, JsonLinesType, QStringLiteral("All files (*)")});
    FFileDialog->selectFile(QStringLiteral("kestrune.log"));
    connect(FFileDialog, &QFileDialog::fileSelected, this, &TLogSaveDialog::Save);
    connect(FFileDialog, &QFileDialog::rejected, this, [this] { Finish(false, {}); });
    FFileDialog->open();
    if (auto *Name = FFileDialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))) {
        Name->setFocus(Qt::OtherFocusReason);
        Name->selectAll();
    }
}

void TLogSaveDialog::Save(const QString &Path)
{
    FPath = Path;
    FFileDialog->hide();
    FSaver = std::make_unique<TLogSaver>(std::move(FLines), Path, FormatFor(FFileDialog->selectedNameFilter(), Path));
    const qint64 Steps = std::max<qint64>(1, FSaver->Total() / LinesPerStep);

    FProgress = new QProgressDialog(QStringLiteral("Saving the log to %1…").arg(QDir::toNativeSeparators(Path)),
        QStringLiteral("Cancel"), 0, static_cast<int>(std::min<qint64>(Steps, INT_MAX)), FWindow);
    FProgress->setObjectName(QStringLiteral("dlgSaveLogProgress"));
    FProgress->setWindowTitle(QStringLiteral("Save Log"));
    FProgress->setAutoClose(false);
    FProgress->setAutoReset(false);
    // Shown by the timer below, not by the dialog's own guess.
    FProgress->setMinimumDuration(INT_MAX);
    FProgress->hide();
    connect(FProgress, &QProgressDialog::canceled, this, [this] {
        if (FSaver) FSaver->Cancel();
    });
    FShowProgress = new QTimer(this);
    FShowProgress->setSingleShot(true);
    connect(FShowProgress, &QTimer::timeout, FProgress, &QWidget::show);
    FShowProgress->start(ProgressAfterMs);

    connect(FSaver.get(), &TLogSaver::Progress, this, [this](qint64 Done, qint64) {
        FProgress->setValue(static_cast<int>(std::min<qint64>(Done / LinesPerStep, FProgress->maximum())));
    });
    connect(FSaver.get(), &TLogSaver::Finished, this, &TLogSaveDialog::Finish);
    FSaver->Start();
}

void TLogSaveDialog::ShowProgress()
{
    if (!Saving()) return;
    if (FShowProgress) FShowProgress->stop();
    if (FProgress) FProgress->show();
}

bool TLogSaveDialog::Abandon()
{
    if (!Saving()) return false;
    FEnded = true;
    // Its outcome finds no one here: nothing is shown or raised for it.
    disconnect(FSaver.get(), nullptr, this, nullptr);
    const bool Saved = FSaver->CancelAndWait();
    FSaver.reset();
    deleteLater();
    return !Saved;
}

void TLogSaveDialog::Finish(bool Saved, const QString &Why)
{
    if (FEnded) return;
    FEnded = true;
    if (FShowProgress) FShowProgress->stop();
    if (FProgress) FProgress->hide();
    if (Saved) LastFolder() = QFileInfo(FPath).absolutePath();
    if (!Saved && !Why.isEmpty() && FWindow) {
        auto *Box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Save Log"),
            QStringLiteral("The log could not be saved to %1:\n%2").arg(QDir::toNativeSeparators(FPath), Why),
            QMessageBox::Ok, FWindow);
        Box->setObjectName(QStringLiteral("dlgSaveLogFailed"));
        Box->setAttribute(Qt::WA_DeleteOnClose);
        Box->open();
    }
    deleteLater();
    if (FOnEnded) FOnEnded(Saved, Why);
}
