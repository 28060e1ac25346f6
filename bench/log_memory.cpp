// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

// Resident memory that the log holds per line at a million lines, beyond the line's own bytes.
// Prints one JSON object: lines, text_bytes (the lines' own) and rss_growth_bytes.
#include "JsonOut.h"
#include "LogMemo.h"
#include "ProcessMemory.h"
#include "ShownLog.h"

#include <QApplication>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication Application(argc, argv);
    const long long Wanted = argc > 1 ? std::atoll(argv[1]) : 1000000;
    TShownLog Shown;
    TLogModel &Model = Shown.Model;
    TLogMemo &Log = Shown.View;
    Log.show();
    QCoreApplication::processEvents();

    const QByteArray Text = QByteArray(62, 't') + "\r\n";
    const long long Before = ResidentBytes();
    long long TextBytes = 0;
    // The lines of received datagrams: entry, text, and the empty line after the CR LF.
    while (Model.Count() < Wanted) {
        Model.AddReceivedEntry("127.0.0.1", "40000", Text);
        TextBytes += 21 + 62;
        if (Model.Count() % 30000 == 0) QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    JsonOut()
        .Int("lines", Model.Count())
        .Int("text_bytes", TextBytes)
        .Int("rss_growth_bytes", ResidentBytes() - Before)
        .Print();
    return 0;
}
