// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LocalTime.h"
#include "UPondel.h"

#include <QRegularExpression>
#include <QTest>

#include <clocale>

// Checks how the separator between hours, minutes and seconds is found, first from format strings
// and then from locales of the system, and how date and time text is put together with it. The
// locale belongs to the whole process, so the tests that depend on it set it themselves before the
// call. TimeText reads the clock and can only be matched against a pattern, while FormatDateTime
// gets a fixed time and is compared in full.
class tst_LocalTime : public QObject {
    Q_OBJECT
private slots:
    void separatorFromFormat_data();
    void separatorFromFormat();
    void separatorOfLocale_data();
    void separatorOfLocale();
    void formatsFields();
    void timeTextUsesLocale();
};

// The separator is a single punctuation character standing between the hour and the minute;
// anything else there gives a colon. So "%H.%M" gives a dot, but "%H.:%M" has two marks and
// "%H.%S" has no minute after the hour, and both give a colon.
void tst_LocalTime::separatorFromFormat_data()
{
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QByteArray>("separator");
    QTest::newRow("colon") << QByteArray("%H:%M:%S") << QByteArray(":");
    QTest::newRow("%T") << QByteArray("%T") << QByteArray(":");
    QTest::newRow("%R") << QByteArray("%R") << QByteArray(":");
    QTest::newRow("%r") << QByteArray("%r") << QByteArray(":");
    QTest::newRow("dot") << QByteArray("%H.%M.%S") << QByteArray(".");
    QTest::newRow("after words") << QByteArray("kl. %H.%M %z") << QByteArray(".");
    QTest::newRow("12-hour") << QByteArray("%I:%M:%S %p") << QByteArray(":");
    QTest::newRow("hour without padding") << QByteArray("%-H.%M") << QByteArray(".");
    QTest::newRow("alternative digits") << QByteArray("%OH.%OM") << QByteArray(".");
    // One character of several bytes, which has to come back whole.
    QTest::newRow("multibyte punctuation") << QByteArray("%H\xef\xbc\x9a%M") << QByteArray("\xef\xbc\x9a");
    QTest::newRow("unit after the hour") << QByteArray("%H\xe6\x97\xb6%M\xe5\x88\x86") << QByteArray(":");
    QTest::newRow("unit and space") << QByteArray("%H\xec\x8b\x9c %M\xeb\xb6\x84") << QByteArray(":");
    QTest::newRow("letter") << QByteArray("%Hh%Mm") << QByteArray(":");
    QTest::newRow("two marks") << QByteArray("%H.:%M") << QByteArray(":");
    QTest::newRow("space") << QByteArray("%H %M") << QByteArray(":");
    QTest::newRow("none") << QByteArray("%H%M%S") << QByteArray(":");
    QTest::newRow("hour then seconds") << QByteArray("%H.%S") << QByteArray(":");
    // "%%" is a percent sign in the text, so the H after it is a plain letter and there is no hour
    // to start from.
    QTest::newRow("a literal percent") << QByteArray("%%H.%M") << QByteArray(":");
    QTest::newRow("cut short") << QByteArray("%H.%") << QByteArray(":");
    QTest::newRow("empty") << QByteArray("") << QByteArray(":");
}

void tst_LocalTime::separatorFromFormat()
{
    QFETCH(QByteArray, format);
    QFETCH(QByteArray, separator);
    // The multibyte rows are UTF-8, and their bytes form characters only under a matching
    // LC_CTYPE. The format comes in as an argument, so no other category matters here.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    QCOMPARE(TimeSeparatorOf(format.constData()), separator);
    std::setlocale(LC_CTYPE, "C");
}

void tst_LocalTime::separatorOfLocale_data()
{
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<QByteArray>("separator");
    for (const char *Locale :
        {"ja_JP.UTF-8", "ko_KR.UTF-8", "zh_CN.UTF-8", "zh_TW.UTF-8", "zh_HK.UTF-8", "zh_SG.UTF-8"})
        QTest::newRow(Locale) << QByteArray(Locale) << QByteArray(":");
    // The same language in another encoding must give the same separator.
    QTest::newRow("ja_JP.EUC-JP") << QByteArray("ja_JP.EUC-JP") << QByteArray(":");
    // The one row here with a dot: without it, a fixed colon would pass them all.
    QTest::newRow("fi_FI.UTF-8") << QByteArray("fi_FI.UTF-8") << QByteArray(".");
    QTest::newRow("C") << QByteArray("C") << QByteArray(":");
    QTest::newRow("en_US.UTF-8") << QByteArray("en_US.UTF-8") << QByteArray(":");
}

void tst_LocalTime::separatorOfLocale()
{
    QFETCH(QByteArray, locale);
    QFETCH(QByteArray, separator);
    // On failure setlocale returns null and leaves the locale as it was, so going on would test
    // the wrong one.
    QVERIFY2(std::setlocale(LC_ALL, locale.constData()), "locale not installed (Debian package locales-all)");
    const QByteArray Separator = LocaleTimeSeparator();
    const QByteArray Text = TPondel::TimeText();
    // Put back before the checks, because a failed check returns at once and would leave this
    // locale set for the next row.
    std::setlocale(LC_ALL, "C");
    QCOMPARE(Separator, separator);
    // An unescaped dot matches any character, so a time written with colons would pass for fi_FI.
    const QString Time = QRegularExpression::escape(QString::fromLatin1(separator));
    QVERIFY2(QRegularExpression(QString("^\\d{4}-\\d\\d-\\d\\d \\d\\d%1\\d\\d%1\\d\\d$").arg(Time))
                 .match(QString::fromLatin1(Text))
                 .hasMatch(),
        Text.constData());
}

void tst_LocalTime::formatsFields()
{
    // tm_year counts from 1900 and tm_mon from 0, so 126 and 0 mean January 2026. The one-digit
    // values show that each field is padded with a zero.
    std::tm Time{};
    Time.tm_year = 2026 - 1900;
    Time.tm_mon = 0;
    Time.tm_mday = 5;
    Time.tm_hour = 7;
    Time.tm_min = 3;
    Time.tm_sec = 9;
    QCOMPARE(FormatDateTime(Time, ":"), QByteArray("2026-01-05 07:03:09"));
    // Only the time takes the separator; the date keeps its hyphens.
    QCOMPARE(FormatDateTime(Time, "."), QByteArray("2026-01-05 07.03.09"));
}

void tst_LocalTime::timeTextUsesLocale()
{
    std::setlocale(LC_ALL, "C");
    const QByteArray Text = TPondel::TimeText();
    QVERIFY2(
        QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$").match(QString::fromLatin1(Text)).hasMatch(),
        Text.constData());
}

QTEST_APPLESS_MAIN(tst_LocalTime)
#include "tst_LocalTime.moc"
