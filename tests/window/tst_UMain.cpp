// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogFind.h"
#include "LogFindBar.h"
#include "LogMemo.h"
#include "LogTexts.h"
#include "NoMoreDescriptors.h"
#include "RawUdp.h"
#include "UMain.h"

#include <QAccessible>
#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <memory>

using Window = std::unique_ptr<TfmIndex>;
// Lets the columns of the test data hold these two types, which QFETCH takes out again.
Q_DECLARE_METATYPE(Qt::Key)
Q_DECLARE_METATYPE(Qt::KeyboardModifiers)

class tst_UMain : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void startsWithNoticeCaptionAndLayout();
    void enterSendsOnlyWhereItShould_data();
    void enterSendsOnlyWhereItShould();
    void emptyHostStillLogs();
    void upAndDownRecallSentMessages();
    void messageCharsets_data();
    void messageCharsets();
    void functionKeysFromAnyControl_data();
    void functionKeysFromAnyControl();
    void findKeysFromAnyControl();
    void logMenuByShiftF10ClearsTheLog();
    void showTimesFromAnyControlAndTheMenu();
    void answerThisSource();
    void receivedDatagramLogLines_data();
    void receivedDatagramLogLines();
    void portTextForms_data();
    void portTextForms();
    void logScrollsWrapsAndFollows();
    void logIsReadOnlyAndCopies();
    void closingSendsOneStopNotice();
    void windowWithoutSocket();
    void refusedSendsStillLog_data();
    void refusedSendsStillLog();
    void everyReceivedByteIsLoggedOnce();
    void screenReaderNames_data();
    void screenReaderNames();
    void screenReaderReadsLog();

private:
    Window OpenWindow(const QByteArray &Charset = "UTF-8");
    static QWidget *Control(TfmIndex &W, const QString &Name);
    // Sends "marker" through the window to Peer and checks that it is the first datagram there.
    static bool NothingBeforeMarker(TfmIndex &W, const RawUdp &Peer);

    // One socket serves the whole run, bound to the port to which windows send their notices. What
    // one test leaves in it is still there for the next, so init() empties it.
    std::unique_ptr<RawUdp> Collector;
};

void tst_UMain::initTestCase()
{
    // The port is fixed, so these tests cannot run beside another program that holds it, a second
    // copy of this one included.
    Collector = std::make_unique<RawUdp>(TPondel::DefaultPort);
    QVERIFY2(Collector->IsBound(), "127.0.0.1:19800 is taken by another program; these tests need it");
}

// Runs before each test and reads without waiting until nothing is left. The window of the test
// before sends a stop notice as it goes, and OpenWindow would otherwise take that for the new
// window's start notice.
void tst_UMain::init()
{
    while (Collector->Receive(0)) {
    }
}

// Takes the start notice out of Collector, so what a test reads there later was caused by the test
// itself. Null stands for a failure of any step, which is why callers check the result before they
// use it.
Window tst_UMain::OpenWindow(const QByteArray &Charset)
{
    Window W = std::make_unique<TfmIndex>(Charset);
    const auto Start = Collector->Receive();
    // The source port ties the notice to this window; the right text from another sender would not
    // do.
    if (!Start || Start->Data != "<!>\r\n" || Start->SourcePort != W->Endpoint().Port()) return nullptr;
    W->show();
    W->activateWindow();
    if (!QTest::qWaitForWindowActive(W.get())) return nullptr;
    return W;
}

// Turns the names in the test data into the window's controls; an unknown name gives null.
QWidget *tst_UMain::Control(TfmIndex &W, const QString &Name)
{
    const QMap<QString, QWidget *> Controls{{"edtHost", W.edtHost}, {"edtPort", W.edtPort}, {"Memo1", W.Memo1},
        {"btnPondel", W.btnPondel}, {"edtMessage", W.edtMessage}, {"cbxUtf8", W.cbxUtf8}};
    return Controls.value(Name);
}

// Shows that nothing was sent without having to wait for silence: the socket queues datagrams in
// order, so an earlier one would be read in place of the marker. It overwrites the three fields
// and adds to the log, so a test calls it after its other checks.
bool tst_UMain::NothingBeforeMarker(TfmIndex &W, const RawUdp &Peer)
{
    W.edtHost->setText("127.0.0.1");
    W.edtPort->setText(QString::number(Peer.Port()));
    W.edtMessage->setText("marker");
    W.btnPondel->click();
    const auto First = Peer.Receive();
    return First && First->Data == "marker\r\n";
}

