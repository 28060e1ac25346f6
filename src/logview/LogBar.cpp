// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogBar.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QToolButton>

// Builds the bars' common look and buttons: LayOutAsBar gives the frame the row that AddBarButton
// later fetches through Bar.layout(), so it must run first on a bar. The bar, as Qt parent, owns
// both the row and its buttons.
QHBoxLayout *LayOutAsBar(QFrame &Bar)
{
    Bar.setFrameShape(QFrame::StyledPanel);
    Bar.setAutoFillBackground(true);
    Bar.setBackgroundRole(QPalette::Window);
    auto *Row = new QHBoxLayout(&Bar);
    Row->setContentsMargins(2, 1, 2, 1);
    Row->setSpacing(2);
    return Row;
}

QToolButton *AddBarButton(QFrame &Bar, const QString &Text, const QString &Tip, bool Checkable)
{
    auto *Button = new QToolButton(&Bar);
    Button->setText(Text);
    Button->setToolTip(Tip);
    Button->setAccessibleName(Tip);
    Button->setCheckable(Checkable);
    Button->setAutoRaise(true);
    Button->setFocusPolicy(Qt::TabFocus);
    Bar.layout()->addWidget(Button);
    return Button;
}
