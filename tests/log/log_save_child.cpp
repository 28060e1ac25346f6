// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

// A save that never ends, for tests that kill it: saves a log of many lines to argv[1], prints
// "saving" once its 1000th line is being written, and waits there until it is killed.
#include "LogSaver.h"
#include "LogStore.h"

#include <QCoreApplication>

#include <atomic>
#include <cstdio>
#include <semaphore>

int main(int argc, char *argv[])
{
    QCoreApplication Application(argc, argv);
    if (argc < 2) return 2;
    TLogStore Store;
    for (int I = 0; I < 100000; ++I) Store.Append({"narrow \xe9"}, TLogEncoding::Narrow, TLogKind::Text);
    std::binary_semaphore Never(0);
    std::atomic<int> Decoded = 0;
    TLogSaver Saver(Store.Snapshot(0, Store.Count()), QString::fromLocal8Bit(argv[1]), [&](QByteArrayView Bytes) {
        if (++Decoded == 1000) {
            std::puts("saving");
            std::fflush(stdout);
            Never.acquire();
        }
        return QString::fromLatin1(Bytes);
    });
    Saver.Start();
    return Application.exec();
}
