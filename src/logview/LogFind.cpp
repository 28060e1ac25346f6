// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogFind.h"

#include "LogFilter.h"
#include "LogFilterBar.h"
#include "LogFindBar.h"
#include "LogFinder.h"
#include "LogMemo.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QTimer>

namespace {

// What a screen reader is told of a found line, at most.
constexpr qsizetype SpokenLine = 200;
// How the header of a received entry begins; StartFilter takes what follows it as the source.
constexpr QByteArrayView ReceivedPrefix = "FROM: ";

} // namespace

// Both bars are children of the memo and start hidden: Open shows the one, StartFilter the other.
// The bars only signal what the user wants, and the work is done here.
TLogFind::TLogFind(TLogMemo &Memo)
    : FMemo(Memo)
    , FFindBar(new TLogFindBar(&Memo))
    , FFilterBar(new TLogFilterBar(&Memo))
{
    FFindBar->hide();
    FFilterBar->hide();
    connect(FFindBar, &TLogFindBar::Changed, this, &TLogFind::PatternChanged);
    connect(FFindBar, &TLogFindBar::NextWanted, this, [this] { FindNext(false); });
    connect(FFindBar, &TLogFindBar::PreviousWanted, this, [this] { FindNext(true); });
    connect(FFindBar, &TLogFindBar::CloseWanted, this, &TLogFind::Close);
    connect(FFindBar, &TLogFindBar::OnlyMatchingToggled, this, [this](bool On) {
        if (On)
            FilterBy(TFilter::Text);
        else
            ShowAll();
    });
    connect(FFilterBar, &TLogFilterBar::ShowAllWanted, this, &TLogFind::ShowAll);
}

TLogFind::~TLogFind() = default;

TLogFinder &TLogFind::Finder()
{
    // Made at the first search, and again at the first one after ReleaseFinder has dropped it, so
    // the connections are made anew with it.
    if (!FFinder) {
        FFinder = std::make_unique<TLogFinder>();
        connect(FFinder.get(), &TLogFinder::Found, this, &TLogFind::Found);
        connect(FFinder.get(), &TLogFinder::NotFound, this, &TLogFind::NotFound);
        connect(FFinder.get(), &TLogFinder::Counted, this, &TLogFind::Counted);
    }
    return *FFinder;
}

void TLogFind::CancelSearch()
{
    FSearching = false;
    if (FFinder) FFinder->Cancel();
}

void TLogFind::ReleaseFinder()
{
    // Its threads, and what each keeps to read blocks with, go while the field is closed; it
    // cannot go from within its own signal.
    QTimer::singleShot(0, this, [this] {
        // Judged when the event loop gets here, not when the release was asked for: if the field
        // has been opened or a search begun since, the finder stays.
        if (!IsOpen() && !FSearching) FFinder.reset();
    });
}

const TLogModel &TLogFind::Model() const
{
    return FMemo.Window().Model();
}

TLogFindPattern TLogFind::Pattern() const
{
    return TLogFindPattern{FFindBar->Text(), FFindBar->MatchCase(), FFindBar->Regex()};
}

bool TLogFind::IsOpen() const
{
    return FFindBar->isVisible();
}

void TLogFind::Open()
{
    QWidget *Focus = QApplication::focusWidget();
    // Opening again while the field is open must not overwrite where the focus goes back to.
    if (!IsOpen() && Focus != FFindBar->Field()) FFocusBefore = Focus;
    const TLogRange Selected = FMemo.Window().Selection();
    // A selection within one line becomes the pattern. Its columns are clamped to the line as it
    // reads now: columns 3 to 9 of a line of 5 characters give the last 2.
    if (!Selected.Empty() && Selected.From.Line == Selected.To.Line) {
        const QString Line = Model().LineText(Selected.From.Line);
        const qsizetype To = std::min(Selected.To.Column, Line.size());
        const qsizetype From = std::min(Selected.From.Column, To);
        // Filling the field searches from the selection's start, which finds it again.
        FFindBar->SetText(Line.mid(From, To - From));
    }
    FFindBar->show();
    FMemo.LayOutBars();
    FFindBar->Field()->setFocus(Qt::ShortcutFocusReason);
    FFindBar->Field()->selectAll();
    // Called directly because the field's text may not have changed: Close dropped the highlight,
    // which has to be built again, and the search has to start.
    PatternChanged();
}

void TLogFind::Close()
{
    if (!IsOpen()) return;
    CancelSearch();
    ReleaseFinder();
    // Read before the bar is hidden, since hiding a widget that has the focus takes the focus from
    // it.
    const bool HadFocus = FFindBar->isAncestorOf(QApplication::focusWidget());
    FFindBar->hide();
    FHighlight.reset();
    FMemo.LayOutBars();
    FMemo.viewport()->update();
    if (HadFocus) {
        if (FFocusBefore)
            FFocusBefore->setFocus(Qt::OtherFocusReason);
        else
            FMemo.setFocus(Qt::OtherFocusReason);
    }
}

