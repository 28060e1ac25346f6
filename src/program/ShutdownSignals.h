// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP into a call on the GUI thread: the handler only writes a
// byte to a pipe, and a notifier on the pipe's other end runs OnSignal in the event loop, once:
// the signals that follow it change nothing. When this object goes the three signals are
// ignored until the process ends.
class TShutdownSignals {
public:
    explicit TShutdownSignals(std::function<void()> OnSignal);
    ~TShutdownSignals();
    TShutdownSignals(const TShutdownSignals &) = delete;
    TShutdownSignals &operator=(const TShutdownSignals &) = delete;

private:
    std::function<void()> FOnSignal;
    int FPipe[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> FNotifier;
    bool FRaised = false;
};
