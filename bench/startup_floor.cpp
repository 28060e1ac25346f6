// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

// The floor for start-up: a minimal Qt Widgets program of our own with a window of the same
// size and six controls that sends one datagram to 127.0.0.1:19800 before it is shown.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    QApplication Application(argc, argv);
    QWidget Window;
    Window.setFixedSize(443, 233);
    (new QLineEdit("127.0.0.1", &Window))->setGeometry(8, 8, 121, 21);
    (new QLineEdit("19800", &Window))->setGeometry(135, 8, 62, 21);
    (new QPlainTextEdit(&Window))->setGeometry(8, 40, 425, 153);
    (new QPushButton(QString::fromUtf8("发  送"), &Window))->setGeometry(358, 202, 75, 25);
    (new QLineEdit("Hello,World!", &Window))->setGeometry(8, 204, 337, 21);
    (new QCheckBox("Charset:UTF-8", &Window))->setGeometry(212, 10, 97, 17);

    const int Socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in To{};
    To.sin_family = AF_INET;
    To.sin_port = htons(19800);
    To.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(Socket, "<!>\r\n", 5, 0, reinterpret_cast<sockaddr *>(&To), sizeof To);
    Window.show();
    const int Result = Application.exec();
    ::close(Socket);
    return Result;
}
