#include "NarrowText.h"
#include "ShutdownSignals.h"
#include "UMain.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[])
{
    // Read before Qt starts: the application object may change the process's locale.
    const QByteArray NarrowCharset = TNarrowText::LocaleCharset();

    QApplication Application(argc, argv);
    // A signal closes the window the normal way, so the stop notice leaves from FormDestroy as
    // after a click on the close button. Made before the window so that the handlers stay in
    // place until the window is gone: a second signal during shut-down does nothing more. The
    // end of the desktop session arrives as one of these signals or as the session manager's
    // quit, which ends the loop and destroys the window the same way.
    TShutdownSignals Shutdown([] { QApplication::closeAllWindows(); });
    QApplication::setApplicationName(QStringLiteral("Kestrune"));
    QApplication::setDesktopFileName(QStringLiteral("kestrune"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/kestrune.svg")));

    TfmIndex fmIndex(NarrowCharset);
    fmIndex.show();
    return Application.exec();
}
