// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include "LogLine.h"
#include "LogStyle.h"

#include <QFont>
#include <QString>
#include <QTextLayout>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

// Column as a position in Layout's text, no further than its end.
inline int ColumnIn(const QTextLayout &Layout, qsizetype Column)
{
    return static_cast<int>(std::min<qsizetype>(Column, Layout.text().size()));
}

// Lines of the log laid out at one width, kept for the lines around the view only. The paint,
// resize and input handlers fill it; queries read what it holds and never lay anything out.
class TLogLayouts {
public:
    struct TLaid {
        QTextLayout Layout;
        QString Received; // the decoded text, as "Copy as Received" gives it; Layout shows its visible form
        TLogKind Kind = TLogKind::Text;
        // Drawn in the time column beside the first row, when times are shown.
        QString Time;
        // Drawn in a row of its own above the line's text, where the day changes.
        QString Date;
        int DateHeight = 0;
        int Height = 0;
        // Where a row starts, down from the line's top: the date row belongs to the first row.
        qreal RowTop(int Row) const { return Row == 0 ? 0 : Layout.lineAt(Row).y(); }
    };
    // The text, kind, time and date row of line number Line (the latter two are drawn only
    // when there is a time column).
    using TLineSource = std::function<void(qint64 Line, TLaid &Laid)>;

    explicit TLogLayouts(TLineSource Source);

    // Lays out anew when any of these change; returns whether they did (and every Laid is gone).
    // TimeColumn: the width of the column of times before the text, 0 when none is shown.
    bool Configure(const QFont &Font, int Width, const TLogStyle &Style, int TimeColumn = 0);
    int TimeColumn() const { return FTimeColumn; }
    void Forget();

    const TLaid &Get(qint64 Line);
    int RowsOf(qint64 Line) { return Get(Line).Layout.lineCount(); }
    // Keeps only lines From to To - 1 (and a few beside them).
    void KeepOnly(qint64 From, qint64 To);

private:
    TLineSource FSource;
    QFont FFont;
    int FWidth = 1;
    int FIndent = 0;
    int FTimeColumn = 0;
    TLogStyle FStyle;
    std::map<qint64, std::unique_ptr<TLaid>> FLaid;
};
