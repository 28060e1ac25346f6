#pragma once

#include "LogStore.h"

#include <QAbstractScrollArea>

#include <functional>
#include <memory>
#include <vector>

class QTextLayout;

// The window's read-only log: one entry per line, wrapped at its width, no scroll bars (the
// wheel and the keys scroll), always showing the newest line; its text can be selected and
// copied. Lines are kept as bytes and decoded, wrapped and laid out only when drawn; the
// vertical scroll position counts lines, and painting happens at most once per event-loop turn.
class TLogMemo : public QAbstractScrollArea {
    Q_OBJECT
public:
    using Decoder = std::function<QString(QByteArrayView)>;

    explicit TLogMemo(QWidget *Parent = nullptr);
    ~TLogMemo() override;

    // How received lines are decoded; UTF-8 until set.
    void SetNarrowDecoder(Decoder Decode);

    // Adds Entry followed by a line break (see LogLinesOf for the lines it shows).
    void AddEntry(const QString &Entry);
    // A sent message: its "TO:" header, then the message. Returns the header's line number,
    // which SetSendMark takes once the send's outcome is known.
    qint64 AddSentEntry(const QString &Header, const QString &Message);
    void SetSendMark(qint64 HeaderLine, TSendMark Mark);
    // One received line: its "FROM:" header made of the source, then the line's text, in the
    // narrow character set and kept as bytes; the view is repainted once per event-loop turn.
    void AddReceivedEntry(QByteArrayView IP, QByteArrayView Port, QByteArrayView Text);
    // A notice of the program's own, drawn so that no received text can look like it.
    void AddNotice(const QString &Text);
    void Clear();

    qsizetype LineCount() const { return FStore.Count(); }
    // Every line, each followed by "\n".
    QString Text() const;
    QString SelectedText() const;
    void SelectAll();
    void Copy() const;

    // Where a character of the log stands: its line, and its place in the line's shown text.
    struct Position {
        qsizetype Line = 0;
        qsizetype Column = 0;
        friend bool operator<(const Position &A, const Position &B)
        {
            return A.Line != B.Line ? A.Line < B.Line : A.Column < B.Column;
        }
        friend bool operator==(const Position &, const Position &) = default;
    };
    QString LineText(qsizetype Line) const;
    Position SelectionStart() const { return std::min(FAnchor, FCursor); }
    Position SelectionEnd() const { return std::max(FAnchor, FCursor); }
    void Select(Position Anchor, Position Cursor);
    Position PositionAt(QPoint ViewportPoint) const;
    // Offsets into Text(), as the accessibility interface counts them.
    qsizetype OffsetOf(Position At) const;
    Position PositionOf(qsizetype Offset) const;

signals:
    // The user asked to save the log (or only the selection) to a file.
    void SaveRequested(bool SelectionOnly);

protected:
    void paintEvent(QPaintEvent *Event) override;
    void resizeEvent(QResizeEvent *Event) override;
    void scrollContentsBy(int Dx, int Dy) override;
    void keyPressEvent(QKeyEvent *Event) override;
    void mousePressEvent(QMouseEvent *Event) override;
    void mouseMoveEvent(QMouseEvent *Event) override;
    void mouseReleaseEvent(QMouseEvent *Event) override;
    void mouseDoubleClickEvent(QMouseEvent *Event) override;
    void contextMenuEvent(QContextMenuEvent *Event) override;
    void changeEvent(QEvent *Event) override;

private:
    struct ShownLine {
        qsizetype Line;
        int Top;
        int Height;
        std::unique_ptr<QTextLayout> Layout;
    };
    using Layouts = std::vector<std::unique_ptr<QTextLayout>>;


    void AppendEntry(QByteArrayView Entry, TLogEncoding How, TLogKind Kind);
    void LinesAdded();
    void ShownChanged();
    std::unique_ptr<QTextLayout> LayOut(qsizetype Line) const;
    // Lays out the lines that the viewport shows, from the top line down.
    void LayOutShown() const;
    int TextWidth() const;
    // Sets the scroll range; returns the layouts it made of the newest lines, oldest first.
    Layouts UpdateScrollRange() const;

    TLogStore FStore;
    Decoder FDecodeNarrow;
    bool FFollowNewest = true;
    mutable bool FRangeStale = false;
    Position FAnchor, FCursor;
    bool FSelecting = false;
    mutable std::vector<ShownLine> FShown;
    mutable bool FShownStale = true;
    bool FUpdatePending = false;
};
