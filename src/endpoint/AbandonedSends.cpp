// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "AbandonedSends.h"

#include <cstdint>

namespace {

// Turns a list of given-up sends into warning lines. Reports are first grouped by host text and
// port and counted, then each group becomes one line, worded for one message or for several. The
// host is escaped only while its line is written, so grouping compares the raw bytes.
QByteArray Printable(const QByteArray &Host)
{
    QByteArray Result;
    for (const char Byte : Host) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass for a control
        // character below; as unsigned it is 195 and is kept.
        const auto Code = static_cast<unsigned char>(Byte);
        if (Code < 0x20 || Code == 0x7f)
            Result += "\\x" + QByteArray::number(Code, 16).rightJustified(2, '0');
        else
            Result += Byte;
    }
    return Result;
}

} // namespace

QByteArray AbandonedSendsText(const std::vector<TSendReport> &Abandoned)
{
    struct TDestination {
        QByteArray Host;
        std::uint16_t Port = 0;
        int Messages = 0;
    };
    std::vector<TDestination> Destinations;
    for (const TSendReport &Report : Abandoned) {
        TDestination *Found = nullptr;
        for (TDestination &Each : Destinations)
            if (Each.Host == Report.Host && Each.Port == Report.Port) Found = &Each;
        // Found is not kept past this report, so it does not matter that a later emplace_back may
        // move the elements.
        if (!Found) Found = &Destinations.emplace_back(TDestination{Report.Host, Report.Port, 0});
        ++Found->Messages;
    }
    QByteArray Text;
    for (const TDestination &Each : Destinations) {
        const QByteArray Where = Printable(Each.Host) + ':' + QByteArray::number(Each.Port);
        if (Each.Messages == 1)
            Text += "kestrune: a message to " + Where + " was not sent";
        else
            Text += "kestrune: " + QByteArray::number(Each.Messages) + " messages to " + Where + " were not sent";
        Text += ": its name was not found in time\n";
    }
    return Text;
}
