// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>

// A run of bytes to look for in a block's bytes end to end, exactly or with ASCII letters in
// either case: the search that lets a find skip decoding every line it passes.
class TLogByteNeedle {
public:
    TLogByteNeedle() = default;
    // Bytes must not be empty.
    TLogByteNeedle(QByteArray Bytes, bool AsciiCaseless);

    bool Empty() const { return FBytes.isEmpty(); }
    qsizetype Size() const { return FBytes.size(); }
    // The first place at or after At where the needle starts and ends before End; End if none.
    const char *Find(const char *At, const char *End) const;

private:
    bool EqualAt(const char *At) const;

    QByteArray FBytes; // folded to lower case when caseless
    bool FCaseless = false;
    // The first and last bytes, each with the bit that folds an ASCII letter's case, or 0.
    char FFirst = 0, FLast = 0, FFirstFold = 0, FLastFold = 0;
};

// The first byte at or after At that is not ASCII; End if none.
const char *FindNonAscii(const char *At, const char *End);
