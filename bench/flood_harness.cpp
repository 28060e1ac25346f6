// The real window and endpoint under a flood, with what the program cannot show about itself:
// a 10 ms timer's longest gap and how many datagrams were logged. Prints the endpoint's port,
// then, once no datagram has come for IdleSeconds after the first, one line:
// "logged seconds longest_gap_ms rss_kib".
#include "LogMemo.h"
#include "NarrowText.h"
#include "ProcessMemory.h"
#include "TickGaps.h"
#include "UMain.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    const QByteArray Charset = TNarrowText::LocaleCharset();
    QApplication Application(argc, argv);
    const double IdleSeconds = argc > 1 ? std::atof(argv[1]) : 0.5;

    TfmIndex Window(Charset);
    Window.show();
    std::printf("%d\n", Window.Endpoint().Port());
    std::fflush(stdout);

    qint64 FirstLine = -1, LastLine = 0, LastCount = 0;
    // Ticks measures the gaps from the first logged line on; Watch notices lines and the end.
    TickGaps Ticks, Watch;
    Watch.OnTick = [&](qint64 Now) {
        const qsizetype Lines = Window.Memo1->LineCount();
        if (Lines != LastCount) {
            if (FirstLine < 0) {
                FirstLine = Now;
                Ticks.Start();
            }
            LastLine = Now;
            LastCount = Lines;
        }
        const bool Quiet = FirstLine >= 0 && Now - LastLine > IdleSeconds * 1000;
        if (Quiet || (FirstLine < 0 && Now > 30000)) Application.quit();
    };
    Watch.Start();
    Application.exec();
    const qint64 LongestGap = Ticks.LongestMs();

    // Every datagram of the flood logs as a received entry, its text and the empty line after it.
    const long long Logged = Window.Memo1->LineCount() / 3;
    std::printf("%lld %.6f %lld %lld\n", Logged, (LastLine - FirstLine) / 1000.0, LongestGap, ResidentBytes() / 1024);
    return 0;
}
