#pragma once

#include <QString>
#include <QStringList>

// The lines that one log entry shows. The entry ends a line, and so does each CR LF in it;
// every other character that a text view would break a line at is shown as a visible symbol,
// so that received text can never draw a line of its own (such as a forged "FROM:" entry).
QStringList LogLinesOf(const QString &Entry);
