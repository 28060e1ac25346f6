// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogFilterBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QToolButton>

TLogFilterBar::TLogFilterBar(QWidget *Parent)
    : QFrame(Parent)
{
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    auto *Row = new QHBoxLayout(this);
    Row->setContentsMargins(4, 1, 2, 1);
    Row->setSpacing(4);
    FLabel = new QLabel(this);
    FLabel->setTextFormat(Qt::PlainText);
    Row->addWidget(FLabel, 1);
    FShowAll = new QToolButton(this);
    FShowAll->setText(tr("Show All"));
    FShowAll->setToolTip(tr("Show every entry again (Escape in the log)"));
    FShowAll->setAutoRaise(true);
    FShowAll->setFocusPolicy(Qt::TabFocus);
    Row->addWidget(FShowAll);
    connect(FShowAll, &QToolButton::clicked, this, &TLogFilterBar::ShowAllWanted);
}

bool TLogFilterBar::SetCounts(qint64 Shown, qint64 Entries, bool Complete)
{
    const QLocale Locale;
    QString Text = tr("Showing %1 of %2 entries").arg(Locale.toString(Shown), Locale.toString(Entries));
    Text += Complete ? tr(" \u2013 Esc shows all") : QStringLiteral("\u2026");
    if (Text == FLabel->text()) return false;
    FLabel->setText(Text);
    FLabel->setAccessibleName(Text);
    const bool Tell = Complete && !FToldComplete;
    FToldComplete = Complete;
    return Tell;
}

QWidget *TLogFilterBar::Label() const
{
    return FLabel;
}

QString TLogFilterBar::Text() const
{
    return FLabel->text();
}
