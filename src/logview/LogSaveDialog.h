// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include "LogModel.h"
#include "LogSaver.h"

#include <QFileDialog>
#include <QObject>
#include <QPointer>
#include <QProgressDialog>

#include <functional>
#include <memory>

class QTimer;
class QWidget;

// Saving the log as the user asks for it: a file dialog, open in the folder of the session's
// last save, whose file-name field has the focus (typing a path and Enter saves there), that
// offers text and JSON Lines (chosen by the type, or by a name that ends in ".jsonl"), then
// the save on its own thread, a progress dialog with Cancel once it has taken half a second,
// and a message box if it fails. The object ends itself when all is over.
class TLogSaveDialog : public QObject {
    Q_OBJECT
public:
    // Lines: what is to be saved, taken when the user asked; its decoder runs on the saver's thread.
    TLogSaveDialog(QWidget *Window, TLogExtract Lines);
    ~TLogSaveDialog() override;

    void Open();
    QFileDialog *FileDialog() const { return FFileDialog; }

    // Whether the save itself runs: a path was chosen and the saver has not finished.
    bool Saving() const { return FSaver && !FEnded; }
    const QString &Path() const { return FPath; }
    // The text type's and the JSON Lines type's name filters, as the dialog offers them.
    static const QString TextType, JsonLinesType;
    // Shows the save's progress now rather than after half a second.
    void ShowProgress();
    // Stops the save and waits for it to end, leaving nothing behind and reporting nothing; true
    // when it was abandoned, false when it had saved the file before it could be stopped. Its
    // widgets are left as they are, for the window's end to take with it (or for an exit).
    bool Abandon();
    // Raised once when the save ends on its own: saved, or not and why (empty when cancelled).
    void SetOnEnded(std::function<void(bool Saved, const QString &Why)> OnEnded) { FOnEnded = std::move(OnEnded); }

private:
    void Save(const QString &Path);
    void Finish(bool Saved, const QString &Why);

    QPointer<QWidget> FWindow;
    TLogExtract FLines;
    QPointer<QFileDialog> FFileDialog;
    QPointer<QProgressDialog> FProgress;
    QTimer *FShowProgress = nullptr;
    std::unique_ptr<TLogSaver> FSaver;
    QString FPath;
    bool FEnded = false;
    std::function<void(bool Saved, const QString &Why)> FOnEnded;
};
