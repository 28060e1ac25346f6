// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogFindBar.h"

#include "LogBar.h"
#include "LogStyle.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QToolButton>

// Lays out the bar from left to right: the field, which takes the spare width, then the status and
// the buttons. User actions leave as signals; nothing here searches. Enter and Escape typed in the
// field reach those signals through eventFilter.
TLogFindBar::TLogFindBar(QWidget *Parent)
    : QFrame(Parent)
{
    QHBoxLayout *Row = LayOutAsBar(*this);

    FField = new QLineEdit(this);
    FField->setAccessibleName(tr("Find in the log"));
    FField->setPlaceholderText(tr("Find"));
    // QLineEdit stops at 32767 characters by default, which would cut a longer pattern short
    // without a word.
    FField->setMaxLength(INT_MAX);
    FField->installEventFilter(this);
    Row->addWidget(FField, 1);
    FStatus = new QLabel(this);
    // Left to guess the format, QLabel would render a status holding something like <b> as markup.
    FStatus->setTextFormat(Qt::PlainText);
    Row->addWidget(FStatus);
    FPrevious = AddBarButton(*this, QStringLiteral("\u2191"), tr("Previous match (Shift+Enter, Shift+F3)"), false);
    FNext = AddBarButton(*this, QStringLiteral("\u2193"), tr("Next match (Enter, F3)"), false);
    FMatchCase = AddBarButton(*this, QStringLiteral("Aa"), tr("Match case (Alt+C)"), true);
    FRegex = AddBarButton(*this, QStringLiteral(".*"), tr("Regular expression (Alt+R)"), true);
    FOnlyMatching = AddBarButton(*this, QStringLiteral("\u2261"), tr("Only matching entries (Alt+L)"), true);
    FClose = AddBarButton(*this, QStringLiteral("\u2715"), tr("Close (Escape)"), false);

    connect(FField, &QLineEdit::textChanged, this, &TLogFindBar::Changed);
    connect(FMatchCase, &QToolButton::toggled, this, &TLogFindBar::Changed);
    connect(FRegex, &QToolButton::toggled, this, &TLogFindBar::Changed);
    connect(FOnlyMatching, &QToolButton::toggled, this, &TLogFindBar::OnlyMatchingToggled);
    connect(FPrevious, &QToolButton::clicked, this, &TLogFindBar::PreviousWanted);
    connect(FNext, &QToolButton::clicked, this, &TLogFindBar::NextWanted);
    connect(FClose, &QToolButton::clicked, this, &TLogFindBar::CloseWanted);
    const std::pair<QKeySequence, QToolButton *> Toggles[] = {
        {QKeySequence(Qt::ALT | Qt::Key_C), FMatchCase},
        {QKeySequence(Qt::ALT | Qt::Key_R), FRegex},
        {QKeySequence(Qt::ALT | Qt::Key_L), FOnlyMatching},
    };
    // Each shortcut works while the focus is in the bar or a child of it, so the keys stay free
    // elsewhere. Going through the button's toggle emits the same signals as a click.
    for (const auto &[Keys, Button] : Toggles) {
        auto *Key = new QShortcut(Keys, this);
        Key->setContext(Qt::WidgetWithChildrenShortcut);
        connect(Key, &QShortcut::activated, Button, &QToolButton::toggle);
    }
    setFocusProxy(FField);
}

QString TLogFindBar::Text() const
{
    return FField->text();
}

// Changed is emitted only if the text differs from what the field holds. All of it is selected, so
// that typing replaces it.
void TLogFindBar::SetText(const QString &Text)
{
    FField->setText(Text);
    FField->selectAll();
}

bool TLogFindBar::MatchCase() const
{
    return FMatchCase->isChecked();
}

bool TLogFindBar::Regex() const
{
    return FRegex->isChecked();
}

bool TLogFindBar::OnlyMatching() const
{
    return FOnlyMatching->isChecked();
}

void TLogFindBar::SetOnlyMatching(bool On)
{
    // Setting the button from code must not come back as OnlyMatchingToggled, as if the user had
    // pressed it.
    const QSignalBlocker Quiet(FOnlyMatching);
    FOnlyMatching->setChecked(On);
}

bool TLogFindBar::SetStatus(const QString &Text, TStatus Kind, const QString &Spoken)
{
    // Compared before the lines below overwrite the old text and kind.
    const bool Changed = Text != FStatus->text() || Kind != FStatusKind;
    FStatus->setText(Text);
    FStatusKind = Kind;
    Restyle();
    // The field keeps the focus while the search runs: its description is what is read.
    const QString Description = Spoken.isEmpty() ? Text : Spoken;
    if (FField->accessibleDescription() == Description && !Changed) return false;
    // Also reached when the description is the same but the text or kind changed, so that the
    // result is told again. An emptied status returns false: there is nothing to read out.
    FField->setAccessibleDescription(Description);
    return !Description.isEmpty();
}

QString TLogFindBar::Status() const
{
    return FStatus->text();
}

void TLogFindBar::Restyle()
{
    // "not found" and a pattern's error look like no count can: the failed colour, in bold.
    QPalette Colours = palette();
    QPalette OnBar = palette();
    // The label stands on the window colour, so that takes the place of Base when the style picks
    // its colours.
    OnBar.setColor(QPalette::Base, OnBar.color(QPalette::Window));
    const TLogStyle Style = TLogStyle::From(OnBar);
    Colours.setColor(
        QPalette::WindowText, FStatusKind == TStatus::Plain ? palette().color(QPalette::WindowText) : Style.Failed);
    FStatus->setPalette(Colours);
    QFont Font = font();
    Font.setBold(FStatusKind != TStatus::Plain);
    FStatus->setFont(Font);
}

// The label holds colours worked out from an earlier palette, so a new one means working them out
// again. FStatus is null until the constructor has made the label, and an event may come before
// that.
void TLogFindBar::changeEvent(QEvent *Event)
{
    QFrame::changeEvent(Event);
    // Made before its children, the bar hears of its own palette first.
    if (Event->type() == QEvent::PaletteChange && FStatus) Restyle();
}

// Returning true keeps the key from the field and from the widgets around it; false lets the field
// handle it as usual.
bool TLogFindBar::eventFilter(QObject *Watched, QEvent *Event)
{
    if (Watched != FField || Event->type() != QEvent::KeyPress) return QFrame::eventFilter(Watched, Event);
    const auto *Key = static_cast<QKeyEvent *>(Event);
    switch (Key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Tested as a bit, not for equality: Enter on the keypad carries a modifier of its own.
        if (Key->modifiers() & Qt::ShiftModifier)
            emit PreviousWanted();
        else
            emit NextWanted();
        return true;
    case Qt::Key_Escape: emit CloseWanted(); return true;
    default: return false;
    }
}
