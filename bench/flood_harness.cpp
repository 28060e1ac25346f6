// The real window and endpoint under a flood, with what the program cannot show about itself:
// a 10 ms timer's longest gap and how many datagrams were logged. Prints the endpoint's port,
// then, once no datagram has come for IdleSeconds after the first, one line:
// "logged seconds longest_gap_ms rss_kib".
#include "LogMemo.h"
#include "NarrowText.h"
#include "UMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

long ResidentKiB()
{
    std::ifstream Status("/proc/self/status");
    for (std::string Line; std::getline(Status, Line);)
        if (Line.rfind("VmRSS:", 0) == 0) return std::stol(Line.substr(6));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const QByteArray Charset = TNarrowText::LocaleCharset();
    QApplication Application(argc, argv);
    const double IdleSeconds = argc > 1 ? std::atof(argv[1]) : 0.5;

    TfmIndex Window(Charset);
    Window.show();
    std::printf("%d\n", Window.Endpoint().Port());
    std::fflush(stdout);

    QElapsedTimer Clock;
    Clock.start();
    qint64 LastTick = 0, LongestGap = 0, FirstLine = -1, LastLine = 0, LastCount = 0;
    QTimer Ticker;
    Ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&Ticker, &QTimer::timeout, [&] {
        const qint64 Now = Clock.elapsed();
        const qsizetype Lines = Window.Memo1->LineCount();
        if (Lines != LastCount) {
            if (FirstLine < 0) FirstLine = Now;
            LastLine = Now;
            LastCount = Lines;
        }
        if (FirstLine >= 0) LongestGap = std::max(LongestGap, Now - LastTick);
        LastTick = Now;
        const bool Quiet = FirstLine >= 0 && Now - LastLine > IdleSeconds * 1000;
        if (Quiet || (FirstLine < 0 && Now > 30000)) Application.quit();
    });
    Ticker.start(10);
    Application.exec();

    // Every datagram of the flood logs as a received entry, its text and the empty line after it.
    const long long Logged = Window.Memo1->LineCount() / 3;
    std::printf("%lld %.6f %lld %ld\n", Logged, (LastLine - FirstLine) / 1000.0, LongestGap, ResidentKiB());
    return 0;
}
