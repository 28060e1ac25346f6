// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogHexDump.h"

#include "LogText.h"

#include <QStringView>

#include <algorithm>
#include <limits>

namespace {

constexpr qsizetype BytesPerRow = 16;
// "xx " for each byte, less the last space, and one more after the eighth.
constexpr qsizetype HexWidth = BytesPerRow * 3;
// A row of the dump: offset, spaces, hex, spaces, ASCII and its "\n".
constexpr qsizetype RowWidth = 8 + 2 + HexWidth + 2 + BytesPerRow + 1;
// An entry's header is walked back to over its text lines: a short walk, and bounded all the same.
constexpr int FarthestHeader = 4096;

const char *const Digits = "0123456789abcdef";

QString DecodedPrefix(const TLogModel &Log, const TLogLine &Stored, qsizetype Bytes)
{
    return Log.Decoded(TLogLine{Stored.Bytes.first(Bytes), Stored.Encoding, Stored.Kind, {}});
}

// The entries and notices of a selection, appended to as its lines are read.
class TDumpBuilder {
public:
    explicit TDumpBuilder(qint64 Limit)
        : FLimit(Limit)
    {
    }

    void Header(const QString &Text)
    {
        Flush();
        FOpen = true;
        FText += Text;
        FText += u'\n';
    }
    void Notice(const QString &Text)
    {
        Flush();
        FText += Text;
        FText += u'\n';
    }
    // A line of the open entry's text (opening one without a header, where none is open).
    void TextLine(QByteArrayView Bytes)
    {
        if (FOpen && FHasLine) FBytes += "\r\n";
        FOpen = FHasLine = true;
        FBytes += Bytes;
    }
    // Whether what is built, and the dump of the bytes waiting, may still pass the limit.
    bool TooLarge() const { return FText.size() + (FBytes.size() + BytesPerRow - 1) / BytesPerRow * RowWidth > FLimit; }
    QString Finish()
    {
        Flush();
        return std::move(FText);
    }

private:
    void Flush()
    {
        if (!FBytes.isEmpty()) FText += HexDump(FBytes);
        FBytes.clear();
        FOpen = FHasLine = false;
    }

    qint64 FLimit;
    QString FText;
    QByteArray FBytes;
    bool FOpen = false;
    bool FHasLine = false;
};

// Where the character at Column of Stored's decoded text starts in its bytes; -1 where no cut of
// the bytes decodes as the text on either side of it.
qsizetype ByteOffsetOfColumn(const TLogModel &Log, const TLogLine &Stored, qsizetype Column)
{
    const QByteArray &Bytes = Stored.Bytes;
    if (Column <= 0) return 0;
    const QString Whole = Log.Decoded(Stored);
    if (Column >= Whole.size()) return Bytes.size();
    // One character for each byte: ASCII, a one-byte set, or bytes that each failed to decode.
    if (Whole.size() == Bytes.size()) return Column;
    // The decoded length of a prefix grows with it, but for a character cut short at its end,
    // which may count as more than one replacement: find the first prefix that reaches Column,
    // then look a character's length either side of it for a cut that splits the text there.
    qsizetype Low = 0, High = Bytes.size();
    while (Low < High) {
        const qsizetype Middle = Low + (High - Low) / 2;
        if (DecodedPrefix(Log, Stored, Middle).size() < Column)
            Low = Middle + 1;
        else
            High = Middle;
    }
    constexpr qsizetype LongestCharacter = 4;
    const QStringView Before = QStringView(Whole).first(Column), After = QStringView(Whole).sliced(Column);
    for (qsizetype Cut = std::max<qsizetype>(1, Low - LongestCharacter);
         Cut <= std::min(Bytes.size() - 1, Low + LongestCharacter); ++Cut) {
        if (DecodedPrefix(Log, Stored, Cut) != Before) continue;
        const QString Rest = Log.Decoded(TLogLine{Bytes.sliced(Cut), Stored.Encoding, Stored.Kind, {}});
        if (Rest == After) return Cut;
    }
    return -1;
}

} // namespace

