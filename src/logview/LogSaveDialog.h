// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include "LogModel.h"

#include <QFileDialog>
#include <QObject>
#include <QPointer>
#include <QProgressDialog>

#include <memory>

class QTimer;
class QWidget;

// Saving the log as the user asks for it: a file dialog whose file-name field has the focus
// (typing a path and Enter saves there), then the save on its own thread, a progress dialog
// with Cancel once it has taken half a second, and a message box if it fails. The object ends
// itself when all is over.
class TLogSaveDialog : public QObject {
    Q_OBJECT
public:
    // Lines: what is to be saved, taken when the user asked; its decoder runs on the saver's thread.
    TLogSaveDialog(QWidget *Window, TLogExtract Lines);
    ~TLogSaveDialog() override;

    void Open();
    QFileDialog *FileDialog() const { return FFileDialog; }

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
};
