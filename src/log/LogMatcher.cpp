// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogMatcher.h"

#include "LogBlock.h"
#include "LogText.h"
#include "NarrowText.h"

#include <algorithm>
#include <set>

namespace {

// The symbols that the log shows in place of characters it cannot show as they are.
const std::set<char16_t> &ShownSymbols()
{
    static const std::set<char16_t> Symbols = [] {
        std::set<char16_t> All;
        for (char32_t C = 0; C <= 0xFFFF; ++C)
            if (IsShownAsSymbol(QChar(char16_t(C))))
                All.insert(VisibleLineText(QString(QChar(char16_t(C))))[0].unicode());
        return All;
    }();
    return Symbols;
}

// Whether Text, as UTF-8 bytes, is in a line's bytes exactly where it is in that line's shown
// text: none of its characters is shown as a symbol or is one, nor stands for a byte that does
// not decode; no surrogates (a lone one has no UTF-8 form).
bool SameInBytesAsShown(QStringView Text)
{
    const std::set<char16_t> &Symbols = ShownSymbols();
    return std::none_of(Text.begin(), Text.end(), [&Symbols](QChar C) {
        return IsShownAsSymbol(C) || Symbols.count(C.unicode()) || C.isSurrogate() || C == QChar::ReplacementCharacter;
    });
}

bool IsAscii(QStringView Text)
{
    return std::all_of(Text.begin(), Text.end(), [](QChar C) { return C.unicode() < 0x80; });
}

// The literal characters that every match of Pattern starts with: those before its first
// character of regular expression syntax, less one that a quantifier follows. None where an
// alternative may start otherwise.
QString LeadingLiteral(const QString &Pattern)
{
    if (Pattern.contains(u'|')) return {};
    const QStringView Syntax = u"\\^$.|?*+()[]{}";
    qsizetype End = Pattern.startsWith(u'^') ? 1 : 0;
    const qsizetype Start = End;
    while (End < Pattern.size() && !Syntax.contains(Pattern[End])) ++End;
    QString Literal = Pattern.mid(Start, End - Start);
    if (End < Pattern.size() && QStringView(u"?*+{").contains(Pattern[End])) Literal.chop(1);
    return Literal;
}

bool NamesUtf8(const QByteArray &Charset)
{
    QByteArray Name = Charset.toLower();
    Name.replace('-', "").replace('_', "");
    return Name == "utf8";
}

bool KeepsAscii(const TNarrowText &Narrow)
{
    for (int Code = 0; Code < 0x80; ++Code) {
        const char Byte = static_cast<char>(Code);
        if (Narrow.Decode(QByteArrayView(&Byte, 1)) != QString(QChar(char16_t(Code)))) return false;
    }
    return true;
}

} // namespace

TLogMatcher::TLogMatcher(TLogFindPattern Pattern, const QByteArray &NarrowCharset)
    : FPattern(std::move(Pattern))
    , FCharset(NarrowCharset)
{
    Compile();
}

TLogMatcher::TLogMatcher(const TLogMatcher &Other)
    : FPattern(Other.FPattern)
    , FCharset(Other.FCharset)
{
    Compile();
}

TLogMatcher::~TLogMatcher() = default;

void TLogMatcher::Compile()
{
    FNarrow = std::make_unique<TNarrowText>(FCharset);
    FNarrowIsUtf8 = NamesUtf8(FCharset);
    FNarrowKeepsAscii = FNarrowIsUtf8 || KeepsAscii(*FNarrow);
    QString Literal = FPattern.Text;
    if (FPattern.Regex) {
        // A regular expression of its own: the compiled form is not shared with another thread.
        FRegex = QRegularExpression(FPattern.Text,
            QRegularExpression::UseUnicodePropertiesOption
                | (FPattern.MatchCase ? QRegularExpression::NoPatternOption
                                      : QRegularExpression::CaseInsensitiveOption));
        if (!FRegex.isValid()) {
            FError = QStringLiteral("%1 at %2").arg(FRegex.errorString()).arg(FRegex.patternErrorOffset());
            return;
        }
        Literal = LeadingLiteral(FPattern.Text);
    }
    // Without case, only ASCII folds the same in bytes as in text (and only in ASCII lines).
    if (!Literal.isEmpty() && SameInBytesAsShown(Literal) && (FPattern.MatchCase || IsAscii(Literal)))
        FNeedle = TLogByteNeedle(Literal.toUtf8(), !FPattern.MatchCase);
}

void TLogMatcher::MatchesIn(const QString &Shown, std::vector<TLogMatch> &Into) const
{
    if (FPattern.Text.isEmpty() || !Valid()) return;
    if (!FPattern.Regex) {
        const Qt::CaseSensitivity Case = FPattern.MatchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
        for (qsizetype At = Shown.indexOf(FPattern.Text, 0, Case); At >= 0;) {
            // Folding keeps lengths: one UTF-16 unit, or a pair, for one.
            Into.push_back({At, FPattern.Text.size()});
            At = Shown.indexOf(FPattern.Text, At + FPattern.Text.size(), Case);
        }
        return;
    }
    for (qsizetype At = 0; At <= Shown.size();) {
        const QRegularExpressionMatch Match = FRegex.match(Shown, At);
        if (!Match.hasMatch()) return;
        if (Match.capturedLength() > 0) {
            Into.push_back({Match.capturedStart(), Match.capturedLength()});
            At = Match.capturedEnd();
            continue;
        }
        // Past an empty match by one character, never into the middle of a pair.
        At = Match.capturedStart() + 1;
        if (At < Shown.size() && Shown[At - 1].isHighSurrogate() && Shown[At].isLowSurrogate()) ++At;
    }
}

