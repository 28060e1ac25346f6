// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include "SendReport.h"

#include <QByteArray>

#include <vector>

// The lines for standard error that name the destinations of sends given up because their names
// did not come in time: one per destination (host text and port), in the order first sent to.
// Control characters in a host text show as \xHH, so that each destination keeps to its line.
QByteArray AbandonedSendsText(const std::vector<TSendReport> &Abandoned);
