/*
 * Checks how the separator between time fields is found in a strftime-style format, and how date
 * and time text is built with a given separator. The separator test is driven by rows pairing a
 * format with the expected bytes; the other two call the formatter with a fixed time and with the
 * running clock. The C locale is process-wide state, so the tests that depend on it set it
 * themselves.
 */
#include "LocalTime.h"
#include "UPondel.h"

#include <QRegularExpression>
#include <QTest>

#include <clocale>

class TestLocalTime : public QObject {
    Q_OBJECT
private slots:
    void separatorFromFormat_data();
    void separatorFromFormat();
    void formatsFields();
    void timeTextUsesLocale();
};

void TestLocalTime::separatorFromFormat_data()
{
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QByteArray>("separator");
    QTest::newRow("colon") << QByteArray("%H:%M:%S") << QByteArray(":");
    QTest::newRow("%T") << QByteArray("%T") << QByteArray(":");
    QTest::newRow("dot") << QByteArray("%H.%M.%S") << QByteArray(".");
    QTest::newRow("12-hour") << QByteArray("%I:%M:%S %p") << QByteArray(":");
    QTest::newRow("letter") << QByteArray("%Hh%Mm") << QByteArray("h");
    QTest::newRow("alternative digits") << QByteArray("%OH.%OM") << QByteArray(".");
    QTest::newRow("multibyte") << QByteArray("%H\xe6\x97\xb6%M") << QByteArray("\xe6\x97\xb6");
    // Fields with no text between them give the colon, as the empty format does.
    QTest::newRow("none") << QByteArray("%H%M%S") << QByteArray(":");
    QTest::newRow("empty") << QByteArray("") << QByteArray(":");
}

void TestLocalTime::separatorFromFormat()
{
    QFETCH(QByteArray, format);
    QFETCH(QByteArray, separator);
    // The multibyte row needs a UTF-8 character type, so that its three bytes can be read as one
    // character.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    QCOMPARE(TimeSeparatorOf(format.constData()), separator);
    std::setlocale(LC_CTYPE, "C");
}

void TestLocalTime::formatsFields()
{
    std::tm Time{};
    // tm_year counts from 1900 and tm_mon from 0, so month 0 must come out as "01".
    Time.tm_year = 2026 - 1900;
    Time.tm_mon = 0;
    Time.tm_mday = 5;
    Time.tm_hour = 7;
    Time.tm_min = 3;
    Time.tm_sec = 9;
    QCOMPARE(FormatDateTime(Time, ":"), QByteArray("2026-01-05 07:03:09"));
    QCOMPARE(FormatDateTime(Time, "."), QByteArray("2026-01-05 07.03.09"));
}

void TestLocalTime::timeTextUsesLocale()
{
    std::setlocale(LC_ALL, "C");
    const QByteArray Text = TPondel::TimeText();
    // Only the shape is checked, since the clock moves; the colons are the "C" locale's.
    QVERIFY2(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$").match(QString::fromLatin1(Text)).hasMatch(),
        Text.constData());
}

QTEST_APPLESS_MAIN(TestLocalTime)
#include "tst_LocalTime.moc"
