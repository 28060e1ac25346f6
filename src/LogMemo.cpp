/*
 * Appends entries at the end of a text document and reads them back as lines; FLineCount has to
 * change together with the document, since both appending and reading back depend on it.
 */
#include "LogMemo.h"

#include "LogText.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

TLogMemo::TLogMemo(QWidget *Parent)
    : QPlainTextEdit(Parent)
{
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(true);
    setUndoRedoEnabled(false);
}

void TLogMemo::AddEntry(const QString &Entry)
{
    // A cursor of its own leaves the user's selection from being overwritten by the insertion.
    QTextCursor End(document());
    End.movePosition(QTextCursor::End);
    End.beginEditBlock();
    for (const QString &Line : LogLinesOf(Entry)) {
        // Even an empty document has one block, which the first line fills; only later lines open
        // another.
        if (FLineCount++ > 0) End.insertBlock();
        End.insertText(Line);
    }
    End.endEditBlock();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void TLogMemo::Clear()
{
    clear();
    FLineCount = 0;
}

QString TLogMemo::Text() const
{
    QString Result;
    if (FLineCount == 0) return Result;
    for (QTextBlock Block = document()->begin(); Block.isValid(); Block = Block.next())
        Result += Block.text() + u'\n';
    return Result;
}

QString TLogMemo::SelectedText() const
{
    // Qt marks block breaks in selected text with U+2029.
    return textCursor().selectedText().replace(QChar::ParagraphSeparator, u'\n');
}
