// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include "LogLine.h"

#include <QDate>
#include <QString>

// An entry's time as the log shows it: local, "hh:mm:ss.zzz".
QString LogTimeText(TLogTime Time);
// The local date of Time.
QDate LogLocalDate(TLogTime Time);
// A day as the log's date rows show it, in the user's language.
QString LogDateText(QDate Date);
