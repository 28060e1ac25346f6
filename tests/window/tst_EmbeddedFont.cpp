// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "UMain.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QPushButton>
#include <QTest>

// Runs under a fontconfig set-up that holds only the DejaVu fonts (FONTCONFIG_FILE from the
// build), as on a machine where no CJK font is installed.
class tst_EmbeddedFont : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void buttonGlyphsRenderWithoutCjkFonts();

private:
    // The button drawn with its own font but Fallback in place of the families after the
    // first three: the glyphs' pixels as a user would see them.
    static QImage ButtonWith(QPushButton &Button, const QStringList &Fallback);
};

void tst_EmbeddedFont::initTestCase()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("FONTCONFIG_FILE"), "run through ctest, which hides the CJK fonts");
    QVERIFY2(QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty(), "a CJK font is visible");
}

QImage tst_EmbeddedFont::ButtonWith(QPushButton &Button, const QStringList &Fallback)
{
    QFont Font = Button.font();
    Font.setFamilies(Font.families().mid(0, 3) + Fallback);
    Button.setFont(Font);
    return Button.grab().toImage();
}

void tst_EmbeddedFont::buttonGlyphsRenderWithoutCjkFonts()
{
    // Before the window registers its font, what a button with the same caption, font and size
    // shows here: boxes, since once registered, the font is every font's fallback for Chinese.
    QPushButton Plain(QStringLiteral("发  送"));
    QFont PlainFont;
    PlainFont.setFamilies(
        {QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans")});
    PlainFont.setPixelSize(11);
    Plain.setFont(PlainFont);
    const double Scale = QFontMetrics(PlainFont).height() / 13.0;
    Plain.resize(qRound(75 * Scale), qRound(25 * Scale));
    const QImage Boxes = Plain.grab().toImage();

    TfmIndex Window("UTF-8");
    QPushButton &Button = *Window.btnPondel;
    QCOMPARE(Button.size(), Plain.size());
    const QStringList Families = Button.font().families();
    QCOMPARE(Families.mid(0, 3), PlainFont.families());
    QCOMPARE(Families.mid(3), QStringList{"Kestrune Glyphs"});

    const QImage Carried = Button.grab().toImage();
    QVERIFY2(Carried != Boxes, "the button draws the same as without the carried font");

    // The same characters from the installed font that the carried one was cut from.
    const QString InstalledFile = QStringLiteral("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc");
    if (!QFileInfo::exists(InstalledFile)) QSKIP("fonts-noto-cjk is not installed: nothing to compare the glyphs with");
    const int Id = QFontDatabase::addApplicationFont(InstalledFile);
    QVERIFY(Id >= 0);
    QVERIFY(QFontDatabase::applicationFontFamilies(Id).contains("Noto Sans CJK SC"));
    const QImage FromInstalled = ButtonWith(Button, {"Noto Sans CJK SC"});
    QVERIFY(FromInstalled != Boxes);
    QCOMPARE(Carried, FromInstalled);
}

QTEST_MAIN(tst_EmbeddedFont)
#include "tst_EmbeddedFont.moc"
