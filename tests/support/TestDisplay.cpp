// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "TestDisplay.h"

#include <QDeadlineTimer>
#include <QStandardPaths>
#include <QThread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <csignal>

namespace {

// A window can go between the query that listed it and the next request about it; Xlib's own
// handler would end the test for that.
int IgnoreError(Display *, XErrorEvent *)
{
    return 0;
}

Display *Connection(void *Opaque)
{
    return static_cast<Display *>(Opaque);
}

QString TitleOf(Display *X, Window Shown)
{
    // Qt gives both names; the UTF-8 one is read first.
    const Atom Utf8Name = XInternAtom(X, "_NET_WM_NAME", False), Utf8 = XInternAtom(X, "UTF8_STRING", False);
    Atom Type = None;
    int Format = 0;
    unsigned long Count = 0, After = 0;
    unsigned char *Bytes = nullptr;
    QString Title;
    if (XGetWindowProperty(X, Shown, Utf8Name, 0, 1024, False, Utf8, &Type, &Format, &Count, &After, &Bytes) == Success
        && Bytes && Type == Utf8)
        Title = QString::fromUtf8(reinterpret_cast<const char *>(Bytes), static_cast<qsizetype>(Count));
    if (Bytes) XFree(Bytes);
    return Title;
}

// The shown top-level window whose title starts with Title; None if there is none.
Window FindShown(Display *X, const QString &Title)
{
    Window Root = 0, Parent = 0, *Children = nullptr;
    unsigned Count = 0;
    if (!XQueryTree(X, DefaultRootWindow(X), &Root, &Parent, &Children, &Count)) return None;
    Window Found = None;
    // Topmost first: the newest of two windows with the same title.
    for (unsigned I = Count; I-- > 0 && Found == None;) {
        XWindowAttributes Attributes{};
        if (XGetWindowAttributes(X, Children[I], &Attributes) && Attributes.map_state == IsViewable
            && TitleOf(X, Children[I]).startsWith(Title))
            Found = Children[I];
    }
    if (Children) XFree(Children);
    return Found;
}

} // namespace

TTestDisplay::TTestDisplay()
{
    const QString XServer = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (XServer.isEmpty()) return;
    FServer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The server picks a free display and writes its number to standard output.
    FServer.start(XServer, {"-displayfd", "1", "-nolisten", "tcp"});
    if (!FServer.waitForStarted()) return;
    QByteArray Number;
    const QDeadlineTimer Deadline(10000);
    while (!Number.endsWith('\n') && !Deadline.hasExpired()
        && FServer.waitForReadyRead(static_cast<int>(Deadline.remainingTime())))
        Number += FServer.readAllStandardOutput();
    if (!Number.endsWith('\n')) return;
    const QString Name = ":" + QString::fromLatin1(Number.trimmed());
    XSetErrorHandler(IgnoreError);
    FConnection = XOpenDisplay(Name.toLatin1().constData());
    int Event = 0, Error = 0, Major = 0, Minor = 0;
    if (FConnection && XTestQueryExtension(Connection(FConnection), &Event, &Error, &Major, &Minor)) FName = Name;
}

TTestDisplay::~TTestDisplay()
{
    Kill();
}

void TTestDisplay::Close()
{
    // Before the server goes: Xlib ends the process on a connection that breaks under it.
    if (FConnection) XCloseDisplay(Connection(FConnection));
    FConnection = nullptr;
}

bool TTestDisplay::Kill()
{
    Close();
    if (FServer.state() == QProcess::NotRunning) return true;
    ::kill(static_cast<pid_t>(FServer.processId()), SIGKILL);
    return FServer.waitForFinished(10000);
}

bool TTestDisplay::Focus(const QString &Title, int TimeoutMs)
{
    Display *X = Connection(FConnection);
    if (!X) return false;
    const QDeadlineTimer Deadline(TimeoutMs);
    Window Shown = None;
    while ((Shown = FindShown(X, Title)) == None && !Deadline.hasExpired()) QThread::msleep(20);
    if (Shown == None) return false;
    XSetInputFocus(X, Shown, RevertToParent, CurrentTime);
    XSync(X, False);
    return true;
}

bool TTestDisplay::Shows(const QString &Title)
{
    Display *X = Connection(FConnection);
    return X && FindShown(X, Title) != None;
}

void TTestDisplay::Press(TKey Key)
{
    PressKeysym(Key == TKey::Return ? XK_Return : XK_Escape, false);
}

void TTestDisplay::PressWithControl(char Letter)
{
    PressKeysym(static_cast<unsigned char>(Letter), true);
}

void TTestDisplay::PressKeysym(unsigned long Key, bool WithControl)
{
    Display *X = Connection(FConnection);
    if (!X) return;
    const KeyCode Code = XKeysymToKeycode(X, Key), Control = XKeysymToKeycode(X, XK_Control_L);
    if (WithControl) XTestFakeKeyEvent(X, Control, True, CurrentTime);
    XTestFakeKeyEvent(X, Code, True, CurrentTime);
    XTestFakeKeyEvent(X, Code, False, CurrentTime);
    if (WithControl) XTestFakeKeyEvent(X, Control, False, CurrentTime);
    XSync(X, False);
}
