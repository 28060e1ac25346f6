// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QString>

class QFrame;
class QHBoxLayout;
class QToolButton;

// The look of the bars along the log's edges: a panel in the window's colour, its controls in
// one row, which this returns.
QHBoxLayout *LayOutAsBar(QFrame &Bar);
// A flat button at the end of Bar's row, named for screen readers by its tip, reached by Tab
// but never taking the focus from the log or the field at a click.
QToolButton *AddBarButton(QFrame &Bar, const QString &Text, const QString &Tip, bool Checkable = false);
