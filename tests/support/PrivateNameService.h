// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>
#include <QString>

// Moves the process into network and user namespaces of its own, with its loopback up
// (EnterOwnNetwork), then into mount and host-name ones, and makes the system's resolver ask
// NameServerAddress (port 53) and nothing else: a resolv.conf and an nsswitch.conf (hosts from
// files, then DNS) are bind-mounted over the machine's. Must run before any thread starts; children inherit all of it. Returns false, with
// the reason in Why, where the system allows no such namespaces.
bool EnterPrivateNameService(const QByteArray &ResolverOptions, QString &Why);

// Inside it: rewrites the resolv.conf in place, so that look-ups from now on use Options.
bool SetResolverOptions(const QByteArray &ResolverOptions);

inline constexpr const char *NameServerAddress = "127.0.0.53";
