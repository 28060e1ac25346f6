// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogDateText.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QTest>

#include <ctime>
#include <set>

// The local times that a save gives its entries are the ones that Qt gives, however the clock
// of the time zone is turned, in whatever order the times come.
class tst_LogDateText : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Central Europe's rules, spelled out so that no time zone database is needed.
        qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
        tzset();
    }
    void localTimesAcrossClockChanges_data();
    void localTimesAcrossClockChanges();
};

void tst_LogDateText::localTimesAcrossClockChanges_data()
{
    QTest::addColumn<QDateTime>("from");
    QTest::addColumn<bool>("shuffled");
    QTest::addColumn<bool>("turned");
    const QDateTime Spring(QDate(2026, 3, 28), QTime(12, 0), Qt::UTC),
        Autumn(QDate(2026, 10, 24), QTime(12, 0), Qt::UTC);
    QTest::newRow("clock forward, in order") << Spring << false << true;
    QTest::newRow("clock back, in order") << Autumn << false << true;
    QTest::newRow("clock back, shuffled") << Autumn << true << true;
    QTest::newRow("midnights of a plain month, shuffled")
        << QDateTime(QDate(2026, 12, 1), QTime(), Qt::UTC) << true << false;
}

void tst_LogDateText::localTimesAcrossClockChanges()
{
    QFETCH(QDateTime, from);
    QFETCH(bool, shuffled);
    QFETCH(bool, turned);
    // Two days, a time every 7 minutes and a few milliseconds, with the microseconds that a
    // millisecond's text leaves out.
    std::vector<TLogTime> Times;
    for (qint64 Step = 0; Step < 2 * 24 * 60 / 7; ++Step)
        Times.push_back((from.toMSecsSinceEpoch() + Step * (7 * 60 * 1000 + 3)) * 1000 + Step % 1000);
    if (shuffled) std::shuffle(Times.begin(), Times.end(), *QRandomGenerator::global());
    TLogLocalClock Clock;
    std::set<int> Offsets;
    for (const TLogTime Time : Times) {
        const QDateTime Local = QDateTime::fromMSecsSinceEpoch(Time / 1000);
        char Text[TLogLocalClock::TimeSize];
        const QDate Day = Clock.Local(Time, Text);
        QCOMPARE(QString::fromLatin1(Text, TLogLocalClock::TimeSize), Local.toString(QStringLiteral("hh:mm:ss.zzz")));
        QCOMPARE(Day, Local.date());
        Offsets.insert(Local.offsetFromUtc());
        QCOMPARE(LogTimeText(Time), Local.toString(QStringLiteral("hh:mm:ss.zzz")));
    }
    // The clock was turned where the case says so: the time zone is the one set.
    QCOMPARE(Offsets.size() > 1, turned);
}

QTEST_GUILESS_MAIN(tst_LogDateText)
#include "tst_LogDateText.moc"
