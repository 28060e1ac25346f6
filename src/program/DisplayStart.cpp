// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "DisplayStart.h"

#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>

namespace {

// Puts a failure to reach a display into one line of text. MissingDisplay covers the case where
// nothing names one; TDisplayStart covers a named one that fails to open, by composing Failure and
// then installing WhileStarting, which prints it on a fatal message. Failure and Previous are
// shared by the whole process, so one TDisplayStart should live at a time.
std::string Variable(const char *Name)
{
    const char *Value = std::getenv(Name);
    return Value ? Value : "";
}

QtMessageHandler Previous = nullptr;
std::string Failure;

void WhileStarting(QtMsgType Type, const QMessageLogContext &Context, const QString &Text)
{
    if (Type != QtFatalMsg) {
        if (Previous) Previous(Type, Context, Text);
        return;
    }
    std::fputs(Failure.c_str(), stderr);
    std::fflush(stderr);
    // _Exit runs no exit handlers or static destructors and need not flush streams, hence the
    // fflush before it.
    std::_Exit(1);
}

} // namespace

std::string MissingDisplay(const std::string &Platform, const std::string &Display)
{
    if (!Platform.empty() || !Display.empty() || !Variable("QT_QPA_PLATFORM").empty() || !Variable("DISPLAY").empty()
        || !Variable("WAYLAND_DISPLAY").empty())
        return {};
    return "kestrune: no display: neither DISPLAY nor WAYLAND_DISPLAY is set; Kestrune needs a graphical "
           "session (or -platform NAME)\n";
}

TDisplayStart::TDisplayStart(const std::string &Platform, const std::string &Display)
{
    std::string Named;
    auto Name = [&Named](const char *What, const std::string &Value) {
        // With only platform "xcb" and DISPLAY ":0" given, Named becomes "-platform xcb,
        // DISPLAY=:0".
        if (!Value.empty()) Named += (Named.empty() ? "" : ", ") + (What + Value);
    };
    Name("-platform ", Platform);
    Name("-display ", Display);
    Name("QT_QPA_PLATFORM=", Variable("QT_QPA_PLATFORM"));
    Name("DISPLAY=", Variable("DISPLAY"));
    Name("WAYLAND_DISPLAY=", Variable("WAYLAND_DISPLAY"));
    Failure = "kestrune: the display could not be opened (" + Named + "); Kestrune needs a graphical session\n";
    Previous = qInstallMessageHandler(WhileStarting);
}

TDisplayStart::~TDisplayStart()
{
    qInstallMessageHandler(Previous);
}
