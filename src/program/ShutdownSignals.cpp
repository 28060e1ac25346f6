// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "ShutdownSignals.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>

namespace {

constexpr std::array<int, 3> Signals = {SIGTERM, SIGINT, SIGHUP};
volatile sig_atomic_t WriteEnd = -1;

extern "C" void OnShutdownSignal(int)
{
    const int SavedErrno = errno;
    const char Byte = 1;
    // Non-blocking: when the pipe is full a wake-up is already pending.
    [[maybe_unused]] const ssize_t Ignored = ::write(WriteEnd, &Byte, 1);
    errno = SavedErrno;
}

} // namespace

TShutdownSignals::TShutdownSignals(std::function<void()> OnSignal)
    : FOnSignal(std::move(OnSignal))
{
    if (::pipe2(FPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    WriteEnd = FPipe[1];
    FNotifier = std::make_unique<QSocketNotifier>(FPipe[0], QSocketNotifier::Read);
    QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [this] {
        char Drained[64];
        while (::read(FPipe[0], Drained, sizeof Drained) > 0) {
        }
        // The shut-down has begun: later signals change nothing.
        if (FRaised) return;
        FRaised = true;
        if (FOnSignal) FOnSignal();
    });

    struct sigaction Action {};
    Action.sa_handler = OnShutdownSignal;
    sigemptyset(&Action.sa_mask);
    Action.sa_flags = SA_RESTART;
    for (const int Signal : Signals) ::sigaction(Signal, &Action, nullptr);
}

TShutdownSignals::~TShutdownSignals()
{
    if (FPipe[0] == -1) return;
    // Ignored, not given back to their default: the program is ending, and a signal now (as a
    // second one sent while a slow exit runs) must not end it by that signal.
    struct sigaction Ignore {};
    Ignore.sa_handler = SIG_IGN;
    sigemptyset(&Ignore.sa_mask);
    for (const int Signal : Signals) ::sigaction(Signal, &Ignore, nullptr);
    FNotifier.reset();
    WriteEnd = -1;
    ::close(FPipe[1]);
    ::close(FPipe[0]);
}
