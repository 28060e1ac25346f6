#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class QBuffer;
class QIODevice;
class QSocketNotifier;
struct sockaddr_in;

// One received line with the source of its datagram.
struct TPondelItem {
    QByteArray IP;   // source address, dotted decimal
    QByteArray Port; // source port, decimal
    QByteArray Text; // the line as received, CR LF kept, cut at a zero byte
};

class TPondel;
using TPondelDataEvent = std::function<void(TPondel &Source, const TPondelItem &Item)>;
using TPondelStatusEvent = std::function<void(TPondel &Source, const QString &Text)>;

// One IPv4 UDP socket: sends byte strings as single datagrams and delivers every
// received datagram as CR LF-delimited lines. Failures are recorded, never thrown.
class TPondel {
public:
    // Kept for its name: on Linux the read notifier stands in for this message.
    static constexpr int WM_SOCKET_NOTIFY = 40278;
    static constexpr std::uint16_t DefaultPort = 19800;
    static constexpr int ReceiveBufferSize = 2048;
    static constexpr int ReadChunkSize = 2048;

    explicit TPondel(std::uint16_t APort);
    ~TPondel();
    TPondel(const TPondel &) = delete;
    TPondel &operator=(const TPondel &) = delete;

    std::uint16_t Port() const { return FPort; }
    bool Active() const { return FActive; }
    std::int32_t ErrorCode() const { return FErrorCode; }
    const QByteArray &ErrorText() const { return FErrorText; }

    const QByteArray &HostText() const { return FHostText; }
    void SetHostText(const QByteArray &Value) { FHostText = Value; }
    const QByteArray &PortText() const { return FPortText; }
    void SetPortText(const QByteArray &Value) { FPortText = Value; }
    const TPondelDataEvent &OnData() const { return FOnData; }
    void SetOnData(TPondelDataEvent Value) { FOnData = std::move(Value); }
    const TPondelStatusEvent &OnStatus() const { return FOnStatus; }
    void SetOnStatus(TPondelStatusEvent Value) { FOnStatus = std::move(Value); }

    // Opens the socket on 0.0.0.0; port 0 means the one in Port(). See Active(), ErrorCode().
    void Listen(std::uint16_t APort = 0);
    // Harmless at any time and when repeated.
    void Close();

    void SendTo(const QByteArray &Host, std::uint16_t APort, const QByteArray &Data);
    void SendText(const QByteArray &Data);
    void SendLine(const QByteArray &Data, const QByteArray &Terminator);

    // The dotted address that a send to Host uses; empty when the name does not resolve.
    static QByteArray ResolveAddress(const QByteArray &Host);
    QByteArray LocalPortText() const;
    static QByteArray TimeText();

    // Cuts the next Delimiter-terminated piece off Stream (see the line reader's rules:
    // chunks of ReadChunkSize, a zero byte ends a chunk's text).
    static QByteArray ReadLine(QIODevice &Stream, const QByteArray &Delimiter);

private:
    void DoStatus(const QString &Text);
    void DoData(const TPondelItem &Item);
    void WndProc(int Message);
    void Drain();
    void DispatchDatagram(QBuffer &Stream, const sockaddr_in &From);

    int FSocket = -1;
    std::uint16_t FPort = 0;
    std::int32_t FErrorCode = 0;
    QByteArray FErrorText;
    bool FActive = false;
    std::unique_ptr<QSocketNotifier> FNotifier;
    TPondelDataEvent FOnData;
    QByteArray FPortText;
    QByteArray FHostText;
    TPondelStatusEvent FOnStatus;

    struct SourceText {
        bool Known = false;
        std::uint32_t Address = 0;
        std::uint16_t Port = 0;
        QByteArray IP, PortText;
    };
    SourceText FLastSource;

    // A Close from inside a data handler must not free the notifier that is running the drain.
    bool FDraining = false;
    std::unique_ptr<QSocketNotifier> FRetiredNotifier;
};
