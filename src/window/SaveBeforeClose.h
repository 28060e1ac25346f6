// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>

class QMessageBox;
class QTimer;
class QWidget;
class TLogSaveDialog;

// What closing the window does while the log is being saved: the save finishes first, with
// its progress shown, and the window closes when it has saved; a save that fails leaves the
// window open, its failure shown. A second close asks whether to abandon the save. At the end
// of the program (a signal) the save gets a grace period, and is abandoned after it.
class TSaveBeforeClose : public QObject {
    Q_OBJECT
public:
    explicit TSaveBeforeClose(QWidget *Window);
    ~TSaveBeforeClose() override;

    // A save that a close will wait for.
    void Watch(TLogSaveDialog *Save);
    // Asked by the window's close event: true when it may close now.
    bool MayClose();
    // Closes every window once the saves have ended, or after Grace, abandoning those still
    // running.
    void CloseWithin(std::chrono::milliseconds Grace);
    // Abandons every save still running, as at the end of the program: raises the abandon
    // event for each.
    void AbandonAll();
    bool Saving() const;

    // Raised with the target of each save that the end of the program abandons (AbandonAll,
    // CloseWithin); not for one that the user chose to abandon.
    void SetOnAbandoned(std::function<void(const QString &Path)> OnAbandoned) { FOnAbandoned = std::move(OnAbandoned); }
    // Raised with the target of a save that failed once the end of the program had begun,
    // and why: its message box goes with the window, so this is all that tells of it.
    void SetOnFailedAtEnd(std::function<void(const QString &Path, const QString &Why)> OnFailedAtEnd)
    {
        FOnFailedAtEnd = std::move(OnFailedAtEnd);
    }

private:
    void Abandon(bool Report);
    void SaveEnded(bool Saved);
    void AskToAbandon();
    void CloseNow();

    QWidget *FWindow;
    QList<QPointer<TLogSaveDialog>> FSaves;
    QPointer<QMessageBox> FQuestion;
    QTimer *FGrace = nullptr;
    // A close waits for the saves; CloseWithin was called; the window is to close now.
    bool FWaiting = false;
    bool FEnding = false;
    bool FClosing = false;
    std::function<void(const QString &Path)> FOnAbandoned;
    std::function<void(const QString &Path, const QString &Why)> FOnFailedAtEnd;
};
