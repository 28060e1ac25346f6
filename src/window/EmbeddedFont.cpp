// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "EmbeddedFont.h"

#include <QFontDatabase>

QStringList EmbeddedFontFamilies()
{
    // Once per process: the font database keeps the font until the application ends.
    static const QStringList Families = [] {
        const int Id = QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/KestruneGlyphs.otf"));
        return Id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(Id);
    }();
    return Families;
}
