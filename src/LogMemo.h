#pragma once

#include <QPlainTextEdit>

// The window's read-only log: one entry per line, wrapped at its width, no scroll bars,
// always showing the newest line; its text can be selected and copied.
class TLogMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TLogMemo(QWidget *Parent = nullptr);

    // Adds Entry followed by a line break (see LogLinesOf for the lines it shows).
    void AddEntry(const QString &Entry);
    void Clear();
    // Every line, each followed by "\n".
    QString Text() const;
    QString SelectedText() const;

private:
    // An empty document cannot tell "no lines" from "one empty line".
    qsizetype FLineCount = 0;
};
