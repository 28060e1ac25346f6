// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogShownLine.h"

// Makes what goes around a line's own text; Before relies on lines coming in order, since it
// compares dates with the last timed line, while After keeps nothing between calls.
QByteArrayView TLogShownLine::Before(TLogKind Kind, const TLogFacts &Facts, QString &Date)
{
    Date.clear();
    if (!FTimes || Kind == TLogKind::Text || Facts.Time == NoLogTime) return {};
    const QDate Day = FClock.Local(Facts.Time, FTime);
    FTime[TLogLocalClock::TimeSize] = ' ';
    // FLastDate starts out null, so the first timed line gets its date too.
    if (Day != FLastDate) Date = LogDateText(Day);
    FLastDate = Day;
    return QByteArrayView(FTime, sizeof FTime);
}

QString TLogShownLine::After(const TSendMark &Mark)
{
    QString Text;
    if (!Mark.PortNote.isEmpty()) Text += u' ' + Mark.PortNote;
    if (Mark.State == TSendState::Failed) {
        // The why reads on from the mark: "✗ not sent: …".
        QString Why = Mark.Why;
        // An empty Why has no first character to change.
        if (!Why.isEmpty()) Why[0] = Why[0].toLower();
        Text += QStringLiteral(" \u2717");
        if (!Why.isEmpty()) Text += u' ' + Why;
    } else if (Mark.State == TSendState::Pending) {
        Text += QStringLiteral(" \u2026");
    }
    return Text;
}
