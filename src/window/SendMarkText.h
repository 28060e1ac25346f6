// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include "LogModel.h"
#include "UPondel.h"

#include <QString>

// How the log marks a sent entry once its outcome is known, with a short plain why text.
// Host is the host text as the user sees it.
TSendMark SendMarkOf(const TSendReport &Report, const QString &Host);
