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
        int Height = 0;
    };
    // The text and kind of line number Line.
    using TLineSource = std::function<void(qint64 Line, QString &Text, TLogKind &Kind)>;

    explicit TLogLayouts(TLineSource Source);

    // Lays out anew when any of these change; returns whether they did (and every Laid is gone).
    bool Configure(const QFont &Font, int Width, const TLogStyle &Style);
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
    TLogStyle FStyle;
    std::map<qint64, std::unique_ptr<TLaid>> FLaid;
};