void tst_UMain::startsWithNoticeCaptionAndLayout()
{
    // Built directly and not by OpenWindow, which would show the window and use up the notice that
    // this test looks at.
    Window W = std::make_unique<TfmIndex>("UTF-8");
    // The notice has left before the window is ever shown.
    QVERIFY(!W->isVisible());
    const auto Start = Collector->Receive();
    QVERIFY(Start);
    QCOMPARE(Start->Data, QByteArray("<!>\r\n"));
    QCOMPARE(Start->SourcePort, W->Endpoint().Port());
    QVERIFY(W->Endpoint().Port() != 0);
    QCOMPARE(W->windowTitle(), QString("Kestrune [%1]").arg(W->Endpoint().Port()));

    W->show();
    W->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(W.get()));
    QCOMPARE(QApplication::focusWidget(), W->edtHost);

    QCOMPARE(W->edtHost->text(), QString("127.0.0.1"));
    QCOMPARE(W->edtPort->text(), QString("19800"));
    QCOMPARE(W->edtMessage->text(), QString("Hello,World!"));
    QCOMPARE(W->btnPondel->text(), QString("发  送"));
    QCOMPARE(W->cbxUtf8->text(), QString("Charset:UTF-8"));
    QVERIFY(!W->cbxUtf8->isChecked());
    QCOMPARE(AllText(W->Log()), QString());
    QVERIFY(!(W->windowFlags() & Qt::WindowMaximizeButtonHint));
    // Equal limits mean that the user cannot resize the window.
    QCOMPARE(W->minimumSize(), W->maximumSize());

    // The rectangles below are for a font 13 pixels high. With one of 26 pixels Scale is 2, and
    // the host field's 8, 8, 121, 21 becomes 16, 16, 242, 42.
    const double Scale = QFontMetrics(W->font()).height() / 13.0;
    const QList<QPair<QWidget *, QRect>> Layout{{W->edtHost, {8, 8, 121, 21}}, {W->edtPort, {135, 8, 62, 21}},
        {W->Memo1, {8, 40, 425, 153}}, {W->btnPondel, {358, 202, 75, 25}}, {W->edtMessage, {8, 204, 337, 21}},
        {W->cbxUtf8, {212, 10, 97, 17}}};
    // Position and size are rounded separately, so the expected right edge is a rounded left plus
    // a rounded width.
    auto Scaled = [Scale](QRect R) {
        return QRect(
            qRound(R.x() * Scale), qRound(R.y() * Scale), qRound(R.width() * Scale), qRound(R.height() * Scale));
    };
    for (const auto &[Widget, Rect] : Layout) QCOMPARE(Widget->geometry(), Scaled(Rect));
    QCOMPARE(W->size(), QSize(qRound(443 * Scale), qRound(233 * Scale)));

    // Tab walks the controls in the layout's order and comes round again.
    const QList<QWidget *> Order{W->edtPort, W->Memo1, W->btnPondel, W->edtMessage, W->cbxUtf8, W->edtHost};
    for (QWidget *Expected : Order) {
        // Sent to whatever has the focus, so one wrong step shows at once. The log is on the way,
        // so it must pass Tab on and not keep it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), Expected);
    }
}

void tst_UMain::enterSendsOnlyWhereItShould_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<Qt::Key>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<bool>("sends");
    const Qt::KeyboardModifiers None;
    QTest::newRow("Enter in message") << "edtMessage" << Qt::Key_Return << None << true;
    // Qt marks a key of the keypad with KeypadModifier, so the row sends the key with it.
    QTest::newRow("keypad Enter in message")
        << "edtMessage" << Qt::Key_Enter << Qt::KeyboardModifiers(Qt::KeypadModifier) << true;
    QTest::newRow("Shift+Enter in message")
        << "edtMessage" << Qt::Key_Return << Qt::KeyboardModifiers(Qt::ShiftModifier) << true;
    QTest::newRow("Ctrl+Enter in message")
        << "edtMessage" << Qt::Key_Return << Qt::KeyboardModifiers(Qt::ControlModifier) << true;
    QTest::newRow("Alt+Enter in message")
        << "edtMessage" << Qt::Key_Return << Qt::KeyboardModifiers(Qt::AltModifier) << true;
    QTest::newRow("Enter on focused button") << "btnPondel" << Qt::Key_Return << None << true;
    QTest::newRow("Enter in host") << "edtHost" << Qt::Key_Return << None << false;
    QTest::newRow("Enter in port") << "edtPort" << Qt::Key_Return << None << false;
    QTest::newRow("Enter in log") << "Memo1" << Qt::Key_Return << None << false;
    QTest::newRow("Enter on check box") << "cbxUtf8" << Qt::Key_Return << None << false;
}

void tst_UMain::enterSendsOnlyWhereItShould()
{
    QFETCH(QString, control);
    QFETCH(Qt::Key, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(bool, sends);

    Window W = OpenWindow();
    QVERIFY(W);
    RawUdp Peer;
    W->edtPort->setText(QString::number(Peer.Port()));
    W->edtMessage->setText("hi");
    QWidget *Target = Control(*W, control);
    Target->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), Target);
    QTest::keyClick(Target, key, modifiers);

    // A send leaves three traces: the datagram with CR LF added, the entry in the log, and the
    // emptied message field.
    if (sends) {
        const auto Got = Peer.Receive();
        QVERIFY(Got);
        QCOMPARE(Got->Data, QByteArray("hi\r\n"));
        QCOMPARE(Got->SourcePort, W->Endpoint().Port());
        QCOMPARE(AllText(W->Log()), QString("TO: 127.0.0.1:%1\nhi\n").arg(Peer.Port()));
        QCOMPARE(W->edtMessage->text(), QString());
    } else {
        QCOMPARE(AllText(W->Log()), QString());
        QCOMPARE(W->edtMessage->text(), QString("hi"));
        // Comes last, as it changes the fields and the log that were just compared.
        QVERIFY(NothingBeforeMarker(*W, Peer));
    }
}

void tst_UMain::emptyHostStillLogs()
{
    Window W = OpenWindow();
    QVERIFY(W);
    RawUdp Peer;
    W->edtHost->clear();
    W->edtPort->setText(QString::number(Peer.Port()));
    W->edtMessage->setText("to nowhere");
    W->edtMessage->setFocus();
    QTest::keyClick(W->edtMessage, Qt::Key_Return);
    // The header is written even though there is no host: nothing stands between "TO: " and the
    // colon.
    QCOMPARE(AllText(W->Log()), QString("TO: :%1\nto nowhere\n").arg(Peer.Port()));
    QCOMPARE(W->edtMessage->text(), QString());

    W->edtMessage->setFocus();
    QTest::keyClick(W->edtMessage, Qt::Key_Return);
    // The first Enter emptied the field, so the second logs an empty message, a header followed by
    // an empty line. The one arg() fills both places marked %1.
    QCOMPARE(AllText(W->Log()), QString("TO: :%1\nto nowhere\nTO: :%1\n\n").arg(Peer.Port()));
    QVERIFY(NothingBeforeMarker(*W, Peer));
}

