// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogEntryDetails.h"

#include "LogModel.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QStringList>

namespace {

// Looks Text up in TLogMemo's translation context, so its entries must stand there. Count replaces
// %n; the default of -1 leaves the text without a number.
QString Tr(const char *Text, int Count = -1)
{
    return QCoreApplication::translate("TLogMemo", Text, nullptr, Count);
}

// Time in local time in Format, then its microseconds.
QString LocalText(TLogTime Time, const QString &Format)
{
    const QDateTime Local = QDateTime::fromMSecsSinceEpoch(Time / 1000);
    // Time counts microseconds, so the remainder is the part below a second, padded to six digits:
    // 5000042 ends in ".000042".
    const auto Microseconds = static_cast<int>((Time % 1000000 + 1000000) % 1000000);
    return Local.toString(Format) + QStringLiteral(".%1").arg(Microseconds, 6, 10, QLatin1Char('0'));
}

} // namespace

QString LogFullTimeText(TLogTime Time)
{
    return LocalText(Time, QStringLiteral("dddd yyyy-MM-dd hh:mm:ss")) + u' '
        + QDateTime::fromMSecsSinceEpoch(Time / 1000).timeZoneAbbreviation();
}

QString LogEntryDetails(const TLogModel &Log, qint64 Line)
{
    const TLogLine Entry = Log.Line(Line);
    // A line the log no longer holds gives an empty text, whatever Line returned for it.
    if (!Log.Holds(Line) || Entry.Kind == TLogKind::Text) return {};
    QStringList Parts;
    if (Entry.Facts.Time != NoLogTime) Parts << LogFullTimeText(Entry.Facts.Time);
    // The datagram's facts are kept on the text line after the header, so that line must still be
    // held. A Part of 0 means it has none.
    if (Entry.Kind == TLogKind::Header && Entry.Bytes.startsWith("FROM: ") && Log.Holds(Line + 1)) {
        const TLogFacts Datagram = Log.Line(Line + 1).Facts;
        if (Datagram.Part) {
            Parts << Tr("%n bytes", Datagram.Size);
            if (Datagram.Parts > 1) Parts << Tr("line %1 of %2").arg(Datagram.Part).arg(Datagram.Parts);
        }
    }
    const TSendMark Mark = Log.SendMarkOf(Line);
    if (Entry.Kind == TLogKind::Header && !Mark.Why.isEmpty()) {
        QString Outcome = Mark.Why;
        // The time is added once the send has an outcome; while it is pending the reason stands
        // alone.
        if (Mark.Time != NoLogTime && Mark.State != TSendState::Pending)
            Outcome += Tr(" at %1").arg(LocalText(Mark.Time, QStringLiteral("hh:mm:ss")));
        Parts << Outcome;
    }
    return Parts.join(QStringLiteral("; "));
}
