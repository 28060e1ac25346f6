// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogMemo.h"
#include "LogStyle.h"
#include "ShownLog.h"
#include "SourceColours.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <set>

// Checks the colours that log sources get, first as values computed from a palette and then as
// pixels of a drawn log view. The value checks run over several palettes fed in as test data, so
// QPalette is declared as a meta-type here. The pixel checks add entries to a model, grab the
// repainted view and look for the computed colour in the bar and letters of each header. The last
// test switches the colours through the context menu and reads the bar again, so that menu, flag
// and drawing must agree.
Q_DECLARE_METATYPE(QPalette)

class tst_SourceColours : public QObject {
    Q_OBJECT
private slots:
    void readableAndApartFromMarks_data();
    void readableAndApartFromMarks();
    void headersDrawnInTheirSourcesColours_data();
    void headersDrawnInTheirSourcesColours();
    void menuTurnsColoursOff();
};

namespace {

QPalette Light()
{
    return QPalette(QColor(239, 239, 239));
}

QPalette Dark()
{
    QPalette Dark(QColor(53, 53, 53));
    // These roles replace the ones Qt derived from the button colour; without a colour group,
    // setColor sets them for active, inactive and disabled widgets alike.
    Dark.setColor(QPalette::Base, QColor(30, 30, 30));
    Dark.setColor(QPalette::Text, QColor(220, 220, 220));
    Dark.setColor(QPalette::Link, QColor(42, 130, 218));
    return Dark;
}

QString Source(int I)
{
    return QString("10.%1.%2.%3:%4").arg(I % 3).arg(I / 7).arg(I).arg(4000 + I % 5);
}

// The viewport as drawn, one pixel per logical pixel whatever the scale.
QImage Grab(TLogMemo &Log)
{
    Log.viewport()->repaint();
    const QImage Image = Log.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The fast transformation picks existing pixels; a smooth one would blend neighbours into
    // colours that no exact comparison finds.
    QImage Logical = Image.scaled(Log.viewport()->size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
    Logical.setDevicePixelRatio(1);
    return Logical;
}

// The box of Line's first row, in the viewport.
QRect FirstRow(const TLogMemo &Log, qint64 Line)
{
    QRect Row;
    const qsizetype Length = Log.Window().Model().LineText(Line).size();
    for (qsizetype Column = 0; Column < Length; ++Column) {
        const QRect Box = Log.CharacterRect(TLogPosition{Line, Column});
        // Only boxes level with the first one are joined, so a wrapped line's lower rows stay out.
        // A line without characters leaves Row null.
        if (Row.isNull() || Box.top() == Row.top()) Row = Row.isNull() ? Box : Row.united(Box);
    }
    return Row;
}

// How many pixels of Area are drawn in exactly Colour.
int PixelsOf(const QImage &Image, const QRect &Area, const QColor &Colour)
{
    int Count = 0;
    // QRect's bottom() and right() are the last pixels inside it, hence <=; a null rectangle
    // counts nothing.
    for (int Y = Area.top(); Y <= Area.bottom(); ++Y)
        for (int X = Area.left(); X <= Area.right(); ++X) Count += Image.pixelColor(X, Y) == Colour;
    return Count;
}

} // namespace

void tst_SourceColours::readableAndApartFromMarks_data()
{
    QTest::addColumn<QPalette>("palette");
    QTest::newRow("light") << Light();
    QTest::newRow("dark") << Dark();
    // This one depends on the machine, so the checks must hold without knowing whether it is light
    // or dark.
    QTest::newRow("the platform's") << QApplication::palette();
}

void tst_SourceColours::readableAndApartFromMarks()
{
    QFETCH(QPalette, palette);
    const TLogStyle Style = TLogStyle::From(palette);
    const TSourceColours Colours(Style);
    // Kept as QRgb, which a set can order; QColor has no operator<.
    std::set<QRgb> Seen;
    for (int I = 0; I < 50; ++I) {
        const QColor C = Colours.Of(Source(I));
        const QString Name = Source(I) + " " + C.name();
        QVERIFY2(ContrastRatio(C, Style.Background) >= TLogStyle::MinimumContrast, qPrintable(Name));
        for (const QColor &Mark : {Style.Failed, Style.Pending, Style.Notice, Style.Text}) {
            QVERIFY2(C != Mark, qPrintable(Name));
            QVERIFY2(ColourDistance(C, Mark) >= TSourceColours::MinimumDistance, qPrintable(Name + " " + Mark.name()));
        }
        // Failed sends are red and notices green, in any palette: no source takes a hue near them.
        for (const QColor &Mark : {Style.Failed, Style.Notice})
            QVERIFY2(HueDifference(C, Mark) >= TSourceColours::MinimumHueDegrees, qPrintable(Name + " " + Mark.name()));
        // The hue of a near-grey means little, so the hue check above needs colours with some
        // strength.
        QVERIFY2(Chroma(C) >= 20, qPrintable(Name));
        // The same source, the same colour: asked again, and of colours made anew.
        QCOMPARE(Colours.Of(Source(I)), C);
        QCOMPARE(SourceColour(Source(I), Style), C);
        Seen.insert(C.rgb());
    }
    // A single good colour for every source would pass all the checks in the loop; this one asks
    // for variety.
    QVERIFY2(Seen.size() >= 6, qPrintable(QString::number(Seen.size())));
    // Sources that differ only in the port's last digit are spread over the colours as well.
    std::set<QRgb> ByPort;
    for (int Port = 5000; Port < 5010; ++Port) ByPort.insert(Colours.Of(QString("127.0.0.1:%1").arg(Port)).rgb());
    QVERIFY2(ByPort.size() >= 4, qPrintable(QString::number(ByPort.size())));
}

void tst_SourceColours::headersDrawnInTheirSourcesColours_data()
{
    QTest::addColumn<QPalette>("palette");
    QTest::newRow("light") << Light();
    QTest::newRow("dark") << Dark();
}

void tst_SourceColours::headersDrawnInTheirSourcesColours()
{
    QFETCH(QPalette, palette);
    TShownLog Log(QSize(425, 300));
    Log.View.setPalette(palette);
    Log.View.show();
    QVERIFY(QTest::qWaitForWindowExposed(&Log.View));
    // Must come from the palette given to the view, or the expected colours would not be the ones
    // drawn.
    const TLogStyle Style = TLogStyle::From(palette);
    // Two sources of different colours, one of them twice, and a sent entry between them.
    const QString First = "127.0.0.1:5000";
    QString Second;
    // An empty Second keeps the search going. It ends by port 5009 at the latest as long as ports
    // 5000 to 5009 share at least four colours, which readableAndApartFromMarks checks.
    for (int Port = 5001; Second.isEmpty(); ++Port)
        if (SourceColour(QString("127.0.0.1:%1").arg(Port), Style) != SourceColour(First, Style))
            Second = QString("127.0.0.1:%1").arg(Port);
    Log.Model.AddReceivedEntry("127.0.0.1", "5000", "one");
    Log.Model.AddReceivedEntry("127.0.0.1", Second.sliced(10).toLatin1(), "two");
    Log.Model.AddSentEntry("127.0.0.1", "19800", "sent");
    Log.Model.AddReceivedEntry("127.0.0.1", "5000", "three");
    const QImage Image = Grab(Log.View);

    const std::pair<qint64, QColor> Expected[] = {{0, SourceColour(First, Style)}, {2, SourceColour(Second, Style)},
        {4, Style.Header}, {6, SourceColour(First, Style)}};
    for (const auto &[Line, Colour] : Expected) {
        const QRect Row = FirstRow(Log.View, Line);
        QVERIFY(!Row.isEmpty());
        const QString Where = QString("line %1, %2").arg(Line).arg(Colour.name());
        // The bar beside the header, and the header's letters.
        QVERIFY2(Image.pixelColor(4, Row.center().y()) == Colour, qPrintable(Where));
        // Smoothed letter edges are mixed with the background and do not count, so a few exact
        // pixels are enough.
        QVERIFY2(PixelsOf(Image, Row, Colour) >= 10, qPrintable(Where));
    }
    // The entries' text keeps the text's colour.
    QCOMPARE(PixelsOf(Image, FirstRow(Log.View, 1), SourceColour(First, Style)), 0);
}

void tst_SourceColours::menuTurnsColoursOff()
{
    TShownLog Log;
    Log.View.show();
    QVERIFY(QTest::qWaitForWindowExposed(&Log.View));
    QVERIFY(Log.View.ColoursBySource());
    const TLogStyle Style = TLogStyle::From(Log.View.palette());
    // A source whose colour is not the header colour, so that the change shows.
    QString Port;
    for (int P = 5000; Port.isEmpty(); ++P)
        if (SourceColour(QString("127.0.0.1:%1").arg(P), Style) != Style.Header) Port = QString::number(P);
    Log.Model.AddReceivedEntry("127.0.0.1", Port.toLatin1(), "text");
    const QColor Colour = SourceColour("127.0.0.1:" + Port, Style);
    // Grabs the view anew at each call, so it tells the colour after the latest menu choice.
    auto BarColour = [&Log] { return Grab(Log.View).pixelColor(4, FirstRow(Log.View, 0).center().y()); };
    QCOMPARE(BarColour(), Colour);

    bool Checked = false;
    auto Choose = [&Log, &Checked] {
        // Set before the event is sent, because the open menu holds up sendEvent in an event loop
        // of its own, where this timer fires.
        QTimer::singleShot(50, [&Checked] {
            QPointer<QMenu> Menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            // Without a menu Checked keeps its old value, and that fails the check after either
            // call: false after the first, true after the second.
            if (!Menu) return;
            for (const QAction *Item : Menu->actions())
                if (Item->text() == "Colour &by Source") Checked = Item->isCheckable() && Item->isChecked();
            // B is the item's mnemonic, marked by & in its text. The check mark is read before
            // this key, so Checked tells the state before the switch.
            QTest::keyClick(Menu, Qt::Key_B);
        });
        QContextMenuEvent Menu(QContextMenuEvent::Mouse, QPoint(5, 5), Log.View.viewport()->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(Log.View.viewport(), &Menu);
    };
    Choose();
    QVERIFY(Checked);
    QVERIFY(!Log.View.ColoursBySource());
    QCOMPARE(BarColour(), Style.Header);
    Choose();
    // The menu showed the item unchecked, as the first choice left it; the key then turned the
    // colours on again.
    QVERIFY(!Checked);
    QVERIFY(Log.View.ColoursBySource());
    QCOMPARE(BarColour(), Colour);
}

QTEST_MAIN(tst_SourceColours)
#include "tst_SourceColours.moc"
