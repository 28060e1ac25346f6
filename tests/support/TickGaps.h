#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <functional>

// A 10 ms timer on the GUI thread that remembers the longest gap between its ticks: how long
// the event loop was kept from running. OnTick, if set, runs at every tick with the time.
class TickGaps {
public:
    std::function<void(qint64 ElapsedMs)> OnTick;

    TickGaps()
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
        FTicker.start(10);
    }
    void Stop() { FTicker.stop(); }
    qint64 LongestMs() const { return FLongest; }

private:
    QTimer FTicker;
    QElapsedTimer FClock;
    qint64 FLast = 0, FLongest = 0;
};