QString TLogMatcher::Shown(QByteArrayView Bytes, TLogEncoding How) const
{
    return VisibleLineText(How == TLogEncoding::Utf8 ? QString::fromUtf8(Bytes) : FNarrow->Decode(Bytes));
}

void TLogMatcher::MatchesInLine(QByteArrayView Bytes, TLogEncoding How, std::vector<TLogMatch> &Into) const
{
    if (ByteSearchDecides(Bytes, How) && FNeedle.Find(Bytes.begin(), Bytes.end()) == Bytes.end()) return;
    MatchesIn(Shown(Bytes, How), Into);
}

bool TLogMatcher::LineMatches(QByteArrayView Bytes, TLogEncoding How, TLogKind) const
{
    std::vector<TLogMatch> Matches;
    MatchesInLine(Bytes, How, Matches);
    return !Matches.empty();
}

bool TLogMatcher::ByteSearchDecides(QByteArrayView Bytes, TLogEncoding How) const
{
    if (FNeedle.Empty()) return false;
    const bool OtherNarrow = How == TLogEncoding::Narrow && !FNarrowIsUtf8;
    if (OtherNarrow && !FNarrowKeepsAscii) return false;
    return !(OtherNarrow || !FPattern.MatchCase) || FindNonAscii(Bytes.begin(), Bytes.end()) == Bytes.end();
}

void TLogMatcher::Candidates(
    const TLogBlock &Block, std::size_t First, std::size_t End, std::vector<std::size_t> &Into) const
{
    const char *const Begin = Block.Bytes(First).data();
    const char *const Finish = Block.Bytes(End - 1).end();
    auto LineEnd = [&Block](std::size_t Line) { return Block.Bytes(Line).end(); };
    // The line that the byte at At is in: the first whose end is past it.
    auto LineAt = [&](const char *At) {
        std::size_t Low = First, High = End;
        while (Low < High) {
            const std::size_t Middle = Low + (High - Low) / 2;
            if (LineEnd(Middle) <= At)
                Low = Middle + 1;
            else
                High = Middle;
        }
        return Low;
    };
    const std::size_t Start = Into.size();
    // A find that runs from one line into the next is none; the next look starts after the line.
    for (const char *At = FNeedle.Find(Begin, Finish); At != Finish;) {
        const std::size_t Line = LineAt(At);
        if (At + FNeedle.Size() <= LineEnd(Line)) Into.push_back(Line);
        At = FNeedle.Find(LineEnd(Line), Finish);
    }
    const std::size_t Found = Into.size();
    // Lines whose bytes are not the shown text as they stand, decoded whether or not they hold it.
    const bool AllNeedAscii = !FPattern.MatchCase;
    if (!FNarrowIsUtf8 && !FNarrowKeepsAscii) {
        for (std::size_t Line = First; Line < End; ++Line)
            if (!ByteSearchDecides(Block.Bytes(Line), Block.Encoding(Line))) Into.push_back(Line);
    } else if (AllNeedAscii || !FNarrowIsUtf8) {
        for (const char *At = FindNonAscii(Begin, Finish); At != Finish;) {
            const std::size_t Line = LineAt(At);
            if (AllNeedAscii || Block.Encoding(Line) == TLogEncoding::Narrow) Into.push_back(Line);
            At = FindNonAscii(LineEnd(Line), Finish);
        }
    }
    if (Into.size() == Found) return;
    std::inplace_merge(Into.begin() + std::ptrdiff_t(Start), Into.begin() + std::ptrdiff_t(Found), Into.end());
    Into.erase(std::unique(Into.begin() + std::ptrdiff_t(Start), Into.end()), Into.end());
}

bool TLogMatcher::MatchesInBlock(
    const TLogBlock &Block, const TLineRuns &Runs, const std::atomic<bool> &Stop, const TLineMatches &Take) const
{
    if (FPattern.Text.isEmpty() || !Valid()) return true;
    std::vector<TLogMatch> Matches;
    auto Look = [&](std::size_t Line) {
        Matches.clear();
        MatchesIn(Shown(Block.Bytes(Line), Block.Encoding(Line)), Matches);
        return Matches.empty() || Take(Line, Matches);
    };
    std::vector<std::size_t> Lines;
    for (const auto &[First, End] : Runs) {
        if (First >= End) continue;
        if (FNeedle.Empty()) {
            for (std::size_t Line = First; Line < End; ++Line)
                if (Stop.load(std::memory_order_relaxed) || !Look(Line)) return false;
            continue;
        }
        Lines.clear();
        Candidates(Block, First, End, Lines);
        for (const std::size_t Line : Lines)
            if (Stop.load(std::memory_order_relaxed) || !Look(Line)) return false;
        if (Stop.load(std::memory_order_relaxed)) return false;
    }
    return true;
}
