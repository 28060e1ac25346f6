// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "SendMarkText.h"

// Turns the report of one send into the state and sentence that the log shows beside the entry.
// Outcomes of a name look-up quote Host, while a sent or refused message quotes the report's own
// address and port.
TSendMark SendMarkOf(const TSendReport &Report, const QString &Host)
{
    const QString Port = QString::number(Report.Port);
    const QString Address = QString::fromLatin1(Report.Address);
    // The log shows the port text as typed; when it was no number, say where the message went.
    const QString NotANumber = Report.PortIsNumber ? QString() : QStringLiteral(" (the port text is not a number)");
    switch (Report.Outcome) {
    case TSendOutcome::Sent:
        return {TSendState::Sent, QStringLiteral("Sent to %1 port %2%3").arg(Address, Port, NotANumber)};
    case TSendOutcome::Pending:
        // All the values go in with one arg call, which fills the places in a single pass: a host
        // typed as "a%2" stays as it is, where chained calls would put the port into it.
        return {TSendState::Pending,
            QStringLiteral("Looking up the name %1; the message goes to port %2%3").arg(Host, Port, NotANumber)};
    case TSendOutcome::NameNotFound:
        return {TSendState::Failed, QStringLiteral("Not sent: the name %1 was not found").arg(Host)};
    case TSendOutcome::NoNameServerAnswer:
        return {TSendState::Failed, QStringLiteral("Not sent: no answer from the name server for %1").arg(Host)};
    case TSendOutcome::NameLookupFailed:
        return {TSendState::Failed, QStringLiteral("Not sent: looking up the name %1 failed").arg(Host)};
    case TSendOutcome::Inactive:
        return {TSendState::Failed, QStringLiteral("Not sent: the program has no open socket")};
    case TSendOutcome::EmptyHost: return {TSendState::Failed, QStringLiteral("Not sent: no host given")};
    case TSendOutcome::AnyAddress:
        return {TSendState::Failed, QStringLiteral("Not sent: 0.0.0.0 is not a destination")};
    case TSendOutcome::PortZero: return {TSendState::Failed, QStringLiteral("Not sent: port 0 is not a destination")};
    case TSendOutcome::TooLong:
        return {TSendState::Failed, QStringLiteral("Not sent: the message is too long for one datagram")};
    // Leaves the switch for the return below, which also serves a value that no case lists.
    // Without a default label, compilers can warn when a new outcome has no case here.
    case TSendOutcome::SendFailed: break;
    }
    return {
        TSendState::Failed, QStringLiteral("Not sent: the system refused to send to %1 port %2").arg(Address, Port)};
}
