// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#pragma once

#include "LogFindBar.h"
#include "LogMatcher.h"
#include "LogModel.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <vector>

class TLogFilter;
class TLogFilterBar;
class TLogFinder;
class TLogMemo;

// Finding and filtering in a log view: the find field and the filter's bar, the searches that
// run on worker threads, and what the view shows of them (the match as its selection, every
// match in the shown rows highlighted, only the entries that a filter lets through). The GUI
// thread only starts work and shows results.
class TLogFind : public QObject {
    Q_OBJECT
public:
    enum class TFilter { Text, Source, Sent, Received };

    explicit TLogFind(TLogMemo &Memo);
    ~TLogFind() override;

    TLogFindBar *FindBar() const { return FFindBar; }
    TLogFilterBar *FilterBar() const { return FFilterBar; }

    // Opens the find field (filled with the selection when that is within one line) and
    // focuses it; the focus goes back where it was when the field closes.
    void Open();
    void Close();
    bool IsOpen() const;
    // The next or previous match of the field's pattern, or of the last search when it is
    // closed; opens the field when there was none.
    void FindNext(bool Backward);

    // Shows only the entries that pass: of which a line matches the field's pattern; whose
    // header is Header (a received one: "FROM: " and its source); sent; received.
    void FilterBy(TFilter Kind, const QByteArray &Header = {});
    void ShowAll();
    bool Filtering() const { return FFilter != nullptr; }
    // Entries shown and entries in all, while filtering.
    qint64 ShownEntries() const;
    qint64 Entries() const;

    // What the view hears of its window: a search or filter of the old lines means nothing now.
    void LogCleared();
    void LogRenumbered();

    // The matches to highlight in a line shown as Shown: none while the field is closed.
    void HighlightsIn(const QString &Shown, std::vector<TLogMatch> &Into) const;

private:
    const TLogModel &Model() const;
    // The searches' threads live while the field is open or a search runs.
    TLogFinder &Finder();
    void CancelSearch();
    void ReleaseFinder();
    TLogFindPattern Pattern() const;
    void PatternChanged();
    void Search(TLogPosition From, bool Backward, const TLogFindPattern &Pattern);
    void Found(const TLogRange &Match, bool Wrapped);
    void NotFound();
    void Counted(qint64 Index, qint64 Total);
    void StartFilter(TFilter Kind, const QByteArray &Header);
    void FilterChanged();
    QString WrapNote() const;
    // Shows the status and tells screen readers of it.
    void SetStatus(const QString &Text, TLogFindBar::TStatus Kind, const QString &Spoken = {});

    TLogMemo &FMemo;
    TLogFindBar *FFindBar = nullptr;
    TLogFilterBar *FFilterBar = nullptr;
    QPointer<QWidget> FFocusBefore;
    std::unique_ptr<TLogFinder> FFinder;
    bool FSearching = false; // started, and not yet counted or cancelled
    // The last search that ran: F3 with the field closed repeats it.
    std::optional<TLogFindPattern> FLast;
    // For the highlights, on this thread.
    std::unique_ptr<TLogMatcher> FHighlight;
    std::optional<TLogRange> FMatch;
    bool FWrapped = false;
    bool FBackward = false;
    std::unique_ptr<TLogFilter> FFilter;
    TFilter FFilterKind = TFilter::Text;
    QByteArray FFilterHeader;
};
