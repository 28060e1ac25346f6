// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "UMain.h"

#include "EmbeddedFont.h"
#include "LogFind.h"
#include "LogFindBar.h"
#include "LogMemo.h"
#include "LogSaveDialog.h"
#include "ProgramFileName.h"
#include "SaveBeforeClose.h"
#include "SendMarkText.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>

namespace {

// The layout is drawn for a font whose text is 13 pixels high; other heights scale it.
constexpr double DesignTextHeight = 13.0;
constexpr int ClientWidth = 443, ClientHeight = 233;

const QByteArray CRLF = QByteArrayLiteral("\r\n");

QFont WindowFont()
{
    // Where Tahoma is missing, the condensed DejaVu comes nearest to its widths, so the
    // captions fit the controls that the layout gives them.
    QFont Font;
    Font.setFamilies(
        QStringList{QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans")}
        + EmbeddedFontFamilies());
    Font.setPixelSize(11);
    Font.setStyleHint(QFont::SansSerif);
    return Font;
}

// Qt reports a plain QWidget window as a client area; screen readers look for a frame (the
// Window role) at the top of an application.
QAccessibleInterface *WindowAccessibleFactory(const QString &ClassName, QObject *Object)
{
    if (ClassName == QLatin1String("TfmIndex") && Object && Object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget *>(Object), QAccessible::Window);
    return nullptr;
}

} // namespace

TfmIndex::TfmIndex(const QByteArray &NarrowCharset, QWidget *Parent, int ReceiveQueueSize)
    : QWidget(Parent)
    , FReceiveQueueSize(ReceiveQueueSize)
    , FLog(std::make_unique<TLogModel>(NarrowCharset))
    , FSaveBeforeClose(new TSaveBeforeClose(this))
{
    CreateControls();
    FormCreate();
}

TfmIndex::~TfmIndex()
{
    hide();
    if (FEndpoint) FormDestroy();
    // The log's view goes before the model that it shows.
    delete Memo1;
    Memo1 = nullptr;
}

void TfmIndex::EndAtProcessExit()
{
    FSaveBeforeClose->AbandonAll();
    if (FEndpoint) FormDestroy();
}

void TfmIndex::closeEvent(QCloseEvent *Event)
{
    if (!FSaveBeforeClose->MayClose()) {
        Event->ignore();
        return;
    }
    QWidget::closeEvent(Event);
}

void TfmIndex::CreateControls()
{
    // Before anything that a screen reader hears of: the first event about the window makes
    // its accessible interface, which is kept, and it must be the frame's.
    static const bool FrameRole = (QAccessible::installFactory(WindowAccessibleFactory), true);
    Q_UNUSED(FrameRole);
    setWindowTitle(QStringLiteral("Kestrune"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
        | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFont(WindowFont());
    const double Scale = QFontMetrics(font()).height() / DesignTextHeight;
    auto Scaled = [Scale](int Pixels) { return qRound(Pixels * Scale); };
    auto Place = [&](QWidget *Control, int Left, int Top, int Width, int Height) {
        Control->setGeometry(Scaled(Left), Scaled(Top), Scaled(Width), Scaled(Height));
        Control->installEventFilter(this);
    };

    edtHost = new QLineEdit(QStringLiteral("127.0.0.1"), this);
    edtPort = new QLineEdit(QStringLiteral("19800"), this);
    Memo1 = new TLogMemo(this);
    Memo1->SetWindow(FLog->CreateWindow());
    btnPondel = new QPushButton(QStringLiteral("发  送"), this);
    edtMessage = new QLineEdit(QStringLiteral("Hello,World!"), this);
    cbxUtf8 = new QCheckBox(QStringLiteral("Charset:UTF-8"), this);

    Place(edtHost, 8, 8, 121, 21);
    Place(edtPort, 135, 8, 62, 21);
    Place(Memo1, 8, 40, 425, 153);
    Place(btnPondel, 358, 202, 75, 25);
    Place(edtMessage, 8, 204, 337, 21);
    Place(cbxUtf8, 212, 10, 97, 17);

    // What a screen reader calls each control and the window; the check box goes by the
    // caption that a sighted user reads.
    setAccessibleDescription(QStringLiteral("Send and receive short text messages over UDP"));
    edtHost->setAccessibleName(QStringLiteral("Destination host"));
    edtPort->setAccessibleName(QStringLiteral("Destination port"));
    Memo1->setAccessibleName(QStringLiteral("Log of sent and received messages"));
    btnPondel->setAccessibleName(QStringLiteral("Send"));
    edtMessage->setAccessibleName(QStringLiteral("Message"));

    for (QLineEdit *Edit : {edtHost, edtPort, edtMessage}) Edit->setMaxLength(INT_MAX);
    btnPondel->setAutoDefault(true);
    setTabOrder(edtHost, edtPort);
    setTabOrder(edtPort, Memo1);
    setTabOrder(Memo1, btnPondel);
    setTabOrder(btnPondel, edtMessage);
    setTabOrder(edtMessage, cbxUtf8);
    edtHost->setFocus(Qt::OtherFocusReason);

    connect(btnPondel, &QPushButton::clicked, this, &TfmIndex::btnPondelClick);
    connect(Memo1, &TLogMemo::SaveRequested, this, &TfmIndex::SaveLog);
    connect(Memo1, &TLogMemo::ClearRequested, this, [this] { FLog->Clear(); });
    connect(Memo1, &TLogMemo::AnswerRequested, this, [this](const QString &Address, const QString &Port) {
        // A reply goes where the line came from.
        edtHost->setText(Address);
        edtPort->setText(Port);
        edtMessage->setFocus(Qt::OtherFocusReason);
    });
    auto *SaveKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), this);
    SaveKey->setContext(Qt::WindowShortcut);
    connect(SaveKey, &QShortcut::activated, this, [this] { SaveLog(false); });
    const std::pair<QKeySequence, std::function<void()>> FindKeys[] = {
        {QKeySequence(Qt::CTRL | Qt::Key_F), [this] { Memo1->Find().Open(); }},
        {QKeySequence(Qt::Key_F3), [this] { Memo1->Find().FindNext(false); }},
        {QKeySequence(Qt::SHIFT | Qt::Key_F3), [this] { Memo1->Find().FindNext(true); }},
        {QKeySequence(Qt::CTRL | Qt::Key_T), [this] { Memo1->SetShowTimes(!Memo1->ShowsTimes()); }},
    };
    for (const auto &[Keys, Act] : FindKeys) {
        auto *Key = new QShortcut(Keys, this);
        Key->setContext(Qt::WindowShortcut);
        connect(Key, &QShortcut::activated, this, Act);
    }
    // The window's keys reach the find field as they reach the six controls.
    Memo1->Find().FindBar()->Field()->installEventFilter(this);

    setFixedSize(Scaled(ClientWidth), Scaled(ClientHeight));
    if (const QScreen *Screen = QGuiApplication::primaryScreen()) {
        QRect Frame(QPoint(), size());
        Frame.moveCenter(Screen->availableGeometry().center());
        move(Frame.topLeft());
    }
}

void TfmIndex::FormCreate()
{
    FEndpoint = std::make_unique<TPondel>(0);
    FEndpoint->SetOnData([this](TPondel &Source, const TPondelItem &Item) { DataReceived(Source, Item); });
    FEndpoint->SetOnDropped([this](TPondel &Source, std::uint32_t Count) { DatagramsDropped(Source, Count); });
    if (FReceiveQueueSize > 0) FEndpoint->SetReceiveQueueSize(FReceiveQueueSize);
    FEndpoint->SetOnSent([this](TPondel &Source, const TSendReport &Report) { MessageSent(Source, Report); });
    FEndpoint->Listen(0);
    setWindowTitle(QStringLiteral("Kestrune [%1]").arg(QString::fromLatin1(FEndpoint->LocalPortText())));
    FEndpoint->SendTo(CollectorHost, TPondel::DefaultPort, "<!>" + CRLF);
}

void TfmIndex::FormDestroy()
{
    // The window is going: no mark is drawn any more. Sends still waiting for a name get a moment
    // to leave, before the stop notice, whose time is when it leaves.
    FEndpoint->SetOnSent(nullptr);
    FEndpoint->FinishSends();
    const QByteArray ProgramName = ProgramFileName();
    const QByteArray StopNotice = "[" + ProgramName + ":" + FEndpoint->LocalPortText() + "] STOP @ "
        + FEndpoint->TimeText();
    FEndpoint->SendTo(CollectorHost, TPondel::DefaultPort, StopNotice);
    FEndpoint->Close();
    FEndpoint.reset();
}

bool TfmIndex::eventFilter(QObject *Watched, QEvent *Event)
{
    if (Event->type() != QEvent::KeyPress) return QWidget::eventFilter(Watched, Event);
    auto *Key = static_cast<QKeyEvent *>(Event);
    bool Handled = false;
    FormShortCut(*Key, Handled);
    if (Handled) return true;
    if (Watched != edtMessage) return false;

    int Code = Key->key();
    edtMessageKeyDown(Code, Key->modifiers());
    QChar Character = Key->text().isEmpty() ? QChar() : Key->text().front();
    if (!Character.isNull()) edtMessageKeyPress(Character);
    return Code == 0 || (Character.isNull() && !Key->text().isEmpty());
}

void TfmIndex::FormShortCut(const QKeyEvent &Key, bool &Handled)
{
    Q_UNUSED(Handled);
    switch (Key.key()) {
    case Qt::Key_F1: edtMessage->setText(QStringLiteral("<!>")); break;
    case Qt::Key_F2:
        edtMessage->setText(QStringLiteral("Port:") + QString::fromLatin1(FEndpoint->LocalPortText()));
        break;
    case Qt::Key_F9: FLog->Clear(); break;
    default: break;
    }
}

void TfmIndex::btnPondelClick()
{
    SendCurrentMessage();
}

void TfmIndex::edtMessageKeyDown(int &Key, Qt::KeyboardModifiers Shift)
{
    if (Key == Qt::Key_Return || Key == Qt::Key_Enter) {
        SendCurrentMessage();
        Key = 0;
    }
    // As in a shell: Up goes back through this session's messages, Down forward, and past the
    // newest to an empty field.
    const bool Plain = !(Shift & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier));
    if (Plain && Key == Qt::Key_Up && FRecalled + 1 < static_cast<qsizetype>(FSentMessages.size())) {
        ++FRecalled;
        edtMessage->setText(FSentMessages[FSentMessages.size() - 1 - static_cast<std::size_t>(FRecalled)]);
        Key = 0;
    } else if (Plain && Key == Qt::Key_Down && FRecalled >= 0) {
        --FRecalled;
        edtMessage->setText(
            FRecalled < 0 ? QString() : FSentMessages[FSentMessages.size() - 1 - static_cast<std::size_t>(FRecalled)]);
        Key = 0;
    }
}

