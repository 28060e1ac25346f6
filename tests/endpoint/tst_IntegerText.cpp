// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "IntegerText.h"

#include <QTest>

using MaybeInt = std::optional<std::int32_t>;
// Makes the optional usable as a test data column, which QTest stores and fetches by metatype.
Q_DECLARE_METATYPE(MaybeInt)

class tst_IntegerText : public QObject {
    Q_OBJECT
private slots:
    void readsForms_data();
    void readsForms();
};

void tst_IntegerText::readsForms_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<MaybeInt>("expected");

    // Expected where the text as a whole is no number, or one that does not fit.
    const MaybeInt None;
    struct Case {
        const char *Text;
        MaybeInt Expected;
    };
    // Leading spaces are skipped, but a tab or a trailing space refuses the text. A sign goes
    // before the hex prefix, so "-$10" is -16 and "0x-5" is refused. Hex covers the 32-bit
    // pattern, so "$FFFFFFFF" is -1, while decimal stops at the signed range and 2147483648 is
    // refused.
    const Case Cases[] = {
        {"80", 80},
        {" 80", 80},
        {"   -1", -1},
        {"+42", 42},
        {"0080", 80},
        {"70000", 70000},
        {"$50", 80},
        {"x50", 80},
        {"X50", 80},
        {"0x50", 80},
        {"0Xff", 255},
        {"-$10", -16},
        {"+0x10", 16},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"$FFFFFFFF", -1},
        {"0x80000000", INT32_MIN},
        {"$000000000001", 1},
        {"2147483648", None},
        {"-2147483649", None},
        {"99999999999999999999", None},
        {"0x100000000", None},
        {"", None},
        {"  ", None},
        {"+", None},
        {"-", None},
        {"$", None},
        {"0x", None},
        {"x", None},
        {"80 ", None},
        {"abc", None},
        {"8a", None},
        {"- 5", None},
        {"+-5", None},
        {"\t80", None},
        {"$0x50", None},
        {"0x-5", None},
    };
    for (const Case &C : Cases) QTest::newRow(C.Text[0] ? C.Text : "(empty)") << QByteArray(C.Text) << C.Expected;
}

void tst_IntegerText::readsForms()
{
    QFETCH(QByteArray, text);
    QFETCH(MaybeInt, expected);
    QCOMPARE(IntegerFromText(text), expected);
}

QTEST_APPLESS_MAIN(tst_IntegerText)
#include "tst_IntegerText.moc"
