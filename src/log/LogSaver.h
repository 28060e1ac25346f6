// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include "LogExtract.h"
#include "LogLineSet.h"
#include "LogSnapshot.h"
#include "Worker.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>

class TLogSaveOutput;

// What a save writes: the log's lines as text, or its entries as JSON Lines (LogJsonLines.h).
enum class TLogSaveFormat : std::uint8_t { Text, JsonLines };

// Writes lines of the log to a file as UTF-8 text, each line as the log shows it (with its
// time and its send's mark, see LogShownLine.h) and followed by LF, or as JSON Lines, streaming
// block by block on a worker of its own while others read the blocks back and write the bytes.
// The bytes go to a file without a name in the target's folder (TLogSaveFile), are synced, and
// only then take the target's name: a save that is cancelled, fails or is killed leaves nothing
// behind. Progress and the outcome arrive as signals on the thread that made the saver.
class TLogSaver : public QObject {
    Q_OBJECT
public:
    using TDecoder = TLogDecoder;
    using TColumns = TLogSaveColumns;

    // DecodeNarrow is called on the saver's worker thread only.
    TLogSaver(
        TLogSnapshot Lines, QString Path, TDecoder DecodeNarrow, TColumns Columns = {}, QObject *Parent = nullptr);
    // Saves what Lines holds as the log showed it when it was taken: its filter, its sends'
    // marks and whether it showed times. JSON Lines take whole lines, whatever the columns.
    TLogSaver(TLogExtract Lines, QString Path, TLogSaveFormat Format = TLogSaveFormat::Text, QObject *Parent = nullptr);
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
    // Goes through the lines, calling Take with each shown one and its number in the snapshot,
    // or Skip with each one left out; both return false to stop. Done counts the lines gone through.
    using TTake = std::function<bool(
        qint64 Index, QByteArrayView Bytes, TLogEncoding How, TLogKind Kind, const TLogFacts &Facts)>;
    TLogSnapshot::TRead Read(const std::stop_token &Stop, const TWorker::TDeliver &Deliver, qint64 &Done,
        const TTake &Take, const std::function<bool()> &Skip);
    // The lines into Out, in the save's format.
    TLogSnapshot::TRead WriteText(
        const std::stop_token &Stop, const TWorker::TDeliver &Deliver, qint64 &Done, TLogSaveOutput &Out);
    TLogSnapshot::TRead WriteJsonLines(
        const std::stop_token &Stop, const TWorker::TDeliver &Deliver, qint64 &Done, TLogSaveOutput &Out);
    bool Stopped(const std::stop_token &Stop) const
    {
        return FCancelled.load(std::memory_order_relaxed) || Stop.stop_requested();
    }

    TLogSnapshot FLines;
    QString FPath;
    TDecoder FDecodeNarrow;
    bool FNarrowKeepsAscii = true;
    TColumns FColumns;
    std::optional<TLogLineSet> FShown;
    qint64 FFirstLine = 0;
    std::map<qint64, TSendMark> FSends;
    bool FTimes = false;
    TLogSaveFormat FFormat = TLogSaveFormat::Text;
    std::atomic<bool> FCancelled = false;
    // Set on the worker; read once it has ended.
    bool FSaved = false;
    bool FStarted = false;
    // Last, so that it ends before what the save reads.
    TWorker FWorker{TWorker::TEnd::Join};
};
