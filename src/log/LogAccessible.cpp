/*
 * Lets assistive tools such as screen readers read and select the log's text through Qt's
 * accessibility layer. Once the factory is installed, Qt calls it with an object's class name and
 * gets an adapter for a log widget, or null for others. The adapter holds no text or selection
 * itself: each query goes to the widget, with its positions converted to and from flat character
 * offsets.
 */
#include "LogAccessible.h"

#include "LogMemo.h"

#include <QAccessibleWidget>
#include <QTextLayout>

namespace {

class TLogAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit TLogAccessible(TLogMemo *Log)
        : QAccessibleWidget(Log, QAccessible::EditableText)
    {
    }

    void *interface_cast(QAccessible::InterfaceType Type) override
    {
        // The cast must come before the conversion to void *, since the text interface is the
        // second base and may lie at another address than this.
        if (Type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(Type);
    }

    QAccessible::State state() const override
    {
        QAccessible::State State = QAccessibleWidget::state();
        // The role is EditableText, so this flag is what marks the text as unchangeable.
        State.readOnly = true;
        State.multiLine = true;
        State.selectableText = true;
        return State;
    }

    QString text(QAccessible::Text Kind) const override
    {
        if (Kind == QAccessible::Value) return Log()->Text();
        return QAccessibleWidget::text(Kind);
    }

    // QAccessibleTextInterface: offsets count the characters of TLogMemo::Text().
    void selection(int Index, int *Start, int *End) const override
    {
        *Start = *End = 0;
        // An empty selection leaves 0, 0 and agrees with selectionCount(), which reports none.
        if (Index != 0 || Log()->SelectionStart() == Log()->SelectionEnd()) return;
        *Start = static_cast<int>(Log()->OffsetOf(Log()->SelectionStart()));
        *End = static_cast<int>(Log()->OffsetOf(Log()->SelectionEnd()));
    }
    int selectionCount() const override { return Log()->SelectionStart() == Log()->SelectionEnd() ? 0 : 1; }
    // There is at most one selection, so adding one replaces it.
    void addSelection(int Start, int End) override { setSelection(0, Start, End); }
    // Collapses onto the end, the position that cursorPosition() reports.
    void removeSelection(int) override { Log()->Select(Log()->SelectionEnd(), Log()->SelectionEnd()); }
    void setSelection(int, int Start, int End) override { Log()->Select(Log()->PositionOf(Start), Log()->PositionOf(End)); }
    int cursorPosition() const override { return static_cast<int>(Log()->OffsetOf(Log()->SelectionEnd())); }
    void setCursorPosition(int Position) override { setSelection(0, Position, Position); }
    // End is exclusive: 3 and 8 give five characters.
    QString text(int Start, int End) const override { return Log()->Text().mid(Start, End - Start); }
    int characterCount() const override { return static_cast<int>(Log()->Text().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint &Point) const override
    {
        const QPoint Local = Log()->viewport()->mapFromGlobal(Point);
        return static_cast<int>(Log()->OffsetOf(Log()->PositionAt(Local)));
    }
    void scrollToSubstring(int, int) override {}
    QString attributes(int Offset, int *Start, int *End) const override
    {
        *Start = *End = Offset;
        return {};
    }

private:
    // The cast relies on the factory's class name check.
    TLogMemo *Log() const { return static_cast<TLogMemo *>(widget()); }
};

QAccessibleInterface *LogAccessibleFactory(const QString &ClassName, QObject *Object)
{
    if (ClassName == QLatin1String("TLogMemo") && Object && Object->isWidgetType())
        return new TLogAccessible(static_cast<TLogMemo *>(Object));
    return nullptr;
}

} // namespace

void InstallLogAccessibility()
{
    // A static local is initialised once, so repeated calls install nothing more.
    static const bool Installed = (QAccessible::installFactory(LogAccessibleFactory), true);
    Q_UNUSED(Installed);
}
