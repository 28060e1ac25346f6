// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "CommandLine.h"
#include "DisplayStart.h"
#include "EndAtExit.h"
#include "NarrowText.h"
#include "SaveBeforeClose.h"
#include "ShutdownSignals.h"
#include "UMain.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QPointer>

#include <sys/prctl.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>

namespace {

// How long a save that runs when a signal ends the program may take to finish.
constexpr std::chrono::milliseconds SaveGraceAtShutdown{2000};

} // namespace

int main(int argc, char *argv[])
{
#ifndef KESTRUNE_DUMPABLE
    // Received text is nobody else's business: no core dump holds it, and no other process of
    // the same user may read this one's memory.
    ::prctl(PR_SET_DUMPABLE, 0);
#endif
    TCommandLine CommandLine(argc, argv);
    switch (CommandLine.Request()) {
    case TCommandLine::TRequest::Help: std::fputs(TCommandLine::HelpText().c_str(), stdout); return 0;
    case TCommandLine::TRequest::Version: std::fputs(TCommandLine::VersionText().c_str(), stdout); return 0;
    case TCommandLine::TRequest::Refused:
        std::fprintf(stderr, "kestrune: %s\n", CommandLine.Refusal().c_str());
        return 2;
    case TCommandLine::TRequest::Run: break;
    }
    if (const std::string Missing = MissingDisplay(CommandLine.Platform(), CommandLine.Display()); !Missing.empty()) {
        std::fputs(Missing.c_str(), stderr);
        return 1;
    }

    // Under a file-size limit a write past it then fails like one to a full disk (the log stays
    // in memory, a save says why) instead of ending the program.
    std::signal(SIGXFSZ, SIG_IGN);

    // Read before Qt starts: the application object may change the process's locale.
    const QByteArray NarrowCharset = TNarrowText::LocaleCharset();

    auto DisplayStart = std::make_unique<TDisplayStart>(CommandLine.Platform(), CommandLine.Display());
    QApplication Application(CommandLine.QtArgc(), CommandLine.QtArgv());
    DisplayStart.reset();
    // A signal closes the window the normal way, so the stop notice leaves from FormDestroy as
    // after a click on the close button; a save that runs gets a short while to finish first,
    // and is abandoned after it. Made before the window so that the handlers stay in place
    // until the window is gone: a second signal during shut-down does nothing more. The end of
    // the desktop session arrives as one of these signals or as the session manager's quit,
    // which ends the loop and destroys the window the same way.
    QPointer<TfmIndex> Window;
    TShutdownSignals Shutdown([&Window] {
        if (Window)
            Window->SaveBeforeClose().CloseWithin(SaveGraceAtShutdown);
        else
            QApplication::closeAllWindows();
    });
    QApplication::setApplicationName(QStringLiteral("Kestrune"));
    QApplication::setDesktopFileName(QStringLiteral("kestrune"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/kestrune.svg")));

    auto fmIndex = std::make_unique<TfmIndex>(NarrowCharset);
    Window = fmIndex.get();
    fmIndex->SaveBeforeClose().SetOnAbandoned([](const QString &Path) {
        std::fprintf(
            stderr, "kestrune: the save of %s was abandoned at shutdown\n", QFile::encodeName(Path).constData());
    });
    fmIndex->SaveBeforeClose().SetOnFailedAtEnd([](const QString &Path, const QString &Why) {
        std::fprintf(stderr, "kestrune: the log could not be saved to %s: %s\n", QFile::encodeName(Path).constData(),
            Why.toLocal8Bit().constData());
    });
    // When the display's connection breaks, Qt ends the process with exit() from inside the
    // loop; the stop notice still leaves once. The window is not destroyed then: exit() has
    // already run the destructors of Qt's later statics, which a window's teardown uses.
    const TEndAtExit EndAtExit([&fmIndex] { fmIndex->EndAtProcessExit(); });
    fmIndex->show();
    return Application.exec();
}
