// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include "LogLineSet.h"
#include "LogSnapshot.h"
#include "Worker.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>
#include <stop_token>

// Where a selection starts in its first line and ends in its last, in columns of the shown
// text; End < 0: at the end of the line.
struct TLogSaveColumns {
    qsizetype First = 0;
    qsizetype End = -1;
};

// Writes lines of the log to a file as UTF-8 text, each line as the log shows it and followed
// by LF, streaming block by block on a worker of its own while another writes the text. The
// text goes to a file without a name in the target's folder (TLogSaveFile), is synced, and only
// then takes the target's name: a save that is cancelled, fails or is killed leaves nothing
// behind. Progress and the outcome arrive as signals on the thread that made the saver.
class TLogSaver : public QObject {
    Q_OBJECT
public:
    using TDecoder = std::function<QString(QByteArrayView)>;
    using TColumns = TLogSaveColumns;

    // DecodeNarrow is called on the saver's worker thread only.
    TLogSaver(
        TLogSnapshot Lines, QString Path, TDecoder DecodeNarrow, TColumns Columns = {}, QObject *Parent = nullptr);
    // Cancels a save still running, and waits for it to end.
    ~TLogSaver() override;

    // Saves only the snapshot's lines that are in Shown (numbered from FirstLine); before Start.
    void SetShown(TLogLineSet Shown, qint64 FirstLine);
    void Start();
    void Cancel() { FCancelled = true; }
    // Cancels the save and waits for it to end; true when the file had been saved before the
    // cancel could stop it. The outcome is still signalled, here and now.
    bool CancelAndWait();
    qint64 Total() const { return FLines.Count(); }

signals:
    void Progress(qint64 LinesDone, qint64 LinesTotal);
    // Saved, or not and why (empty when cancelled).
    void Finished(bool Saved, const QString &Why);

private:
    void Run(const std::stop_token &Stop, const TWorker::TDeliver &Deliver);
    // What failed, if anything; Done counts the lines written, Saved says whether the file took
    // the target's name.
    QString Write(const std::stop_token &Stop, const TWorker::TDeliver &Deliver, qint64 &Done, bool &Saved);
    bool Stopped(const std::stop_token &Stop) const
    {
        return FCancelled.load(std::memory_order_relaxed) || Stop.stop_requested();
    }

    TLogSnapshot FLines;
    QString FPath;
    TDecoder FDecodeNarrow;
    TColumns FColumns;
    std::optional<TLogLineSet> FShown;
    qint64 FFirstLine = 0;
    std::atomic<bool> FCancelled = false;
    // Set on the worker; read once it has ended.
    bool FSaved = false;
    bool FStarted = false;
    // Last, so that it ends before what the save reads.
    TWorker FWorker{TWorker::TEnd::Join};
};
