// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

// How long the log takes to draw after scrolling, selecting and an arrival, at a large line
// count and beside the same on a short log (the floor). Prints one JSON object.
// usage: log_view [LINES]
#include "CpuTime.h"
#include "LogFind.h"
#include "LogFindBar.h"
#include "LogMemo.h"
#include "ShownLog.h"

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QWheelEvent>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int Repeats = 60;

// Runs Action Repeats times; each time is the action and the paint that shows it.
std::string Measure(TLogMemo &Log, const std::function<void(int)> &Action)
{
    std::vector<double> Milliseconds;
    const CpuTime Before = CpuTime::Now();
    for (int I = 0; I < Repeats; ++I) {
        QElapsedTimer Clock;
        Clock.start();
        Action(I);
        Log.viewport()->repaint();
        Milliseconds.push_back(Clock.nsecsElapsed() / 1e6);
    }
    const CpuTime Used = CpuTime::Now() - Before;
    std::sort(Milliseconds.begin(), Milliseconds.end());
    char Text[256];
    std::snprintf(Text, sizeof Text, "{\"median_ms\": %.3f, \"max_ms\": %.3f, \"user_us\": %.1f, \"sys_us\": %.1f}",
        Milliseconds[Milliseconds.size() / 2], Milliseconds.back(), Used.User * 1e6 / Repeats,
        Used.Kernel * 1e6 / Repeats);
    return Text;
}

void Key(TLogMemo &Log, int Code, Qt::KeyboardModifiers Modifiers = {})
{
    QKeyEvent Press(QEvent::KeyPress, Code, Modifiers);
    QApplication::sendEvent(&Log, &Press);
}

void Wheel(TLogMemo &Log, int Notches)
{
    const QPointF At(20, 20);
    QWheelEvent Event(At, Log.viewport()->mapToGlobal(At), QPoint(), QPoint(0, 120 * Notches), Qt::NoButton,
        Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(Log.viewport(), &Event);
}

void Mouse(TLogMemo &Log, QEvent::Type Type, QPoint At)
{
    QMouseEvent Event(Type, QPointF(At), Log.viewport()->mapToGlobal(QPointF(At)),
        Type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Log.viewport(), &Event);
}

std::string Figures(long long Lines)
{
    TShownLog Shown;
    TLogModel &Model = Shown.Model;
    TLogMemo &Log = Shown.View;
    Log.show();
    QCoreApplication::processEvents();
    // Received datagrams of a few words each: the header line and the text line.
    QElapsedTimer Fill;
    Fill.start();
    for (long long I = 0; Model.Count() < Lines; ++I) {
        Model.AddReceivedEntry("127.0.0.1", "40000", QByteArray("datagram number ") + QByteArray::number(I));
        if (I % 65536 == 0) QCoreApplication::processEvents();
    }
    const double FillSeconds = Fill.nsecsElapsed() / 1e9;
    Log.setFocus();
    Log.viewport()->repaint();
    const int Middle = Log.viewport()->height() / 2;

    std::string Out = "{\"lines\": " + std::to_string(Model.Count());
    Out += ", \"fill_ns_per_line\": " + std::to_string(FillSeconds * 1e9 / Lines);
    Out += ", \"top_and_bottom\": "
        + Measure(Log, [&](int I) { Key(Log, I % 2 ? Qt::Key_End : Qt::Key_Home, Qt::ControlModifier); });
    Key(Log, Qt::Key_End, Qt::ControlModifier);
    Out += ", \"wheel\": " + Measure(Log, [&](int) { Wheel(Log, 1); });
    Out += ", \"page\": " + Measure(Log, [&](int I) { Key(Log, I % 4 < 2 ? Qt::Key_PageUp : Qt::Key_PageDown); });
    Mouse(Log, QEvent::MouseButtonPress, QPoint(10, 10));
    Out += ", \"select_drag\": "
        + Measure(Log, [&](int I) { Mouse(Log, QEvent::MouseMove, QPoint(10 + I % 300, Middle + I % 40 - 20)); });
    Mouse(Log, QEvent::MouseButtonRelease, QPoint(10, Middle));
    Out += ", \"select_keys\": "
        + Measure(Log, [&](int I) { Key(Log, I % 2 ? Qt::Key_Up : Qt::Key_Down, Qt::ShiftModifier); });
    Key(Log, Qt::Key_End, Qt::ControlModifier);
    Out += ", \"arrival\": "
        + Measure(Log, [&](int I) { Model.AddReceivedEntry("127.0.0.1", "40001", "new " + QByteArray::number(I)); });

    // Typing into the find field while the search of the last key reads the whole log (no
    // line holds the text): each key starts a search anew, and is drawn with the log.
    TLogFind &Find = Log.Find();
    Find.Open();
    QLineEdit *Field = Find.FindBar()->Field();
    Out += ", \"find_typing\": " + Measure(Log, [&](int I) {
        QKeyEvent Press(QEvent::KeyPress, I % 2 ? Qt::Key_Backspace : Qt::Key_Q, Qt::NoModifier,
            I % 2 ? QString() : QStringLiteral("q"));
        QApplication::sendEvent(Field, &Press);
        Find.FindBar()->repaint();
    });
    // Starting a filter, and the frames while it reads the log.
    Out += ", \"filter_start\": " + Measure(Log, [&](int I) {
        Find.FilterBy(I % 2 ? TLogFind::TFilter::Sent : TLogFind::TFilter::Received);
        QCoreApplication::processEvents();
    });
    Find.ShowAll();
    Find.Close();

    // A screen reader's query after each arrival: the text that it is given, anew.
    QAccessibleTextInterface *Text = QAccessible::queryAccessibleInterface(&Log)->textInterface();
    double Worst = 0;
    for (int I = 0; I < Repeats; ++I) {
        Model.AddReceivedEntry("127.0.0.1", "40001", "read " + QByteArray::number(I));
        QElapsedTimer Clock;
        Clock.start();
        const int Count = Text->characterCount();
        const QString All = Text->text(0, Count);
        Worst = std::max(Worst, Clock.nsecsElapsed() / 1e6);
        if (All.isEmpty()) return "{}";
    }
    Out += ", \"reader_max_ms\": " + std::to_string(Worst) + "}";
    return Out;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication Application(argc, argv);
    const long long Lines = argc > 1 ? std::atoll(argv[1]) : 100000000;
    // The floor: the same actions on a log of a few pages, once to warm up and once measured.
    Figures(1000);
    const std::string Floor = Figures(1000);
    const std::string Large = Figures(Lines);
    std::printf("{\"floor\": %s, \"large\": %s}\n", Floor.c_str(), Large.c_str());
    return 0;
}