void tst_UMain::upAndDownRecallSentMessages()
{
    Window W = OpenWindow();
    QVERIFY(W);
    RawUdp Peer;
    W->edtPort->setText(QString::number(Peer.Port()));
    W->edtMessage->setFocus();
    // "two" goes out twice in a row and is remembered once, which leaves one, two, three for the
    // steps below.
    for (const char *Message : {"one", "two", "two", "three"}) {
        W->edtMessage->setText(Message);
        QTest::keyClick(W->edtMessage, Qt::Key_Return);
    }
    // Newest first, the same message once where it was sent twice in a row; no further back
    // than the oldest, and Down past the newest gives the empty field back.
    const std::pair<Qt::Key, const char *> Steps[] = {{Qt::Key_Up, "three"}, {Qt::Key_Up, "two"}, {Qt::Key_Up, "one"},
        {Qt::Key_Up, "one"}, {Qt::Key_Down, "two"}, {Qt::Key_Down, "three"}, {Qt::Key_Down, ""}, {Qt::Key_Down, ""},
        {Qt::Key_Up, "three"}};
    for (const auto &[Key, Shown] : Steps) {
        QTest::keyClick(W->edtMessage, Key);
        QCOMPARE(W->edtMessage->text(), QString(Shown));
    }
    // A recalled message sent again is the newest, and the walk starts over.
    QTest::keyClick(W->edtMessage, Qt::Key_Up);
    // The steps ended on "three", so the Up above brought "two", and this sends it again.
    QTest::keyClick(W->edtMessage, Qt::Key_Return);
    QTest::keyClick(W->edtMessage, Qt::Key_Up);
    // The memory is now one, two, three, two. The first Up after the send gives the new "two", the
    // next one "three".
    QCOMPARE(W->edtMessage->text(), QString("two"));
    QTest::keyClick(W->edtMessage, Qt::Key_Up);
    QCOMPARE(W->edtMessage->text(), QString("three"));
}

void tst_UMain::messageCharsets_data()
{
    QTest::addColumn<QByteArray>("charset");
    QTest::addColumn<bool>("utf8");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("logged");
    // The literal is split before the e because a hex escape takes in as many hex digits as
    // follow: "\x9fe" would be read as one number.
    QTest::newRow("UTF-8 locale") << QByteArray("UTF-8") << false << "Grüße 中"
                                  << QByteArray("Gr\xc3\xbc\xc3\x9f"
                                                "e \xe4\xb8\xad")
                                  << "Grüße 中";
    QTest::newRow("UTF-8 locale, box set") << QByteArray("UTF-8") << true << "Grüße 中"
                                           << QByteArray("Gr\xc3\xbc\xc3\x9f"
                                                         "e \xe4\xb8\xad")
                                           << "Grüße 中";
    QTest::newRow("Latin-1") << QByteArray("ISO-8859-1") << false << "Grüße 中"
                             << QByteArray("Gr\xfc\xdf"
                                           "e ?")
                             << "Grüße ?";
    QTest::newRow("Latin-1, box set") << QByteArray("ISO-8859-1") << true << "Grüße 中"
                                      << QByteArray("Gr\xc3\xbc\xc3\x9f"
                                                    "e \xe4\xb8\xad")
                                      << "Grüße 中";
    // A character that Latin-1 lacks goes out as one question mark: two for the two Chinese
    // characters, one for the euro sign. The log shows the same marks, so it tells what was sent
    // and not what was typed.
    QTest::newRow("Latin-1 cannot hold") << QByteArray("ISO-8859-1") << false << "héllo 你好 €"
                                         << QByteArray("h\xe9llo ?? ?") << "héllo ?? ?";
    QTest::newRow("Latin-1 cannot hold, box set")
        << QByteArray("ISO-8859-1") << true << "héllo 你好 €"
        << QByteArray("h\xc3\xa9llo \xe4\xbd\xa0\xe5\xa5\xbd \xe2\x82\xac") << "héllo 你好 €";
    QTest::newRow("GB18030") << QByteArray("GB18030") << false << "中文" << QByteArray("\xd6\xd0\xce\xc4") << "中文";
    QTest::newRow("GB18030, box set") << QByteArray("GB18030") << true << "中文"
                                      << QByteArray("\xe4\xb8\xad\xe6\x96\x87") << "中文";
}

void tst_UMain::messageCharsets()
{
    QFETCH(QByteArray, charset);
    QFETCH(bool, utf8);
    QFETCH(QString, message);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, logged);

    Window W = OpenWindow(charset);
    QVERIFY(W);
    RawUdp Peer;
    W->edtPort->setText(QString::number(Peer.Port()));
    // With the box set, the message goes out as UTF-8 whatever the charset; the rows come in
    // pairs, box clear and box set, to compare the two.
    W->cbxUtf8->setChecked(utf8);
    W->edtMessage->setText(message);
    W->btnPondel->click();
    const auto Got = Peer.Receive();
    QVERIFY(Got);
    QCOMPARE(Got->Data, bytes + "\r\n");
    QCOMPARE(AllText(W->Log()), QString("TO: 127.0.0.1:%1\n%2\n").arg(Peer.Port()).arg(logged));
}