void TLogFind::PatternChanged()
{
    const TLogFindPattern Now = Pattern();
    // Built even from an empty or invalid pattern; HighlightsIn checks that it is valid before
    // using it.
    FHighlight = std::make_unique<TLogMatcher>(Now, Model().Narrow().Charset());
    FMemo.viewport()->update();
    // "Only matching entries" follows the pattern, from the first character typed.
    if (FFindBar->OnlyMatching() && (!FFilter || FFilterKind == TFilter::Text)) StartFilter(TFilter::Text, {});
    // As the user types, the search goes on from where the match stands, so that one that
    // still matches stays.
    const TLogRange Selected = FMemo.Window().Selection();
    Search(Selected.Empty() ? FMemo.Window().Caret() : Selected.From, false, Now);
}

void TLogFind::FindNext(bool Backward)
{
    // With the field closed, the last pattern searched for is repeated; with it open, what it
    // holds now counts.
    const TLogFindPattern Wanted = IsOpen() || !FLast ? Pattern() : *FLast;
    // Nothing to repeat yet, so the field is opened instead; Open starts a search of its own.
    if (!IsOpen() && !FLast) {
        Open();
        return;
    }
    const TLogRange Selected = FMemo.Window().Selection();
    TLogPosition From = Selected.Empty() ? FMemo.Window().Caret() : Selected.From;
    // One column past the match's start, not its end, so that the same match is not found again
    // but one overlapping it can be: for "aa" in "aaa" at column 0, the search goes on from column
    // 1.
    if (!Backward && !Selected.Empty()) ++From.Column;
    Search(From, Backward, Wanted);
}

// Drops the running search and its match before anything else, so that an empty or invalid pattern
// also ends what went before. FLast takes just the patterns that get past both checks, so a repeat
// with the field closed has a usable one.
void TLogFind::Search(TLogPosition From, bool Backward, const TLogFindPattern &Wanted)
{
    CancelSearch();
    FMatch.reset();
    if (Wanted.Text.isEmpty()) {
        SetStatus({}, TLogFindBar::TStatus::Plain);
        return;
    }
    const TLogMatcher Check(Wanted, Model().Narrow().Charset());
    if (!Check.Valid()) {
        // Said at once, and never searched for.
        SetStatus(Check.Error(), TLogFindBar::TStatus::Error);
        return;
    }
    FLast = Wanted;
    FBackward = Backward;
    SetStatus(tr("searching\u2026"), TLogFindBar::TStatus::Plain);
    TLogFinder::TShownRuns Shown;
    // The finder gets a copy of the filter's lines, so the filter may go on growing or be replaced
    // while the search runs. Without a filter Shown stays empty.
    if (const TLogLineSet *Set = FMemo.Window().Shown()) {
        Shown = [Copy = *Set](qint64 First, qint64 End, TLogLineSet::TRuns &Runs) {
            // Each call reads a copy of its own: a copy is read on one thread at a time.
            const TLogLineSet Mine = Copy;
            Mine.Runs(First, End, Runs);
        };
    }
    const qint64 First = Model().FirstLine();
    // Set before Start, so that a Counted arriving within that call would still have the last
    // word.
    FSearching = true;
    Finder().Start(Model().Snapshot(First, Model().EndLine()), First, Wanted, Model().Narrow().Charset(), From,
        Backward, std::move(Shown));
}

void TLogFind::SetStatus(const QString &Text, TLogFindBar::TStatus Kind, const QString &Spoken)
{
    // The bar decides whether there is something to tell; the event goes out for its field, where
    // the focus is while the user types.
    if (!FFindBar->SetStatus(Text, Kind, Spoken)) return;
    QAccessibleEvent Told(FFindBar->Field(), QAccessible::DescriptionChanged);
    FMemo.TellScreenReaders(Told);
}

QString TLogFind::WrapNote() const
{
    if (!FWrapped) return {};
    return FBackward ? tr(", wrapped to the bottom") : tr(", wrapped to the top");
}

// The match is shown at once, while FSearching stays set until Counted brings the totals. Status
// and spoken text differ: the bar shows at most the note on wrapping, while a screen reader also
// gets the start of the line found.
void TLogFind::Found(const TLogRange &Match, bool Wrapped)
{
    FMatch = Match;
    FWrapped = Wrapped;
    FMemo.ShowMatch(Match);
    const QString Line = Model().LineText(Match.From.Line);
    const QString Status = Wrapped ? (FBackward ? tr("wrapped to the bottom") : tr("wrapped to the top")) : QString();
    SetStatus(Status, TLogFindBar::TStatus::Plain,
        (Status.isEmpty() ? QString() : Status + QStringLiteral(": ")) + Line.left(SpokenLine));
}

void TLogFind::NotFound()
{
    FMatch.reset();
    SetStatus(tr("not found"), TLogFindBar::TStatus::NotFound);
}

