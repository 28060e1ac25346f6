// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include "LogClock.h"
#include "LogExtract.h"
#include "LogLine.h"
#include "LogSendMark.h"
#include "LogSnapshot.h"
#include "LogStoreBudget.h"
#include "NarrowText.h"

#include <QMetaMethod>
#include <QObject>
#include <QString>

#include <atomic>
#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class TLogStore;
class TLogWindow;

// Where a character of the log stands: its line number, and its column in the line's text as
// received (which is also its column as shown: symbols replace characters one for one).
struct TLogPosition {
    qint64 Line = 0;
    qsizetype Column = 0;
    friend auto operator<=>(const TLogPosition &, const TLogPosition &) = default;
};

// The characters from From up to To, not including To; lines between them are taken whole.
struct TLogRange {
    TLogPosition From, To;
    bool Empty() const { return From >= To; }
};

// The log as entries: the lines they become (see LogText.h), kept as bytes in a store, the
// marks of sent entries, and the narrow character set in which received lines are decoded.
// Line numbers never restart: clearing moves the first number up to the end, so a number
// kept from before names no new line. Lives on one thread; extracts give other threads a
// fixed view.
class TLogModel : public QObject {
    Q_OBJECT
public:
    // NarrowCharset: the character set in which received and typed bytes travel.
    explicit TLogModel(const QByteArray &NarrowCharset, TLogStoreBudget Budget = {}, QObject *Parent = nullptr);
    ~TLogModel() override;

    const TNarrowText &Narrow() const { return FNarrow; }

    // An entry of plain text: a line for it and one more for each CR LF in it.
    void AddEntry(const QString &Entry);
    // A sent message: its "TO:" header, then the message, sent at Time. Returns the header's
    // ticket, which SetSendMark takes once the send's outcome is known: it names the header
    // however line numbers move (it is the header's line number until a gap in the log
    // renumbers lines).
    qint64 AddSentEntry(const QString &Host, const QString &Port, const QString &Message, TLogTime Time = LogTimeNow());
    // The same, with the message's bytes as they are sent, in the encoding How.
    qint64 AddSentEntry(const QString &Host, const QString &Port, QByteArrayView Message, TLogEncoding How,
        TLogTime Time = LogTimeNow());
    // One received line: its "FROM:" header made of the source, then the line's text, in the
    // narrow character set and kept as bytes. Datagram: its arrival time, kept with the
    // header, and its size and the line's place in it, kept with the text.
    void AddReceivedEntry(QByteArrayView IP, QByteArrayView Port, QByteArrayView Text, const TLogFacts &Datagram = {});
    // A notice of the program's own, drawn so that no received text can look like it.
    void AddNotice(const QString &Text, TLogTime Time = LogTimeNow());
    // Marks a sent entry's header; false, and nothing marked, when that line is gone. The
    // mark's time is now, unless it has one.
    bool SetSendMark(qint64 Ticket, TSendMark Mark);
    void Clear();

    // The lines held: numbers FirstLine() to EndLine() - 1.
    qint64 FirstLine() const;
    qint64 EndLine() const;
    qsizetype Count() const;
    bool Holds(qint64 Line) const { return Line >= FirstLine() && Line < EndLine(); }
    // A line as stored; one that is not held reads as an empty text line.
    TLogLine Line(qint64 Number) const;
    QString Decoded(const TLogLine &Stored) const;
    // A line as received, and as shown (line breaks, bidirectional and other controls as stand-ins).
    QString ReceivedText(qint64 Line) const;
    QString LineText(qint64 Line) const;
    TLogKind KindOf(qint64 Line) const;
    // A sent entry's mark, with its host and port texts; State None for other lines.
    TSendMark SendMarkOf(qint64 Line) const;
    // Lines First to End - 1 as shown, each followed by "\n"; Starts gets where each begins.
    QString ShownText(qint64 First, qint64 End, std::vector<qsizetype> &Starts) const;
    // Counts every change of the lines or their marks, for caches of their text.
    quint64 Changes() const { return FChanges; }

    // Every line, as a range.
    TLogRange Everything() const;
    // Lines First to End - 1 (within those held) as they are now, for reading on other
    // threads; its line K is line number max(First, FirstLine()) + K.
    TLogSnapshot Snapshot(qint64 First, qint64 End) const;
    // The lines that Range touches, cut at its columns, for reading on another thread.
    TLogExtract Extract(const TLogRange &Range) const;

    // A window onto the log, owned by the model; it hears of every change before any signal.
    TLogWindow *CreateWindow();

signals:
    // An entry's lines were added: numbers From to End - 1 (older ones may have been given up).
    // The model's own windows are told by a plain call: a flood adds millions a second.
    void LinesAdded(qint64 From, qint64 End);
    void Cleared();
    void MarkChanged(qint64 Line);

protected:
    void connectNotify(const QMetaMethod &Signal) override;
    void disconnectNotify(const QMetaMethod &Signal) override;

private:
    // Returns the serial of the first line appended.
    // The first line gets Facts.
    qint64 AppendPieces(QByteArrayView Entry, TLogEncoding How, TLogKind Kind, const TLogFacts &Facts = {});
    void Added(qint64 From);
    // Tells the windows where lines in the middle were given up, before they hear of From.
    qint64 Renumbered(qint64 From);
    qsizetype IndexOf(qint64 Line) const { return static_cast<qsizetype>(Line - FirstLine()); }

    TNarrowText FNarrow;
    // Its header stays in the log's folder: nothing else needs to know how lines are kept.
    std::unique_ptr<TLogStore> FStore;
    std::map<qint64, TSendMark> FSendMarks; // by the header's serial, which never changes
    quint64 FChanges = 0;
    std::vector<std::unique_ptr<TLogWindow>> FWindows;
    // Connections to LinesAdded (from any thread, though the model lives on one).
    std::atomic<int> FLinesAddedHeard = 0;
};
