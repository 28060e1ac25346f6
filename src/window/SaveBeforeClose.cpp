// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "SaveBeforeClose.h"

#include "LogSaveDialog.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

TSaveBeforeClose::TSaveBeforeClose(QWidget *Window)
    : QObject(Window)
    , FWindow(Window)
{
}

TSaveBeforeClose::~TSaveBeforeClose()
{
    // A save that outlives this object, as in the window's teardown, has no one to tell.
    for (const QPointer<TLogSaveDialog> &Save : FSaves)
        if (Save) Save->SetOnEnded(nullptr);
}

void TSaveBeforeClose::Watch(TLogSaveDialog *Save)
{
    FSaves.removeAll(nullptr);
    FSaves.append(Save);
    // Raised by the save itself, which lives until the event loop's next turn.
    Save->SetOnEnded([this, Save](bool Saved, const QString &Why) {
        // A cancel has no reason; a failure has one.
        if (!Saved && !Why.isEmpty() && FEnding && FOnFailedAtEnd) FOnFailedAtEnd(Save->Path(), Why);
        SaveEnded(Saved);
    });
}

bool TSaveBeforeClose::Saving() const
{
    for (const QPointer<TLogSaveDialog> &Save : FSaves)
        if (Save && Save->Saving()) return true;
    return false;
}

bool TSaveBeforeClose::MayClose()
{
    if (FClosing || !Saving()) return true;
    if (FEnding) return false;
    if (!FWaiting) {
        FWaiting = true;
        for (const QPointer<TLogSaveDialog> &Save : FSaves)
            if (Save) Save->ShowProgress();
        return false;
    }
    AskToAbandon();
    return false;
}

void TSaveBeforeClose::AskToAbandon()
{
    if (FQuestion) return;
    QString Paths;
    for (const QPointer<TLogSaveDialog> &Save : FSaves)
        if (Save && Save->Saving()) Paths += QStringLiteral("\n") + QDir::toNativeSeparators(Save->Path());
    FQuestion = new QMessageBox(QMessageBox::Question, QStringLiteral("Save Log"),
        QStringLiteral("The log is still being saved to:%1\n\nAbandon the save and close?").arg(Paths),
        QMessageBox::NoButton, FWindow);
    FQuestion->setObjectName(QStringLiteral("dlgAbandonSave"));
    FQuestion->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *Abandon = FQuestion->addButton(QStringLiteral("Abandon Save"), QMessageBox::DestructiveRole);
    Abandon->setObjectName(QStringLiteral("btnAbandonSave"));
    QPushButton *Keep = FQuestion->addButton(QStringLiteral("Keep Saving"), QMessageBox::RejectRole);
    Keep->setObjectName(QStringLiteral("btnKeepSaving"));
    // Going on is what a stray Enter should do; abandoning throws the save away.
    FQuestion->setDefaultButton(Keep);
    FQuestion->setEscapeButton(Keep);
    connect(FQuestion, &QMessageBox::buttonClicked, this, [this, Abandon](QAbstractButton *Clicked) {
        if (Clicked != Abandon) return;
        this->Abandon(false);
        CloseNow();
    });
    FQuestion->open();
}

void TSaveBeforeClose::AbandonAll()
{
    Abandon(true);
}

void TSaveBeforeClose::Abandon(bool Report)
{
    for (const QPointer<TLogSaveDialog> &Save : FSaves) {
        if (!Save || !Save->Saving()) continue;
        const QString Path = Save->Path();
        if (Save->Abandon() && Report && FOnAbandoned) FOnAbandoned(Path);
    }
}

void TSaveBeforeClose::CloseWithin(std::chrono::milliseconds Grace)
{
    FEnding = true;
    if (!Saving()) {
        CloseNow();
        return;
    }
    for (const QPointer<TLogSaveDialog> &Save : FSaves)
        if (Save) Save->ShowProgress();
    if (FGrace) return;
    FGrace = new QTimer(this);
    FGrace->setSingleShot(true);
    connect(FGrace, &QTimer::timeout, this, [this] {
        AbandonAll();
        CloseNow();
    });
    FGrace->start(Grace);
}

void TSaveBeforeClose::SaveEnded(bool Saved)
{
    if (Saving() || (!FWaiting && !FEnding)) return;
    // Closing now would take the failure's message away with the window: it stays open.
    if (!Saved && !FEnding) {
        FWaiting = false;
        if (FQuestion) FQuestion->close();
        return;
    }
    // After the saver's result has been handled, not inside it.
    QTimer::singleShot(0, this, &TSaveBeforeClose::CloseNow);
}

void TSaveBeforeClose::CloseNow()
{
    if (FClosing) return;
    FClosing = true;
    if (FGrace) FGrace->stop();
    if (FQuestion) FQuestion->close();
    if (FEnding)
        QApplication::closeAllWindows();
    else
        FWindow->close();
}