void tst_UMain::functionKeysFromAnyControl_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<Qt::Key>("key");
    // Six controls and three keys make 18 rows.
    for (const char *Name : {"edtHost", "edtPort", "Memo1", "btnPondel", "edtMessage", "cbxUtf8"})
        for (Qt::Key Key : {Qt::Key_F1, Qt::Key_F2, Qt::Key_F9})
            QTest::addRow("F%d in %s", Key - Qt::Key_F1 + 1, Name) << QString(Name) << Key;
}

void tst_UMain::functionKeysFromAnyControl()
{
    QFETCH(QString, control);
    QFETCH(Qt::Key, key);

    Window W = OpenWindow();
    QVERIFY(W);
    // Gives F9 something to clear, and lets the other keys show that they leave the log alone.
    W->Log().AddEntry("earlier");
    QWidget *Target = Control(*W, control);
    Target->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), Target);
    QTest::keyClick(Target, key);

    QCOMPARE(QApplication::focusWidget(), Target);
    const QString Port = QString::number(W->Endpoint().Port());
    if (key == Qt::Key_F1) QCOMPARE(W->edtMessage->text(), QString("<!>"));
    if (key == Qt::Key_F2) QCOMPARE(W->edtMessage->text(), "Port:" + Port);
    if (key == Qt::Key_F9) {
        QCOMPARE(AllText(W->Log()), QString());
        QCOMPARE(W->edtMessage->text(), QString("Hello,World!"));
    } else {
        QCOMPARE(AllText(W->Log()), QString("earlier\n"));
    }
    // The port field still holds the default, so a message sent by mistake would have arrived
    // here.
    QVERIFY(!Collector->Receive(50));
}

void tst_UMain::findKeysFromAnyControl()
{
    Window W = OpenWindow();
    QVERIFY(W);
    for (const char *Text : {"first mark", "between", "second mark"})
        W->Log().AddReceivedEntry("10.0.0.1", "4000", Text);
    TLogFind &Find = W->Memo1->Find();
    // From the message field: the field opens over the log, the window keeps its size and its
    // six controls where they were.
    const QSize Size = W->size();
    const QRect LogPlace = W->Memo1->geometry();
    W->edtMessage->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(W->edtMessage));
    QTest::keyClick(W->edtMessage, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(Find.IsOpen());
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(Find.FindBar()->Field()));
    // The bar's place is relative to the log, so it is moved by the log's corner before the two
    // are compared in the window's coordinates.
    QVERIFY(W->Memo1->geometry().contains(Find.FindBar()->geometry().translated(LogPlace.topLeft())));
    QCOMPARE(W->size(), Size);
    QCOMPARE(W->Memo1->geometry(), LogPlace);
    QTest::keyClicks(Find.FindBar()->Field(), "mark");
    QTRY_VERIFY(Find.FindBar()->Status().contains("of 2"));
    QCOMPARE(W->Memo1->Window().Selection().From.Line, 1);
    // Escape gives the focus back to the control from which Ctrl+F was pressed.
    QTest::keyClick(Find.FindBar()->Field(), Qt::Key_Escape);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(W->edtMessage));
    // F3 and Shift+F3 from any control repeat the search; the message keeps its text.
    QTest::keyClick(W->edtMessage, Qt::Key_F3);
    QTRY_COMPARE(W->Memo1->Window().Selection().From.Line, 5);
    QTest::keyClick(W->edtHost, Qt::Key_F3, Qt::ShiftModifier);
    QTRY_COMPARE(W->Memo1->Window().Selection().From.Line, 1);
    QCOMPARE(W->edtMessage->text(), QString("Hello,World!"));
    // Repeating the search works with the bar closed and does not open it again.
    QVERIFY(!Find.IsOpen());
}

void tst_UMain::logMenuByShiftF10ClearsTheLog()
{
    Window W = OpenWindow();
    QVERIFY(W);
    W->Log().AddReceivedEntry("10.0.0.1", "4000", "kept until cleared");
    W->Memo1->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(W->Memo1));
    QStringList Offered;
    // The key click that opens the menu does not return until the menu has closed. The timer is
    // set beforehand and fires while the menu is open, where it reads the items and makes the
    // choice.
    QTimer::singleShot(50, [&Offered] {
        auto *Menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        // Without a menu the list stays empty, and the check on it fails below.
        if (!Menu) return;
        for (const QAction *Item : Menu->actions())
            if (!Item->isSeparator()) Offered << Item->text() + u'\t' + Item->shortcut().toString();
        // E is the mnemonic in "Cl&ear Log"; choosing the item also closes the menu.
        QTest::keyClick(Menu, Qt::Key_E);
    });
    QTest::keyClick(W->Memo1, Qt::Key_F10, Qt::ShiftModifier);
    QVERIFY(Offered.contains("Cl&ear Log\tF9"));
    QCOMPARE(AllText(W->Log()), QString());
}

void tst_UMain::showTimesFromAnyControlAndTheMenu()
{
    Window W = OpenWindow();
    QVERIFY(W);
    QVERIFY(!W->Memo1->ShowsTimes());
    // Turned over along with each Ctrl+T. Six controls make six turns, so it is false again when
    // the loop ends.
    bool Shown = false;
    for (const char *Name : {"edtHost", "edtPort", "Memo1", "btnPondel", "edtMessage", "cbxUtf8"}) {
        QWidget *Target = Control(*W, Name);
        Target->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), Target);
        QTest::keyClick(Target, Qt::Key_T, Qt::ControlModifier);
        Shown = !Shown;
        // The control's name is printed on failure, since the loop has no data rows to tell which
        // one it was.
        QVERIFY2(W->Memo1->ShowsTimes() == Shown, Name);
    }
    // The menu's item says whether times are shown, and turns them off again.
    bool Checked = false;
    // The check mark is read before T is pressed, because that key changes it. With the times off
    // after six turns, the item has to be unchecked here and the times shown afterwards.
    QTimer::singleShot(50, [&Checked] {
        auto *Menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!Menu) return;
        for (const QAction *Item : Menu->actions())
            if (Item->text() == "Show &Times") Checked = Item->isChecked();
        QTest::keyClick(Menu, Qt::Key_T);
    });
    W->Memo1->setFocus();
    QTest::keyClick(W->Memo1, Qt::Key_F10, Qt::ShiftModifier);
    QVERIFY(!Checked == !Shown);
    QCOMPARE(W->Memo1->ShowsTimes(), !Shown);
}

