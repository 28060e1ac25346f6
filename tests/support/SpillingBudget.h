// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include "LogStoreBudget.h"

#include <QFile>
#include <QString>

// A store's budget under which lines soon go to its file in Folder: little is kept in memory,
// in small blocks, and little waits for the writer.
inline TLogStoreBudget SpillingBudget(const QString &Folder)
{
    TLogStoreBudget Budget;
    Budget.KeptBytes = 64 << 10;
    Budget.QueueBytes = 32 << 10;
    Budget.BlockBytes = 4 << 10;
    Budget.Folder = QFile::encodeName(Folder);
    return Budget;
}
