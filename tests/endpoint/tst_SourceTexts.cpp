// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "SourceTexts.h"

#include <QTest>

#include <arpa/inet.h>

// Source texts as the address-to-text conversion would give them, each made once per source.
class tst_SourceTexts : public QObject {
    Q_OBJECT
private slots:
    void formatsSource_data();
    void formatsSource();
    void manySendersFormatOncePerSender();
    void moreSendersThanItHoldsStayRight();
};

void tst_SourceTexts::formatsSource_data()
{
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<int>("port");
    QTest::newRow("loopback") << QByteArray("127.0.0.1") << 40000;
    QTest::newRow("private") << QByteArray("10.0.0.5") << 5000;
    QTest::newRow("any, port 0") << QByteArray("0.0.0.0") << 0;
    QTest::newRow("broadcast, top port") << QByteArray("255.255.255.255") << 65535;
    QTest::newRow("mixed widths") << QByteArray("192.168.1.7") << 9;
}

void tst_SourceTexts::formatsSource()
{
    QFETCH(QByteArray, address);
    QFETCH(int, port);
    // inet_aton fills s_addr in network byte order, and the port goes through htons to match: Of
    // takes both as they stand in a sockaddr_in.
    in_addr Address{};
    QVERIFY(::inet_aton(address.constData(), &Address));
    TSourceTexts Sources;
    const TSourceTexts::TTexts &Texts = Sources.Of(Address.s_addr, htons(static_cast<std::uint16_t>(port)));
    QCOMPARE(Texts.IP, address);
    QCOMPARE(Texts.Port, QByteArray::number(port));
}

void tst_SourceTexts::manySendersFormatOncePerSender()
{
    TSourceTexts Sources;
    const std::uint32_t Loopback = htonl(INADDR_LOOPBACK);
    QByteArray First;
    for (int Round = 0; Round < 100; ++Round)
        for (int Sender = 0; Sender < 64; ++Sender) {
            const TSourceTexts::TTexts &Texts = Sources.Of(Loopback, htons(static_cast<std::uint16_t>(40000 + Sender)));
            QCOMPARE(Texts.Port, QByteArray::number(40000 + Sender));
            if (Sender == 0 && Round == 0) First = Texts.IP;
            // isSharedWith compares the buffer, not the characters, so an equal text that had been
            // formatted again would fail here.
            if (Sender == 0) QVERIFY(Texts.IP.isSharedWith(First));
        }
    // 100 rounds of 64 senders make 6400 calls to Of. Made stays at 64 only if the 99 later rounds
    // are answered from what is held.
    QCOMPARE(Sources.Made(), 64);
    QCOMPARE(Sources.Count(), 64);
}

void tst_SourceTexts::moreSendersThanItHoldsStayRight()
{
    TSourceTexts Sources;
    for (int Round = 0; Round < 3; ++Round)
        for (std::uint32_t Sender = 0; Sender < 1000; ++Sender) {
            const std::uint32_t Host = 0x0A000000u + Sender * 257u;
            const TSourceTexts::TTexts &Texts = Sources.Of(htonl(Host), htons(static_cast<std::uint16_t>(Sender)));
            const QByteArray Dotted = QByteArray::number(Host >> 24) + '.' + QByteArray::number((Host >> 16) & 255)
                + '.' + QByteArray::number((Host >> 8) & 255) + '.' + QByteArray::number(Host & 255);
            QCOMPARE(Texts.IP, Dotted);
            QCOMPARE(Texts.Port, QByteArray::number(Sender));
            // Checked after each call, so the limit holds while sources are being replaced and not
            // just at the end. The later rounds ask again for sources that may have been
            // displaced.
            QVERIFY(Sources.Count() <= TSourceTexts::MaxSources);
        }
}

// No application object is made, as nothing here needs an event loop.
QTEST_APPLESS_MAIN(tst_SourceTexts)
#include "tst_SourceTexts.moc"