void tst_UMain::answerThisSource()
{
    Window W = OpenWindow();
    QVERIFY(W);
    RawUdp First, Second;
    QVERIFY(First.SendTo(W->Endpoint().Port(), "question one"));
    QTRY_COMPARE(W->Log().Count(), 2);
    QVERIFY(Second.SendTo(W->Endpoint().Port(), "question two"));
    QTRY_COMPARE(W->Log().Count(), 4);
    W->Memo1->viewport()->repaint();
    // A double click on the first entry's header: the fields take its source, and Enter answers.
    const QRect Header = W->Memo1->CharacterRect(TLogPosition{0, 2});
    QVERIFY(!Header.isEmpty());
    QTest::mouseDClick(W->Memo1->viewport(), Qt::LeftButton, {}, Header.center());
    QCOMPARE(W->edtHost->text(), QString("127.0.0.1"));
    QCOMPARE(W->edtPort->text(), QString::number(First.Port()));
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(W->edtMessage));
    W->edtMessage->setText("answer");
    QTest::keyClick(W->edtMessage, Qt::Key_Return);
    // The answer reaches the socket from which the question came, so the fields hold the real
    // source and not just the right text.
    const auto Got = First.Receive();
    QVERIFY(Got);
    QCOMPARE(Got->Data, QByteArray("answer\r\n"));
    // From the menu, on the second entry's text line, where the caret is.
    W->Memo1->Window().PlaceCaret(TLogPosition{3, 1});
    // Set before Shift+F10, which returns when the menu has closed. W then picks the item that
    // answers the source of the entry at the caret, here Second.
    QTimer::singleShot(50, [] {
        if (QWidget *Menu = QApplication::activePopupWidget()) QTest::keyClick(Menu, Qt::Key_W);
    });
    W->Memo1->setFocus();
    QTest::keyClick(W->Memo1, Qt::Key_F10, Qt::ShiftModifier);
    QCOMPARE(W->edtPort->text(), QString::number(Second.Port()));
}

void tst_UMain::receivedDatagramLogLines_data()
{
    QTest::addColumn<QByteArray>("charset");
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QStringList>("lines");
    // %1 is the received entry.
    QTest::newRow("two lines") << QByteArray("UTF-8") << QByteArray("x\r\ny\r\n")
                               << QStringList{"%1", "x", "", "%1", "y", ""};
    QTest::newRow("no CR LF") << QByteArray("UTF-8") << QByteArray("plain") << QStringList{"%1", "plain"};
    // A lone LF does not break the line but shows as its symbol, U+240A, so text in a datagram
    // cannot pass for the header of another entry.
    QTest::newRow("forged entry shows as one line") << QByteArray("UTF-8") << QByteArray("hi\nFROM: 10.0.0.9:1\r\n")
                                                    << QStringList{"%1", "hi\u240AFROM: 10.0.0.9:1", ""};
    QTest::newRow("lone CR") << QByteArray("UTF-8") << QByteArray("a\rFROM: 10.0.0.9:1")
                             << QStringList{"%1", "a\u240DFROM: 10.0.0.9:1"};
    // FF cannot occur in UTF-8 and shows as the replacement character, while the bytes around it
    // are kept.
    QTest::newRow("invalid UTF-8") << QByteArray("UTF-8")
                                   << QByteArray("a\xff"
                                                 "b")
                                   << QStringList{"%1", "a\uFFFDb"};
    QTest::newRow("Latin-1 decoded") << QByteArray("ISO-8859-1") << QByteArray("caf\xe9") << QStringList{"%1", "café"};
    QTest::newRow("GB18030 decoded") << QByteArray("GB18030") << QByteArray("\xd6\xd0\r\n")
                                     << QStringList{"%1", "中", ""};
}

void tst_UMain::receivedDatagramLogLines()
{
    QFETCH(QByteArray, charset);
    QFETCH(QByteArray, datagram);
    QFETCH(QStringList, lines);

    Window W = OpenWindow(charset);
    QVERIFY(W);
    RawUdp Peer;
    QVERIFY(Peer.SendTo(W->Endpoint().Port(), datagram));
    const QString Received = QString("FROM: 127.0.0.1:%1").arg(Peer.Port());
    // The list is changed in place and then joined. For the row "plain" the result is the header
    // line, "plain" and a newline at the end.
    const QString Expected = lines.replaceInStrings("%1", Received).join('\n') + '\n';
    QTRY_COMPARE(AllText(W->Log()), Expected);
}

void tst_UMain::portTextForms_data()
{
    QTest::addColumn<QString>("portText");
    QTest::addColumn<bool>("toCollector");
    // The first three texts are not taken as a number, and the message goes to the default port.
    // The last two are read as Peer's port: P stands for it in decimal, H in hexadecimal.
    QTest::newRow("not a number") << "abc" << true;
    QTest::newRow("trailing blank") << "80 " << true;
    QTest::newRow("empty") << "" << true;
    QTest::newRow("leading blank") << " P" << false;
    QTest::newRow("hexadecimal") << "0xH" << false;
}