void TfmIndex::edtMessageKeyPress(QChar &Key)
{
    if (Key == u'\r') Key = QChar();
}

void TfmIndex::SendCurrentMessage()
{
    const TNarrowText &Narrow = FLog->Narrow();
    FEndpoint->SetHostText(Narrow.Encode(edtHost->text()));
    FEndpoint->SetPortText(Narrow.Encode(edtPort->text()));
    // The field holds Unicode, so UTF-8 is taken from it directly: no character is lost to a
    // narrow character set that cannot hold it.
    const QByteArray Message = cbxUtf8->isChecked() ? edtMessage->text().toUtf8() : Narrow.Encode(edtMessage->text());
    // The entry comes first so that the send's outcome, reported at once or after a look-up,
    // finds the line that it marks; its header's ticket, never given to another line, names
    // the send. The log keeps the bytes that leave, so without the box it shows only the
    // characters that the narrow set holds.
    const qint64 Ticket = FLog->AddSentEntry(
        edtHost->text(), edtPort->text(), Message, cbxUtf8->isChecked() ? TLogEncoding::Utf8 : TLogEncoding::Narrow);
    // Kept for Up and Down in the field, for this session only.
    if (!edtMessage->text().isEmpty() && (FSentMessages.empty() || FSentMessages.back() != edtMessage->text()))
        FSentMessages.push_back(edtMessage->text());
    FRecalled = -1;
    edtMessage->clear();
    FEndpoint->SendLine(Message, CRLF, static_cast<TSendTicket>(Ticket));
}

