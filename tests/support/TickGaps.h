// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <functional>

// A timer on the GUI thread, 10 ms unless told, that remembers the longest gap between its
// ticks: how long the event loop was kept from running, plus at most one interval. OnTick, if
// set, runs at every tick with the time.
class TickGaps {
public:
    std::function<void(qint64 ElapsedMs)> OnTick;

    explicit TickGaps(int IntervalMs = 10)
        : FInterval(IntervalMs)
    {
        FTicker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&FTicker, &QTimer::timeout, [this] {
            const qint64 Now = FClock.elapsed();
            FLongest = std::max(FLongest, Now - FLast);
            FLast = Now;
            if (OnTick) OnTick(Now);
        });
    }
    void Start()
    {
        FClock.start();
        FLast = 0;
        FTicker.start(FInterval);
    }
    void Stop() { FTicker.stop(); }
    qint64 LongestMs() const { return FLongest; }

private:
    int FInterval;
    QTimer FTicker;
    QElapsedTimer FClock;
    qint64 FLast = 0, FLongest = 0;
};