void tst_UMain::portTextForms()
{
    QFETCH(QString, portText);
    QFETCH(bool, toCollector);

    Window W = OpenWindow();
    QVERIFY(W);
    RawUdp Peer;
    // With Peer on port 40000 the row " P" types " 40000" and the row "0xH" types "0x9c40".
    const QString Typed
        = QString(portText).replace("P", QString::number(Peer.Port())).replace("H", QString::number(Peer.Port(), 16));
    W->edtPort->setText(Typed);
    W->edtMessage->setText("port test");
    W->btnPondel->click();
    // Waiting on the socket that should get the datagram is enough: sent elsewhere, it would not
    // come and the wait would end empty.
    const auto Got = (toCollector ? *Collector : Peer).Receive();
    QVERIFY(Got);
    QCOMPARE(Got->Data, QByteArray("port test\r\n"));
    QCOMPARE(AllText(W->Log()), QString("TO: 127.0.0.1:%1\nport test\n").arg(Typed));
    // The header keeps the text as typed; where the datagram went, when the text does not name
    // it, is drawn beside it.
    const TSendMark Mark = W->Log().SendMarkOf(W->Log().FirstLine());
    QCOMPARE(Mark.State, TSendState::Sent);
    // The note names the default port where the typed text does not give it, and is empty where
    // the text was read as a number.
    QCOMPARE(Mark.PortNote, toCollector ? QString("\u2192 %1").arg(TPondel::DefaultPort) : QString());
}

