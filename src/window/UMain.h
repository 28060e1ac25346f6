// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include "LogModel.h"
#include "UPondel.h"

#include <QWidget>

#include <memory>
#include <vector>

class QCheckBox;
class QCloseEvent;
class QKeyEvent;
class QLineEdit;
class QPushButton;
class TLogMemo;
class TSaveBeforeClose;

// The tool's only window: destination and message fields, the log, and the start and stop
// notices. It owns the one endpoint from FormCreate to FormDestroy.
class TfmIndex : public QWidget {
    Q_OBJECT
public:
    static constexpr const char *CollectorHost = "127.0.0.1";

    // NarrowCharset: the character set in which typed and received bytes travel.
    // ReceiveQueueSize: the endpoint's receive queue in bytes, 0 for its own default.
    explicit TfmIndex(const QByteArray &NarrowCharset, QWidget *Parent = nullptr, int ReceiveQueueSize = 0);
    ~TfmIndex() override;

    QLineEdit *edtHost = nullptr;
    QLineEdit *edtPort = nullptr;
    TLogMemo *Memo1 = nullptr;
    QPushButton *btnPondel = nullptr;
    QLineEdit *edtMessage = nullptr;
    QCheckBox *cbxUtf8 = nullptr;

    // For a process that exits without returning from main, as Qt ends it when the display's
    // connection breaks: abandons a save that runs, sends the stop notice and leaves the Qt
    // objects as they are, since exit() has by then destroyed statics that their destructors use.
    void EndAtProcessExit();
    // What a close does while the log is being saved.
    TSaveBeforeClose &SaveBeforeClose() { return *FSaveBeforeClose; }

    const TPondel &Endpoint() const { return *FEndpoint; }
    TLogModel &Log() { return *FLog; }
    const TLogModel &Log() const { return *FLog; }

protected:
    bool eventFilter(QObject *Watched, QEvent *Event) override;
    void closeEvent(QCloseEvent *Event) override;

private:
    void CreateControls();
    void FormCreate();
    void FormDestroy();
    void FormShortCut(const QKeyEvent &Key, bool &Handled);
    void btnPondelClick();
    void edtMessageKeyDown(int &Key, Qt::KeyboardModifiers Shift);
    void edtMessageKeyPress(QChar &Key);
    void SendCurrentMessage();
    void DataReceived(TPondel &Source, const TPondelItem &Item);
    void DatagramsDropped(TPondel &Source, std::uint32_t Count);
    void MessageSent(TPondel &Source, const TSendReport &Report);
    // Saves the log, or its selection, where the user says.
    void SaveLog(bool SelectionOnly);
    void OpenSave(TLogExtract Lines);

    int FReceiveQueueSize;
    // Owns the narrow converter too: the window encodes typed text with it.
    std::unique_ptr<TLogModel> FLog;
    std::unique_ptr<TPondel> FEndpoint;
    // A child of the window, like the saves that it watches.
    TSaveBeforeClose *FSaveBeforeClose = nullptr;
    // The messages sent in this session, oldest first, and which of them the field shows
    // (counted from the newest; -1: none).
    std::vector<QString> FSentMessages;
    qsizetype FRecalled = -1;
};
