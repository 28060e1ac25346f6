// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QFrame>

class QLabel;
class QToolButton;

// The bar along the log's bottom edge while a filter is on: how many entries it shows of how
// many, and how to show them all again.
class TLogFilterBar : public QFrame {
    Q_OBJECT
public:
    explicit TLogFilterBar(QWidget *Parent);

    // Complete: every entry has been looked at (until then the counts grow). True when screen
    // readers are to be told the text: once the count is whole, not at every step of it.
    bool SetCounts(qint64 Shown, qint64 Entries, bool Complete);
    QString Text() const;
    QWidget *Label() const;
    // A new filter: its count is told again once whole.
    void Reset() { FToldComplete = false; }

signals:
    void ShowAllWanted();

private:
    QLabel *FLabel = nullptr;
    QToolButton *FShowAll = nullptr;
    bool FToldComplete = false;
};
