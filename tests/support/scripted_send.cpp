// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

// The program as it starts and ends, with one send typed in: the window's host field set to
// argv[1], port field to argv[2], and the send button pressed once the window is shown. Prints
// "pending PORT" when the send waits for its name to be looked up (PORT: the window's own), or
// "done PORT" when its outcome came at once. SIGTERM closes it as it closes the program.
#include "NarrowText.h"
#include "ShutdownSignals.h"
#include "UMain.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    const QByteArray NarrowCharset = TNarrowText::LocaleCharset();
    QApplication Application(argc, argv);
    if (argc < 3) return 2;
    TShutdownSignals Shutdown([] { QApplication::closeAllWindows(); });

    TfmIndex fmIndex(NarrowCharset);
    fmIndex.show();
    QObject::connect(&fmIndex.Log(), &TLogModel::MarkChanged, [&](qint64 Line) {
        const TSendMark Mark = fmIndex.Log().SendMarkOf(Line);
        std::printf("%s %d\n", Mark.State == TSendState::Pending ? "pending" : "done", fmIndex.Endpoint().Port());
        std::fflush(stdout);
    });
    QTimer::singleShot(0, &fmIndex, [&] {
        fmIndex.edtHost->setText(QString::fromLocal8Bit(argv[1]));
        fmIndex.edtPort->setText(QString::fromLocal8Bit(argv[2]));
        fmIndex.btnPondel->click();
    });
    return Application.exec();
}
