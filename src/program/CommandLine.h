// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include <string>
#include <vector>

// What the program's arguments ask for. Only the options that choose where the window shows
// (-platform, -display) go on to Qt; Qt's others would change the window's caption, style or
// direction, which are fixed, so they are refused like any unknown argument.
class TCommandLine {
public:
    enum class TRequest { Run, Help, Version, Refused };

    TCommandLine(int Argc, char **Argv);

    TRequest Request() const { return FRequest; }
    // The one-line reason when Refused.
    const std::string &Refusal() const { return FRefusal; }
    // The values of -platform and -display; empty when not given.
    const std::string &Platform() const { return FPlatform; }
    const std::string &Display() const { return FDisplay; }

    // The arguments for Qt: the program's name and the kept options; valid while this lives.
    int &QtArgc() { return FQtArgc; }
    char **QtArgv() { return FQtArgv.data(); }

    static std::string HelpText();
    static std::string VersionText();

private:
    TRequest FRequest = TRequest::Run;
    std::string FRefusal;
    std::string FPlatform;
    std::string FDisplay;
    std::vector<char *> FQtArgv;
    int FQtArgc = 0;
};
