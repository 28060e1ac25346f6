// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogAccessible.h"

#include "LogEntryDetails.h"
#include "LogMemo.h"

#include <QAccessibleWidget>

#include <vector>

namespace {

// What a screen reader reads of the log: the lines shown and a few beside them, each followed
// by "\n", so that no query builds the whole log. Offsets count the characters of that text.
class TLogAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit TLogAccessible(TLogMemo *Log)
        : QAccessibleWidget(Log, QAccessible::EditableText)
    {
    }

    // A client reaches the text methods below by asking for TextInterface here. The cast picks
    // this object's second base, whose address differs from that of the object, and the result
    // leaves as a void pointer, so the conversion has to be made before returning.
    void *interface_cast(QAccessible::InterfaceType Type) override
    {
        if (Type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(Type);
    }

    QAccessible::State state() const override
    {
        // The constructor gives the role of editable text, so these flags are what tell a client
        // that the text can be read and selected but not changed.
        QAccessible::State State = QAccessibleWidget::state();
        State.readOnly = true;
        State.editable = false;
        State.multiLine = true;
        State.selectableText = true;
        return State;
    }

    QString text(QAccessible::Text Kind) const override
    {
        if (Kind == QAccessible::Value) return Shown().Text;
        if (Kind == QAccessible::Description) return Description();
        return QAccessibleWidget::text(Kind);
    }

    void selection(int Index, int *Start, int *End) const override
    {
        *Start = *End = 0;
        // The log has at most one selection, number 0. Any other index, or an empty selection,
        // leaves both offsets at 0.
        if (Index != 0 || selectionCount() == 0) return;
        const TLogRange Selected = Window().Selection();
        *Start = OffsetOf(Selected.From);
        *End = OffsetOf(Selected.To);
    }
    int selectionCount() const override { return Window().Selection().Empty() ? 0 : 1; }
    // There is no second selection to add, so this replaces the one there is.
    void addSelection(int Start, int End) override { setSelection(0, Start, End); }
    void removeSelection(int) override { Window().Select(Window().Caret(), Window().Caret()); }
    void setSelection(int, int Start, int End) override { Window().Select(PositionOf(Start), PositionOf(End)); }
    int cursorPosition() const override { return OffsetOf(Window().Caret()); }
    void setCursorPosition(int Position) override { setSelection(0, Position, Position); }
    QString text(int Start, int End) const override
    {
        // Start is clamped into the text, and an End before it gives an empty string. An End past
        // the text needs no clamp, since mid stops at the end: with 10 characters, 4 to 99 gives
        // the last 6.
        const QString &Text = Shown().Text;
        Start = std::clamp(Start, 0, static_cast<int>(Text.size()));
        return Text.mid(Start, std::max(0, End - Start));
    }
    int characterCount() const override { return static_cast<int>(Shown().Text.size()); }
    QRect characterRect(int Offset) const override
    {
        const QRect Local = Log()->CharacterRect(PositionOf(Offset));
        return Local.isEmpty() ? QRect() : QRect(Log()->viewport()->mapToGlobal(Local.topLeft()), Local.size());
    }
    int offsetAtPoint(const QPoint &Point) const override
    {
        return OffsetOf(Log()->PositionAt(Log()->viewport()->mapFromGlobal(Point)));
    }
    void scrollToSubstring(int, int) override {}
    QString attributes(int Offset, int *Start, int *End) const override
    {
        *Start = *End = Offset;
        return {};
    }

private:
    // A cached copy of the readable text. The first four fields are its key. Starts and Lines run
    // in parallel and ascend, which the binary searches in OffsetOf and PositionOf need.
    struct TShownText {
        quint64 Changes = ~quint64(0);
        quint64 ShownChanges = 0;
        qint64 First = 0, End = 0;
        QString Text;
        std::vector<qsizetype> Starts; // of each line in Text
        std::vector<qint64> Lines;     // the number of each
    };

    TLogMemo *Log() const { return static_cast<TLogMemo *>(widget()); }
    TLogWindow &Window() const { return Log()->Window(); }
    const TLogModel &Model() const { return Window().Model(); }

    // Rebuilds the text when the log, the set of shown lines or the range of readable lines has
    // changed since the last call. The reference is to the one cache, so a later call may replace
    // what it refers to.
    const TShownText &Shown() const
    {
        const auto [First, End] = Log()->ReadableLines();
        const quint64 Changes = Model().Changes();
        const quint64 ShownChanges = Window().ShownChanges();
        if (FShown.Changes == Changes && FShown.ShownChanges == ShownChanges && FShown.First == First
            && FShown.End == End)
            return FShown;
        FShown = TShownText{Changes, ShownChanges, First, End, {}, {}, {}};
        FShown.Text = Log()->ReadableText(First, End, FShown.Starts, FShown.Lines);
        return FShown;
    }

    int OffsetOf(TLogPosition At) const
    {
        const TShownText &W = Shown();
        const auto Found = std::lower_bound(W.Lines.begin(), W.Lines.end(), At.Line);
        if (Found == W.Lines.end()) return static_cast<int>(W.Text.size());
        const auto Index = static_cast<std::size_t>(Found - W.Lines.begin());
        if (*Found != At.Line) return static_cast<int>(W.Starts[Index]);
        const qsizetype Next = Index + 1 < W.Starts.size() ? W.Starts[Index + 1] : W.Text.size();
        // Next - 1 is the line's own "\n", so a column past the line's end stays on that line.
        return static_cast<int>(std::min(W.Starts[Index] + At.Column, Next - 1));
    }

    TLogPosition PositionOf(int Offset) const
    {
        const TShownText &W = Shown();
        if (W.Lines.empty()) return TLogPosition{Model().FirstLine(), 0};
        if (Offset >= W.Text.size()) return TLogPosition{W.Lines.back(), W.Text.size() - W.Starts.back() - 1};
        const qsizetype At = std::max(0, Offset);
        const auto Index = static_cast<std::size_t>(
            std::upper_bound(W.Starts.begin(), W.Starts.end(), At) - W.Starts.begin() - 1);
        return TLogPosition{W.Lines[Index], At - W.Starts[Index]};
    }

    // What the log knows of the entry at the caret (when it came, its datagram, what became
    // of its send), and how many entries arrived below the view.
    QString Description() const
    {
        QStringList Parts;
        const qint64 Line = Window().Caret().Line;
        // With the caret on a text line its header may be the line above, so that is tried too.
        // The first line that is not text settles it, even if it has no details.
        for (const qint64 Header : {Line, Line - 1}) {
            if (Model().KindOf(Header) == TLogKind::Text) continue;
            if (const QString Details = LogEntryDetails(Model(), Header); !Details.isEmpty()) Parts << Details;
            break;
        }
        if (Window().Unseen() > 0)
            Parts << TLogMemo::tr(
                "%n new entries below", nullptr, static_cast<int>(std::min<qint64>(Window().Unseen(), INT_MAX)));
        return Parts.join(QStringLiteral("; "));
    }

    // Mutable because the const queries of the interface refresh it.
    mutable TShownText FShown;
};

// Qt asks with the names of the object's class and its base classes in turn; a null answer leaves
// the object to the other factories.
QAccessibleInterface *LogAccessibleFactory(const QString &ClassName, QObject *Object)
{
    if (ClassName == QLatin1String("TLogMemo") && Object && Object->isWidgetType())
        return new TLogAccessible(static_cast<TLogMemo *>(Object));
    return nullptr;
}

} // namespace

void InstallLogAccessibility()
{
    // The static's initializer runs on the first call alone, so later calls do not install the
    // factory again.
    static const bool Installed = (QAccessible::installFactory(LogAccessibleFactory), true);
    Q_UNUSED(Installed);
}
