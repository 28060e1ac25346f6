// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogFilterBar.h"

#include "LogBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QToolButton>

// Shows the state of a filter as one line of text beside a button that asks for its end. The bar
// filters nothing itself: its owner feeds it through SetCounts and acts on ShowAllWanted.
// SetCounts also decides, by remembering whether the last count was complete, when its caller
// should notify screen readers.
TLogFilterBar::TLogFilterBar(QWidget *Parent)
    : QFrame(Parent)
{
    QHBoxLayout *Row = LayOutAsBar(*this);
    FLabel = new QLabel(this);
    FLabel->setTextFormat(Qt::PlainText);
    FLabel->setIndent(2);
    Row->addWidget(FLabel, 1);
    FShowAll = AddBarButton(*this, tr("Show All"), tr("Show every entry again (Escape in the log)"));
    // Its caption says what it does; the tip only adds the key.
    FShowAll->setAccessibleName(FShowAll->text());
    connect(FShowAll, &QToolButton::clicked, this, &TLogFilterBar::ShowAllWanted);
}

bool TLogFilterBar::SetCounts(qint64 Shown, qint64 Entries, bool Complete)
{
    const QLocale Locale;
    QString Text = tr("Showing %1 of %2 entries").arg(Locale.toString(Shown), Locale.toString(Entries));
    Text += Complete ? tr(" \u2013 Esc shows all") : QStringLiteral("\u2026");
    // The two endings differ, so a change of Complete alone still gets past this.
    if (Text == FLabel->text()) return false;
    FLabel->setText(Text);
    FLabel->setAccessibleName(Text);
    // True on the step from a growing count to a whole one; entries that arrive after that change
    // the text without being told.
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