QString HexDump(QByteArrayView Bytes)
{
    QString Dump;
    Dump.reserve((Bytes.size() + BytesPerRow - 1) / BytesPerRow * RowWidth);
    for (qsizetype Row = 0; Row < Bytes.size(); Row += BytesPerRow) {
        const QByteArrayView Part = Bytes.sliced(Row, std::min(BytesPerRow, Bytes.size() - Row));
        for (int Shift = 28; Shift >= 0; Shift -= 4) Dump += QLatin1Char(Digits[(Row >> Shift) & 0xF]);
        Dump += u"  ";
        for (qsizetype I = 0; I < BytesPerRow; ++I) {
            if (I == 8) Dump += u' ';
            if (I < Part.size()) {
                const auto Byte = static_cast<unsigned char>(Part[I]);
                Dump += QLatin1Char(Digits[Byte >> 4]);
                Dump += QLatin1Char(Digits[Byte & 0xF]);
            } else {
                Dump += u"  ";
            }
            if (I + 1 < BytesPerRow) Dump += u' ';
        }
        Dump += u"  ";
        for (const char C : Part) Dump += C >= 0x20 && C <= 0x7E ? QLatin1Char(C) : QLatin1Char('.');
        Dump += u'\n';
    }
    return Dump;
}

std::optional<QString> SelectionHexDump(
    const TLogModel &Log, const TLogRange &Range, qint64 Limit, const std::optional<TLogLineSet> &Shown)
{
    const TLogPosition From = std::max(Range.From, TLogPosition{Log.FirstLine(), 0});
    const TLogPosition To = std::min(Range.To, TLogPosition{Log.EndLine(), 0});
    if (From >= To) return QString();
    // A range that ends at the start of a line does not take that line.
    const qint64 Last = To.Column > 0 || To.Line == From.Line ? To.Line : To.Line - 1;
    // Every line taken adds at least a character.
    if ((Shown ? Shown->CountIn(From.Line, Last + 1) : Last + 1 - From.Line) > Limit) return std::nullopt;
    auto NextLine = [&Shown](qint64 Line) {
        if (!Shown) return Line + 1;
        const qint64 Next = Shown->Next(Line);
        return Next < 0 ? std::numeric_limits<qint64>::max() : Next;
    };

    TDumpBuilder Dump(Limit);
    qint64 Line = Shown && !Shown->Contains(From.Line) ? NextLine(From.Line) : From.Line;
    // The entry that the first line is text of is dumped with its header.
    if (Line <= Last && Log.KindOf(Line) == TLogKind::Text) {
        qint64 Back = Line - 1;
        for (int Step = 0; Step < FarthestHeader && Back >= Log.FirstLine() && Log.KindOf(Back) == TLogKind::Text;
             ++Step)
            --Back;
        if (Back >= Log.FirstLine() && Log.KindOf(Back) == TLogKind::Header) Dump.Header(Log.LineText(Back));
    }
    for (; Line <= Last; Line = NextLine(Line)) {
        const TLogLine Stored = Log.Line(Line);
        switch (Stored.Kind) {
        case TLogKind::Header: Dump.Header(VisibleLineText(Log.Decoded(Stored))); break;
        case TLogKind::Notice: Dump.Notice(VisibleLineText(Log.Decoded(Stored))); break;
        case TLogKind::Text: {
            // A cut inside a character that no byte boundary splits takes the line whole on that side.
            qsizetype Begin = Line == From.Line ? ByteOffsetOfColumn(Log, Stored, From.Column) : 0;
            qsizetype End = Line == To.Line ? ByteOffsetOfColumn(Log, Stored, To.Column) : Stored.Bytes.size();
            if (Begin < 0) Begin = 0;
            if (End < 0) End = Stored.Bytes.size();
            Dump.TextLine(QByteArrayView(Stored.Bytes).sliced(Begin, std::max<qsizetype>(0, End - Begin)));
            break;
        }
        }
        if (Dump.TooLarge()) return std::nullopt;
    }
    return Dump.Finish();
}
