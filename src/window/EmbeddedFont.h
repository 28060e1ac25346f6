// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QStringList>

// The font the program carries for the characters of its captions that Latin fonts lack, so
// that they render where no CJK font is installed. Registered with Qt on the first call; the
// list holds its family, or is empty when it could not be registered.
QStringList EmbeddedFontFamilies();