void tst_UMain::logScrollsWrapsAndFollows()
{
    Window W = OpenWindow();
    QVERIFY(W);
    TLogMemo *Log = W->Memo1;
    QCOMPARE(Log->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(Log->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    // 500 letters are far wider than the log. With nothing to scroll sideways, the line must have
    // been wrapped.
    W->Log().AddEntry(QString(500, 'w'));
    QCOMPARE(Log->horizontalScrollBar()->maximum(), 0);

    for (int I = 0; I < 200; ++I) W->Log().AddEntry(QString("entry %1").arg(I));
    // The top line moves away from 0 once the entries no longer fit, which shows that the view
    // follows the newest.
    QTRY_VERIFY(Log->TopPlace().Line > 0);
    QVERIFY(Log->Window().Following());

    const TLogPlace Bottom = Log->TopPlace();
    // An angle of 120 is one notch of a common mouse wheel, turned away from the user, so the view
    // moves up.
    QWheelEvent Wheel(QPointF(20, 20), Log->viewport()->mapToGlobal(QPointF(20, 20)), QPoint(), QPoint(0, 120),
        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(Log->viewport(), &Wheel);
    QVERIFY(Log->TopPlace() < Bottom);

    Log->setFocus();
    QTest::keyClick(Log, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(Log, Qt::Key_Home, Qt::ControlModifier);
    // A default TLogPlace is the very top of the log. Ctrl+End comes first, so that Ctrl+Home has
    // the whole way to go.
    QCOMPARE(Log->TopPlace(), TLogPlace{});

    // Scrolled up, a new entry leaves the view where it is and is counted below.
    W->Log().AddEntry("newest");
    QCOMPARE(Log->TopPlace(), TLogPlace{});
    QCOMPARE(Log->Window().Unseen(), 1);
    QTest::keyClick(Log, Qt::Key_End, Qt::ControlModifier);
    QVERIFY(Log->Window().Following());
}

void tst_UMain::logIsReadOnlyAndCopies()
{
    Window W = OpenWindow();
    QVERIFY(W);
    TLogMemo *Log = W->Memo1;
    W->Log().AddEntry("first line");
    W->Log().AddEntry("second\r\n");
    const QString Text("first line\nsecond\n\n");
    QCOMPARE(AllText(W->Log()), Text);

    Log->setFocus();
    // Typing, Backspace and paste are the usual ways to change a text field, and the log must come
    // through all three unchanged.
    QTest::keyClicks(Log, "typed");
    QTest::keyClick(Log, Qt::Key_Backspace);
    QTest::keyClick(Log, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(AllText(W->Log()), Text);

    // Emptied first, so the text found afterwards must come from this copy.
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(Log, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(Log, Qt::Key_C, Qt::ControlModifier);
    // The log has three lines here, the last one empty. A selection puts newlines between lines
    // and none after the last, so it is one newline shorter than the log's whole text.
    QCOMPARE(SelectedText(Log->Window()), QString("first line\nsecond\n"));
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("first line\nsecond\n"));

    // Dragging across the first line selects it.
    QWidget *View = Log->viewport();
    // Half a line's height plus a few pixels for the margin falls inside the first line.
    const int Y = QFontMetrics(Log->font()).height() / 2 + 4;
    // The whole log is still selected from Ctrl+A; this click goes elsewhere first, so that the
    // drag does not begin inside selected text.
    QTest::mouseClick(View, Qt::LeftButton, {}, QPoint(View->width() - 5, View->height() - 5));
    QTest::mousePress(View, Qt::LeftButton, {}, QPoint(1, Y));
    // Made by hand because a drag needs the left button among the buttons held down. A move has no
    // button of its own, hence NoButton before it.
    QMouseEvent Move(QEvent::MouseMove, QPointF(View->width() - 5, Y), View->mapToGlobal(QPointF(View->width() - 5, Y)),
        Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(View, &Move);
    QTest::mouseRelease(View, Qt::LeftButton, {}, QPoint(View->width() - 5, Y));
    QCOMPARE(SelectedText(Log->Window()), QString("first line"));

    // The context menu offers the same: Select All by its mnemonic, then Copy.
    QGuiApplication::clipboard()->clear();
    // The menu closes after a choice, so it is opened anew for each of the two keys.
    for (const Qt::Key Mnemonic : {Qt::Key_A, Qt::Key_C}) {
        QTimer::singleShot(50, [Mnemonic] {
            if (QWidget *Menu = QApplication::activePopupWidget()) QTest::keyClick(Menu, Mnemonic);
        });
        QContextMenuEvent Menu(QContextMenuEvent::Mouse, QPoint(5, 5), View->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(View, &Menu);
    }
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("first line\nsecond\n"));
}

void tst_UMain::closingSendsOneStopNotice()
{
    Window W = OpenWindow();
    QVERIFY(W);
    // Read now, because the window is gone by the time the notice is compared.
    const QString Port = QString::number(W->Endpoint().Port());
    W->close();
    // Closing and destroying are two ends of one window; between them they may send a single
    // notice.
    W.reset();
    const auto Stop = Collector->Receive();
    QVERIFY(Stop);
    // Expects the program's file name and the window's port in brackets, then STOP and the time to
    // the second. The file name is escaped, since a dot in it would otherwise match any character.
    const QRegularExpression Notice(
        QString("^\\[%1:%2\\] STOP @ \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$")
            .arg(QRegularExpression::escape(QCoreApplication::applicationFilePath().section('/', -1)), Port));
    QVERIFY2(Notice.match(QString::fromLocal8Bit(Stop->Data)).hasMatch(), Stop->Data.constData());
    QVERIFY(!Collector->Receive(100));
}

void tst_UMain::windowWithoutSocket()
{
    Window W;
    {
        // Lives just for this block: the window is built while no descriptor is to be had and so
        // gets no socket. Afterwards descriptors are needed again, for the window on screen and
        // for Peer.
        NoMoreDescriptors Exhausted;
        W = std::make_unique<TfmIndex>("UTF-8");
    }
    QCOMPARE(W->windowTitle(), QString("Kestrune [0]"));
    QVERIFY(!W->Endpoint().Active());
    W->show();
    QVERIFY(QTest::qWaitForWindowExposed(W.get()));

    RawUdp Peer;
    W->edtPort->setText(QString::number(Peer.Port()));
    W->edtMessage->setText("unsent");
    W->btnPondel->click();
    // The entry is written even though there is no socket to send with.
    QCOMPARE(AllText(W->Log()), QString("TO: 127.0.0.1:%1\nunsent\n").arg(Peer.Port()));
    QTest::keyClick(W->edtMessage, Qt::Key_F2);
    QCOMPARE(W->edtMessage->text(), QString("Port:0"));
    W->close();
    W.reset();
    QVERIFY(!Peer.Receive(100));
    // Without a socket there is neither a start nor a stop notice.
    QVERIFY(!Collector->Receive(100));
}

void tst_UMain::refusedSendsStillLog_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("length");
    QTest::newRow("empty host") << ""
                                << "19800" << 5;
    // The top-level name .invalid is reserved and does not resolve, on whatever network the tests
    // run.
    QTest::newRow("unresolvable name") << "no-such-host.invalid"
                                       << "19800" << 5;
    QTest::newRow("port 0") << "127.0.0.1"
                            << "0" << 5;
    // A UDP datagram over IPv4 carries at most 65507 bytes, so 70000 letters are refused by the
    // system.
    QTest::newRow("longer than a datagram") << "127.0.0.1"
                                            << "19800" << 70000;
}

void tst_UMain::refusedSendsStillLog()
{
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(int, length);
    Window W = OpenWindow();
    QVERIFY(W);
    const QString Message(length, 'm');
    W->edtHost->setText(host);
    W->edtPort->setText(port);
    W->edtMessage->setText(Message);
    W->edtMessage->setFocus();
    QTest::keyClick(W->edtMessage, Qt::Key_Return);
    // The three texts go in with one arg() call, so a percent sign in one of them would not be
    // taken for a place to fill. The refused message is logged whole, the long one too.
    QCOMPARE(AllText(W->Log()), QString("TO: %1:%2\n%3\n").arg(host, port, Message));
    QCOMPARE(W->edtMessage->text(), QString());
    QVERIFY(!Collector->Receive(100));
    RawUdp Peer;
    // A refused send must leave the socket usable: the marker has to get through, and as the first
    // datagram.
    QVERIFY(NothingBeforeMarker(*W, Peer));
}

void tst_UMain::everyReceivedByteIsLoggedOnce()
{
    // Latin-1 shows each byte as one character, so every byte's fate can be read off the log.
    Window W = OpenWindow("ISO-8859-1");
    QVERIFY(W);
    std::vector<std::unique_ptr<RawUdp>> Peers;
    // Sixteen senders take turns, so neighbouring entries have different headers, and one that is
    // lost, doubled or out of place shows in the comparison.
    for (int I = 0; I < 16; ++I) Peers.push_back(std::make_unique<RawUdp>());

    // Controls but TAB show as symbols: C0 as its picture, DEL as U+2421, NEL as the newline
    // symbol and the other C1 controls as U+2426.
    const auto Shown = [](int Byte) -> char16_t {
        if (Byte < 0x20 && Byte != '\t') return char16_t(0x2400 + Byte);
        if (Byte == 0x7F) return 0x2421;
        if (Byte == 0x85) return 0x2424;
        if (Byte >= 0x80 && Byte <= 0x9F) return 0x2426;
        return char16_t(Byte);
    };
    QStringList Expected;
    for (int Byte = 0; Byte < 256; ++Byte) {
        const RawUdp &Peer = *Peers[static_cast<std::size_t>(Byte % 16)];
        // The byte is added as a char and not as part of a literal, so the zero byte does not cut
        // the datagram short.
        QVERIFY(Peer.SendTo(W->Endpoint().Port(), QByteArray("v") + char(Byte) + "w\r\n"));
        // Eight empty datagrams go in between, at 0, 32 and so on up to 224. Nothing is added to
        // Expected for them, as they must leave no entry.
        if (Byte % 32 == 0) QVERIFY(Peer.SendTo(W->Endpoint().Port(), QByteArray()));
        Expected << QString("FROM: 127.0.0.1:%1").arg(Peer.Port());
        if (Byte == 0) {
            Expected << "v"; // the zero byte ends the text; its line's CR LF is never reached
            continue;
        }
        // Header, text and the empty line for the CR LF. A lone CR or LF in the middle follows the
        // same rule, since it does not end the entry.
        Expected << QString(u'v') + QChar(Shown(Byte)) + u'w' << "";
    }
    // 2048 bytes are the most that the log takes from one datagram. The one with 2049 is expected
    // to leave no entry at all, not a shortened one.
    QVERIFY(Peers[0]->SendTo(W->Endpoint().Port(), QByteArray(2048, 'F')));
    QVERIFY(Peers[1]->SendTo(W->Endpoint().Port(), QByteArray(2049, 'G')));
    QVERIFY(Peers[2]->SendTo(W->Endpoint().Port(), "last"));
    Expected << QString("FROM: 127.0.0.1:%1").arg(Peers[0]->Port()) << QString(2048, 'F');
    Expected << QString("FROM: 127.0.0.1:%1").arg(Peers[2]->Port()) << "last";

    // "last" was sent last, so once it is logged the others have been dealt with. On a timeout the
    // final 300 characters are printed, not the whole log.
    QTRY_VERIFY2(AllText(W->Log()).endsWith("last\n"), qPrintable(AllText(W->Log()).right(300)));
    // The text ends with a newline, so split() gives one more empty string at the end.
    QCOMPARE(AllText(W->Log()).split('\n'), Expected + QStringList{""});
}

void tst_UMain::screenReaderNames_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QAccessible::Role>("role");
    QTest::addColumn<QString>("name");
    QTest::newRow("host") << "edtHost" << QAccessible::EditableText << "Destination host";
    QTest::newRow("port") << "edtPort" << QAccessible::EditableText << "Destination port";
    QTest::newRow("log") << "Memo1" << QAccessible::EditableText << "Log of sent and received messages";
    // The button's own text is Chinese; a screen reader is given an English name in its place. The
    // check box is read by the text it shows.
    QTest::newRow("button") << "btnPondel" << QAccessible::Button << "Send";
    QTest::newRow("message") << "edtMessage" << QAccessible::EditableText << "Message";
    QTest::newRow("check box") << "cbxUtf8" << QAccessible::CheckBox << "Charset:UTF-8";
}

void tst_UMain::screenReaderNames()
{
    QFETCH(QString, control);
    QFETCH(QAccessible::Role, role);
    QFETCH(QString, name);
    Window W = OpenWindow();
    QVERIFY(W);
    // The local variable hides the function of the same name from its own declaration on, so the
    // class has to be named in the call.
    QAccessibleInterface *Control = QAccessible::queryAccessibleInterface(tst_UMain::Control(*W, control));
    QVERIFY(Control);
    QCOMPARE(Control->text(QAccessible::Name), name);
    QCOMPARE(Control->role(), role);
    QAccessibleInterface *Form = QAccessible::queryAccessibleInterface(W.get());
    QCOMPARE(Form->text(QAccessible::Description), QString("Send and receive short text messages over UDP"));
    // What AT-SPI reports as a frame: the application's top-level window.
    QCOMPARE(Form->role(), QAccessible::Window);
}

void tst_UMain::screenReaderReadsLog()
{
    Window W = OpenWindow();
    QVERIFY(W);
    W->Log().AddEntry("FROM: 10.0.0.5:5000");
    W->Log().AddEntry("x\r\n");
    QAccessibleInterface *Log = QAccessible::queryAccessibleInterface(W->Memo1);
    QVERIFY(Log);
    QVERIFY(Log->state().readOnly);
    QAccessibleTextInterface *Text = Log->textInterface();
    QVERIFY(Text);
    const QString Expected("FROM: 10.0.0.5:5000\nx\n\n");
    // The newlines count as characters: 19 for the header, 1 for "x" and 3 newlines make 23.
    QCOMPARE(Text->characterCount(), Expected.size());
    QCOMPARE(Text->text(0, Text->characterCount()), Expected);
    QCOMPARE(Log->text(QAccessible::Value), Expected);

    // Offsets count from the start of the log and the end is not included. "FROM: " takes 0 to 5,
    // so 6 to 19 is the address with its port.
    Text->setSelection(0, 6, 19);
    QCOMPARE(SelectedText(W->Memo1->Window()), QString("10.0.0.5:5000"));
    int Start = 0, End = 0;
    Text->selection(0, &Start, &End);
    QCOMPARE(QPair(Start, End), QPair(6, 19));
    QCOMPARE(Text->selectionCount(), 1);

    // An offset past the end stands for the end.
    Text->setSelection(0, 0, 10000);
    // The same text that Ctrl+A selects, without the newline after the last line.
    QCOMPARE(SelectedText(W->Memo1->Window()), QString("FROM: 10.0.0.5:5000\nx\n"));
}

QTEST_MAIN(tst_UMain)
#include "tst_UMain.moc"
