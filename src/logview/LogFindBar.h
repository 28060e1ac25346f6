// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QFrame>

class QLabel;
class QLineEdit;
class QToolButton;

// The find field that opens along the log's top edge: the pattern, its options, where the
// search stands, and buttons for the next and previous match. It only reports what the user
// does; the log's find decides what that means.
class TLogFindBar : public QFrame {
    Q_OBJECT
public:
    enum class TStatus { Plain, NotFound, Error };

    explicit TLogFindBar(QWidget *Parent);

    QLineEdit *Field() const { return FField; }
    QString Text() const;
    void SetText(const QString &Text);
    bool MatchCase() const;
    bool Regex() const;
    bool OnlyMatching() const;
    void SetOnlyMatching(bool On);
    // What the search found, shown beside the field; Spoken: what a screen reader is told of it
    // (the field's description). True when that changed, and screen readers are to be told.
    bool SetStatus(const QString &Text, TStatus Kind, const QString &Spoken = {});
    QString Status() const;
    TStatus StatusKind() const { return FStatusKind; }

signals:
    // The pattern or one of its options changed.
    void Changed();
    void NextWanted();
    void PreviousWanted();
    void OnlyMatchingToggled(bool On);
    // Escape in the field, or the close button.
    void CloseWanted();

protected:
    bool eventFilter(QObject *Watched, QEvent *Event) override;
    void changeEvent(QEvent *Event) override;

private:
    void Restyle();

    QLineEdit *FField = nullptr;
    QLabel *FStatus = nullptr;
    QToolButton *FPrevious = nullptr;
    QToolButton *FNext = nullptr;
    QToolButton *FMatchCase = nullptr;
    QToolButton *FRegex = nullptr;
    QToolButton *FOnlyMatching = nullptr;
    QToolButton *FClose = nullptr;
    TStatus FStatusKind = TStatus::Plain;
};
