// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QProcess>
#include <QString>

// Starts the built program shown on Display, with Home as its home and settings folder and
// Cache as its cache folder, its standard error passed through; false when it did not start.
inline bool StartShown(QProcess &Program, const QString &Display, const QString &Home, const QString &Cache)
{
    QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
    Environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    Environment.insert(QStringLiteral("DISPLAY"), Display);
    Environment.insert(QStringLiteral("HOME"), Home);
    Environment.insert(QStringLiteral("XDG_CONFIG_HOME"), Home);
    Environment.insert(QStringLiteral("XDG_CACHE_HOME"), Cache);
    // For a sanitizer build: the leaks of the libraries that the xcb platform loads are theirs.
    Environment.insert(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("suppressions=" XCB_LEAK_SUPPRESSIONS));
    Program.setProcessEnvironment(Environment);
    Program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    Program.start(QStringLiteral(KESTRUNE_PATH));
    return Program.waitForStarted();
}