void TLogFind::Counted(qint64 Index, qint64 Total)
{
    // The search is over: a repeat with the field closed keeps nothing running after it.
    FSearching = false;
    if (!IsOpen()) ReleaseFinder();
    // Without a match the status stands as it is, so that "not found" is not replaced by a count.
    if (!FMatch) return;
    // Reads, for example, "3 of 17, wrapped to the top"; the note is repeated because this
    // replaces the status that Found set.
    SetStatus(tr("%1 of %2").arg(Index).arg(Total) + WrapNote(), TLogFindBar::TStatus::Plain);
}

void TLogFind::HighlightsIn(const QString &Shown, std::vector<TLogMatch> &Into) const
{
    // Cleared first, so that a closed field or an invalid pattern leaves the caller no matches
    // from an earlier line.
    Into.clear();
    if (!FHighlight || !IsOpen() || !FHighlight->Valid()) return;
    FHighlight->MatchesIn(Shown, Into);
}

void TLogFind::FilterBy(TFilter Kind, const QByteArray &Header)
{
    StartFilter(Kind, Header);
}

// Makes the test for Kind, then replaces the filter in use with a new one. Header matters for
// Source alone: if it is not that of a received entry, the call returns and the present filter
// stays.
void TLogFind::StartFilter(TFilter Kind, const QByteArray &Header)
{
    TLogFilter::TLineTestMaker Test;
    switch (Kind) {
    case TFilter::Text: {
        const TLogMatcher Matcher(Pattern(), Model().Narrow().Charset());
        if (!Matcher.Valid() || Pattern().Text.isEmpty()) {
            // Nothing to filter by yet: every entry stays until the pattern says otherwise.
            if (FFilter) ShowAll();
            // ShowAll has switched the option off; it goes back on so that PatternChanged starts
            // the filter once there is a usable pattern.
            FFindBar->SetOnlyMatching(true);
            return;
        }
        // Each test made from this carries a matcher of its own, copied from the one checked
        // above.
        Test = [Matcher] {
            return [Mine = TLogMatcher(Matcher)](QByteArrayView Bytes, TLogEncoding How, TLogKind Kind) {
                return Mine.LineMatches(Bytes, How, Kind);
            };
        };
        break;
    }
    case TFilter::Source:
        if (!Header.startsWith(ReceivedPrefix)) return;
        Test = TLogFilter::FromSource(QByteArrayView(Header).sliced(ReceivedPrefix.size()));
        break;
    case TFilter::Sent: Test = TLogFilter::OnlySent(); break;
    case TFilter::Received: Test = TLogFilter::OnlyReceived(); break;
    }
    // Kept so that LogRenumbered can start the same filter again.
    FFilterKind = Kind;
    FFilterHeader = Header;
    // The window points at the lines of the old filter, which the next assignment destroys, so it
    // must let go of them first.
    FMemo.Window().SetShown(nullptr);
    FFilter = std::make_unique<TLogFilter>(Model(), std::move(Test));
    connect(FFilter.get(), &TLogFilter::Changed, this, &TLogFind::FilterChanged);
    const TLogWindow &Window = FMemo.Window();
    // Starts from where the user is looking: the last line when the view follows the log, else the
    // line at its top.
    FFilter->Start(Window.Following() ? Model().EndLine() - 1 : Window.Top().Line);
    FMemo.Window().SetShown(&FFilter->ShownLines());
    FFindBar->SetOnlyMatching(Kind == TFilter::Text);
    FFilterBar->Reset();
    FFilterBar->show();
    // Fills the bar and tells the window of the lines found so far, without waiting for the
    // filter's first signal.
    FilterChanged();
    FMemo.LayOutBars();
}

void TLogFind::FilterChanged()
{
    if (!FFilter) return;
    if (FFilterBar->SetCounts(FFilter->ShownEntries(), FFilter->Entries(), FFilter->Complete())) {
        QAccessibleEvent Told(FFilterBar->Label(), QAccessible::NameChanged);
        FMemo.TellScreenReaders(Told);
    }
    FMemo.Window().ShownGrew();
}

qint64 TLogFind::ShownEntries() const
{
    return FFilter ? FFilter->ShownEntries() : 0;
}

qint64 TLogFind::Entries() const
{
    return FFilter ? FFilter->Entries() : 0;
}

// The option is switched off even when no filter is on, as after a pattern that could not be used.
// As in StartFilter, the window lets go of the shown lines before the filter that owns them is
// destroyed.
void TLogFind::ShowAll()
{
    FFindBar->SetOnlyMatching(false);
    if (!FFilter) return;
    FMemo.Window().SetShown(nullptr);
    FFilter.reset();
    FFilterBar->hide();
    FMemo.LayOutBars();
}

// The search, the match and the filter all refer to lines that are gone, so none of them is kept.
void TLogFind::LogCleared()
{
    CancelSearch();
    FMatch.reset();
    ShowAll();
}

// Line numbers held from before no longer fit, so the match is dropped and the filter built
// afresh. A text filter takes the pattern that the field holds now, and if that is unusable
// StartFilter shows all entries.
void TLogFind::LogRenumbered()
{
    CancelSearch();
    FMatch.reset();
    if (FFilter) StartFilter(FFilterKind, FFilterHeader);
}
