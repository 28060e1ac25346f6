// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include "LogByteNeedle.h"
#include "LogLine.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QRegularExpression>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class TLogBlock;
class TNarrowText;

// What the user looks for in the log.
struct TLogFindPattern {
    QString Text;
    bool MatchCase = false;
    bool Regex = false;
};

// A match in one line, in columns of its shown text.
struct TLogMatch {
    qsizetype Column = 0;
    qsizetype Length = 0;
    friend bool operator==(const TLogMatch &, const TLogMatch &) = default;
};

// Finds a pattern in the log's lines as the log shows them (see LogText.h). MatchesIn defines
// what the matches are; the rest only finds them sooner: a plain text, or a regular
// expression's leading literal, is looked for in the stored bytes first, and only lines that
// hold it, or whose bytes could not show it as they are, are decoded. A matcher is used on one
// thread at a time (its decoder is not thread-safe); a copy is a matcher of its own for another.
class TLogMatcher {
public:
    // Block indexes [first, end) of lines to look at, in order.
    using TLineRuns = std::vector<std::pair<std::size_t, std::size_t>>;
    // Given a line of a block with a match and its matches; false stops the scan.
    using TLineMatches = std::function<bool(std::size_t Line, const std::vector<TLogMatch> &Matches)>;

    // NarrowCharset: the one in which Narrow lines are decoded.
    TLogMatcher(TLogFindPattern Pattern, const QByteArray &NarrowCharset);
    TLogMatcher(const TLogMatcher &Other);
    TLogMatcher &operator=(const TLogMatcher &) = delete;
    ~TLogMatcher();

    // False for a regular expression that does not compile; Error then says why and where.
    bool Valid() const { return FError.isEmpty(); }
    QString Error() const { return FError; }
    const TLogFindPattern &Pattern() const { return FPattern; }

    // Appends the non-overlapping matches in one shown line, left to right; a match of no
    // characters is never one.
    void MatchesIn(const QString &Shown, std::vector<TLogMatch> &Into) const;
    // A stored line as the log shows it.
    QString Shown(QByteArrayView Bytes, TLogEncoding How) const;
    void MatchesInLine(QByteArrayView Bytes, TLogEncoding How, std::vector<TLogMatch> &Into) const;
    bool LineMatches(QByteArrayView Bytes, TLogEncoding How, TLogKind Kind) const;
    // Calls Take for each line of Block within Runs that has a match, in order; false when Take
    // or Stop (read between lines) stopped it.
    bool MatchesInBlock(
        const TLogBlock &Block, const TLineRuns &Runs, const std::atomic<bool> &Stop, const TLineMatches &Take) const;

private:
    void Compile();
    // Whether the byte search alone can tell that this line has no match.
    bool ByteSearchDecides(QByteArrayView Bytes, TLogEncoding How) const;
    // Lines First to End - 1 of Block that need a look: those whose bytes hold the needle, and
    // those whose bytes the needle cannot be looked for in.
    void Candidates(const TLogBlock &Block, std::size_t First, std::size_t End, std::vector<std::size_t> &Into) const;

    TLogFindPattern FPattern;
    QByteArray FCharset;
    QString FError;
    QRegularExpression FRegex;
    // The text that every match starts with, as UTF-8 bytes; empty: every line is decoded.
    TLogByteNeedle FNeedle;
    bool FNarrowIsUtf8 = false;
    // ASCII bytes decode to themselves in the narrow set.
    bool FNarrowKeepsAscii = false;
    std::unique_ptr<TNarrowText> FNarrow;
};