void TfmIndex::MessageSent(TPondel &Source, const TSendReport &Report)
{
    Q_UNUSED(Source);
    if (Report.Ticket == NoSendTicket) return;
    TSendMark Mark = SendMarkOf(Report, FLog->Narrow().Decode(Report.Host));
    // Where the datagram went, or goes: the header shows it when its port text says otherwise.
    const bool Leaves = Report.Outcome == TSendOutcome::Sent || Report.Outcome == TSendOutcome::Pending;
    if (Leaves && !Report.PortAsTyped) Mark.PortNote = QStringLiteral("\u2192 %1").arg(Report.Port);
    if (Leaves && !Report.Address.isEmpty())
        Mark.SentTo = QStringLiteral("%1:%2").arg(QString::fromLatin1(Report.Address)).arg(Report.Port);
    // A late outcome of a send whose line was cleared or dropped finds no line, and marks nothing.
    FLog->SetSendMark(static_cast<qint64>(Report.Ticket), Mark);
}

void TfmIndex::SaveLog(bool SelectionOnly)
{
    const TLogWindow &Window = Memo1->Window();
    // The lines are taken now, as the log shows them when the user asked.
    const auto Take = [this](const TLogRange &Range) {
        TLogExtract Taken = FLog->Extract(Range);
        Taken.Times = Memo1->ShowsTimes();
        return Taken;
    };
    if (!Window.Filtered()) {
        OpenSave(Take(SelectionOnly ? Window.Selection() : FLog->Everything()));
        return;
    }
    // A selection holds only shown lines; for the log, the user says which.
    TLogExtract Shown = Take(SelectionOnly ? Window.Selection() : FLog->Everything());
    Shown.Shown = *Window.Shown();
    if (SelectionOnly) {
        OpenSave(std::move(Shown));
        return;
    }
    auto *Ask = new QMessageBox(QMessageBox::Question, QStringLiteral("Kestrune"),
        tr("The log shows %1 of its %2 entries. Save only those, or the whole log?")
            .arg(Memo1->Find().ShownEntries())
            .arg(Memo1->Find().Entries()),
        QMessageBox::Cancel, this);
    Ask->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *SaveShown = Ask->addButton(tr("Save &Shown Entries"), QMessageBox::AcceptRole);
    QPushButton *SaveWhole = Ask->addButton(tr("Save the &Whole Log"), QMessageBox::AcceptRole);
    Ask->setDefaultButton(SaveShown);
    auto Taken = std::make_shared<TLogExtract>(std::move(Shown));
    auto Whole = std::make_shared<TLogExtract>(Take(FLog->Everything()));
    connect(
        Ask, &QMessageBox::buttonClicked, this, [this, SaveShown, SaveWhole, Taken, Whole](QAbstractButton *Button) {
            if (Button == SaveShown) OpenSave(std::move(*Taken));
            if (Button == SaveWhole) OpenSave(std::move(*Whole));
        });
    Ask->open();
}

void TfmIndex::OpenSave(TLogExtract Lines)
{
    auto *Save = new TLogSaveDialog(this, std::move(Lines));
    FSaveBeforeClose->Watch(Save);
    Save->Open();
}

void TfmIndex::DataReceived(TPondel &Source, const TPondelItem &Item)
{
    Q_UNUSED(Source);
    // Kept as received: the log decodes only the lines that it draws.
    FLog->AddReceivedEntry(
        Item.IP, Item.Port, Item.Text, TLogFacts{Item.Time, Item.DatagramSize, Item.Part, Item.Parts});
}

void TfmIndex::DatagramsDropped(TPondel &Source, std::uint32_t Count)
{
    Q_UNUSED(Source);
    // The log has a hole here: whoever watches the stream must be told.
    FLog->AddNotice(Count == 1
            ? QStringLiteral("The system dropped 1 datagram: the receive queue was full.")
            : QStringLiteral("The system dropped %1 datagrams: the receive queue was full.").arg(Count));
}
