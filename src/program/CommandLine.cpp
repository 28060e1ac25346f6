// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "CommandLine.h"

#include <cstring>

namespace {

// Sorts the program's arguments in a single pass of the constructor, which records the values of
// the two display options and copies those options into the list for Qt. The first help, version
// or refused argument ends the pass, so "--help --bogus" gives Help and "--bogus --help" Refused.
// FQtArgc and the list's closing null are set only when the pass reaches its end, so the list is
// complete for Run alone.
bool Is(const char *Argument, const char *Name)
{
    return std::strcmp(Argument, Name) == 0;
}

// Qt takes its options with one dash or two.
bool IsQtOption(const char *Argument, const char *Name)
{
    // Skipping one dash turns "--platform" into "-platform"; the test of the first character keeps
    // an empty argument from being read past its end.
    return Is(Argument, Name) || (Argument[0] == '-' && Is(Argument + 1, Name));
}

} // namespace

TCommandLine::TCommandLine(int Argc, char **Argv)
{
    FQtArgv.push_back(Argc > 0 ? Argv[0] : const_cast<char *>("kestrune"));
    for (int I = 1; I < Argc; ++I) {
        const char *Argument = Argv[I];
        if (Is(Argument, "--help") || Is(Argument, "-h")) {
            FRequest = TRequest::Help;
            return;
        }
        if (Is(Argument, "--version")) {
            FRequest = TRequest::Version;
            return;
        }
        const bool Platform = IsQtOption(Argument, "-platform");
        if (Platform || IsQtOption(Argument, "-display")) {
            if (I + 1 >= Argc) {
                FRequest = TRequest::Refused;
                FRefusal = std::string(Argument) + " needs a value (see kestrune --help)";
                return;
            }
            (Platform ? FPlatform : FDisplay) = Argv[I + 1];
            FQtArgv.push_back(Argv[I]);
            FQtArgv.push_back(Argv[++I]);
            continue;
        }
        FRequest = TRequest::Refused;
        FRefusal = "unknown argument '" + std::string(Argument) + "' (see kestrune --help)";
        return;
    }
    // Counted before the null is added: "-platform xcb" gives 3, and the null is a fourth entry.
    FQtArgc = static_cast<int>(FQtArgv.size());
    FQtArgv.push_back(nullptr);
}

std::string TCommandLine::HelpText()
{
    return "Usage: kestrune [-platform NAME] [-display DISPLAY]\n"
           "Send and receive short text messages over UDP.\n"
           "\n"
           "  -platform NAME     show the window on this Qt platform (xcb, wayland, ...)\n"
           "  -display DISPLAY   the X display to show the window on\n"
           "  -h, --help         print this help and exit\n"
           "  --version          print the version and exit\n";
}

std::string TCommandLine::VersionText()
{
    return "kestrune " KESTRUNE_VERSION "\n";
}
