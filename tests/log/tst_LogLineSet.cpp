// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogLineSet.h"

#include <QRandomGenerator>
#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

namespace {

constexpr qint64 Chunk = 65536;

using TRuns = TLogLineSet::TRuns;

// What a set made of these runs answers, worked out from the runs alone.
struct TExpected {
    TRuns Runs;
    bool Contains(qint64 Line) const
    {
        for (const auto &[First, End] : Runs)
            if (Line >= First && Line < End) return true;
        return false;
    }
    qint64 Next(qint64 Line) const
    {
        for (const auto &[First, End] : Runs)
            if (End - 1 > Line) return std::max(First, Line + 1);
        return -1;
    }
    qint64 Previous(qint64 Line) const
    {
        for (auto Run = Runs.rbegin(); Run != Runs.rend(); ++Run)
            if (Run->first < Line) return std::min(Run->second - 1, Line - 1);
        return -1;
    }
    qint64 Count() const
    {
        qint64 Total = 0;
        for (const auto &[First, End] : Runs) Total += End - First;
        return Total;
    }
    // The runs cut to [From, To).
    TRuns Within(qint64 From, qint64 To) const
    {
        TRuns Cut;
        for (const auto &[First, End] : Runs)
            if (std::max(First, From) < std::min(End, To)) Cut.emplace_back(std::max(First, From), std::min(End, To));
        return Cut;
    }
};

// The lines around each run's edges and each chunk's edges: where a fault would show.
std::vector<qint64> Probes(const TRuns &Runs)
{
    std::vector<qint64> At{-1, 0, 1, Chunk - 1, Chunk, Chunk + 1, 2 * Chunk - 1, 2 * Chunk, 5 * Chunk, 9 * Chunk + 7};
    for (const auto &[First, End] : Runs)
        for (const qint64 Line : {First - 1, First, First + 1, End - 2, End - 1, End, End + 1}) At.push_back(Line);
    return At;
}

TRuns AllRuns(const TLogLineSet &Set)
{
    TRuns Runs;
    Set.Runs(0, std::numeric_limits<qint64>::max(), Runs);
    return Runs;
}

// Checks every query of Set against what its runs should be.
void CheckAgainst(const TLogLineSet &Set, const TExpected &Expected)
{
    QCOMPARE(AllRuns(Set), Expected.Runs);
    QCOMPARE(Set.Count(), Expected.Count());
    QCOMPARE(Set.Empty(), Expected.Runs.empty());
    QCOMPARE(Set.First(), Expected.Runs.empty() ? -1 : Expected.Runs.front().first);
    QCOMPARE(Set.Last(), Expected.Runs.empty() ? -1 : Expected.Runs.back().second - 1);
    for (const qint64 Line : Probes(Expected.Runs)) {
        QCOMPARE(Set.Contains(Line), Expected.Contains(Line));
        QCOMPARE(Set.Next(Line), Expected.Next(Line));
        QCOMPARE(Set.Previous(Line), Expected.Previous(Line));
    }
    // Windows that cut runs and chunks.
    for (const auto &[From, To] : std::vector<std::pair<qint64, qint64>>{{0, 1}, {5, Chunk + 5}, {Chunk - 3, Chunk + 3},
             {Chunk, 3 * Chunk}, {-10, 10}, {7 * Chunk + 1, 20 * Chunk}}) {
        TRuns Into{{-100, -50}};
        Set.Runs(From, To, Into);
        TRuns Wanted{{-100, -50}};
        qint64 Members = 0;
        for (const auto &Run : Expected.Within(From, To)) {
            Wanted.push_back(Run);
            Members += Run.second - Run.first;
        }
        QCOMPARE(Into, Wanted);
        QCOMPARE(Set.CountIn(From, To), Members);
    }
}

} // namespace

// A set of line numbers as a user of the filter sees it: which lines are in, the next and the
// previous one from anywhere, and the runs for drawing, however its chunks are kept.
class tst_LogLineSet : public QObject {
    Q_OBJECT
private slots:
    void operations_data();
    void operations();
    void agreesWithPlainBitsUnderRandomChanges();
    void copiesKeepWhatTheySawWhileTheOriginalChanges();
    void copyReadOnAnotherThreadWhileTheOriginalGrows();
    void packedChunksAreSmallAndReadBack();
};

// Ops: Add(From, To) as {From, To}, RemoveBelow(Line) as {Line, -1}, Clear as {-1, -1}.
void tst_LogLineSet::operations_data()
{
    QTest::addColumn<TRuns>("ops");
    QTest::addColumn<TRuns>("runs");
    QTest::newRow("empty") << TRuns{} << TRuns{};
    QTest::newRow("one line") << TRuns{{7, 8}} << TRuns{{7, 8}};
    QTest::newRow("empty range adds nothing") << TRuns{{7, 7}, {9, 3}} << TRuns{};
    QTest::newRow("negative start is cut") << TRuns{{-5, 3}} << TRuns{{0, 3}};
    QTest::newRow("adjacent adds join") << TRuns{{10, 20}, {20, 30}} << TRuns{{10, 30}};
    QTest::newRow("overlapping adds join") << TRuns{{10, 20}, {15, 25}, {5, 12}} << TRuns{{5, 25}};
    QTest::newRow("out of order") << TRuns{{3 * Chunk + 5, 3 * Chunk + 9}, {100, 200}, {Chunk + 1, Chunk + 2}}
                                  << TRuns{{100, 200}, {Chunk + 1, Chunk + 2}, {3 * Chunk + 5, 3 * Chunk + 9}};
    QTest::newRow("last line of a chunk and first of the next")
        << TRuns{{Chunk - 1, Chunk}, {Chunk, Chunk + 1}} << TRuns{{Chunk - 1, Chunk + 1}};
    QTest::newRow("whole chunk") << TRuns{{Chunk, 2 * Chunk}} << TRuns{{Chunk, 2 * Chunk}};
    QTest::newRow("whole chunk in pieces")
        << TRuns{{Chunk, Chunk + 100}, {Chunk + 100, 2 * Chunk}} << TRuns{{Chunk, 2 * Chunk}};
    QTest::newRow("across chunks, full in the middle")
        << TRuns{{Chunk - 2, 4 * Chunk + 2}} << TRuns{{Chunk - 2, 4 * Chunk + 2}};
    QTest::newRow("hidden chunks between")
        << TRuns{{3, 4}, {9 * Chunk + 7, 9 * Chunk + 8}} << TRuns{{3, 4}, {9 * Chunk + 7, 9 * Chunk + 8}};
    QTest::newRow("far from zero") << TRuns{{(qint64(1) << 40) + 3, (qint64(1) << 40) + 5}}
                                   << TRuns{{(qint64(1) << 40) + 3, (qint64(1) << 40) + 5}};
    QTest::newRow("remove below cuts a run") << TRuns{{10, 20}, {15, -1}} << TRuns{{15, 20}};
    QTest::newRow("remove below a run keeps it") << TRuns{{10, 20}, {10, -1}, {5, -1}} << TRuns{{10, 20}};
    QTest::newRow("remove below everything") << TRuns{{10, 20}, {2 * Chunk, 2 * Chunk + 1}, {3 * Chunk, -1}} << TRuns{};
    QTest::newRow("remove below a chunk edge")
        << TRuns{{5, 3 * Chunk + 5}, {2 * Chunk, -1}} << TRuns{{2 * Chunk, 3 * Chunk + 5}};
    QTest::newRow("remove below cuts a full chunk")
        << TRuns{{0, 2 * Chunk}, {Chunk + 9, -1}} << TRuns{{Chunk + 9, 2 * Chunk}};
    QTest::newRow("remove below the last member of a chunk") << TRuns{{Chunk + 3, Chunk + 4},
        {3 * Chunk, 3 * Chunk + 1}, {Chunk + 4, -1}} << TRuns{{3 * Chunk, 3 * Chunk + 1}};
    QTest::newRow("adds below the removed lines again") << TRuns{{5 * Chunk, 5 * Chunk + 2}, {4 * Chunk, -1},
        {Chunk, Chunk + 1}} << TRuns{{Chunk, Chunk + 1}, {5 * Chunk, 5 * Chunk + 2}};
    QTest::newRow("clear, then add") << TRuns{{10, 20}, {-1, -1}, {30, 31}} << TRuns{{30, 31}};
    // More mixed chunks than are kept unpacked: the early ones are packed, and later reads and
    // changes unpack them.
    TRuns Many, Wanted;
    for (qint64 C = 0; C < 9; ++C) {
        Many.push_back({C * Chunk + 2 * C, C * Chunk + 2 * C + 3});
        Many.push_back({C * Chunk + Chunk - 2, C * Chunk + Chunk - 1});
        Wanted.push_back(Many[Many.size() - 2]);
        Wanted.push_back(Many.back());
    }
    QTest::newRow("packed chunks") << Many << Wanted;
    Many.push_back({5, 6});
    Many.push_back({Chunk + 2, Chunk + 5});
    Many.push_back({4 * Chunk + 5, -1});
    Wanted = TRuns(Wanted.begin() + 9, Wanted.end());
    Wanted.insert(Wanted.begin(), {4 * Chunk + 8, 4 * Chunk + 11});
    QTest::newRow("packed chunks changed and cut") << Many << Wanted;
}

void tst_LogLineSet::operations()
{
    QFETCH(TRuns, ops);
    QFETCH(TRuns, runs);
    TLogLineSet Set;
    for (const auto &[A, B] : ops) {
        if (A == -1 && B == -1)
            Set.Clear();
        else if (B == -1)
            Set.RemoveBelow(A);
        else
            Set.Add(A, B);
    }
    CheckAgainst(Set, TExpected{runs});
}

void tst_LogLineSet::agreesWithPlainBitsUnderRandomChanges()
{
    constexpr qint64 Lines = 11 * Chunk;
    std::vector<bool> Plain(Lines, false);
    TLogLineSet Set;
    QRandomGenerator Random(20260101);
    for (int Step = 0; Step < 3000; ++Step) {
        const qint64 From = Random.bounded(Lines);
        // Mostly short runs, as entries are; now and then a long one across chunks.
        const qint64 Length = Step % 50 == 0 ? Random.bounded(3 * Chunk) : Random.bounded(1, 40);
        const qint64 To = std::min(Lines, From + Length);
        // Now and then the oldest lines go; later adds may still come below them.
        const bool Removes = Step % 700 == 699;
        if (Removes)
            Set.RemoveBelow(From);
        else
            Set.Add(From, To);
        for (qint64 L = Removes ? 0 : From; L < (Removes ? From : To); ++L) Plain[std::size_t(L)] = !Removes;
        if (Step % 500 != 0 && Step != 2999) continue;
        TExpected Expected;
        for (qint64 L = 0; L < Lines; ++L) {
            if (!Plain[std::size_t(L)]) continue;
            if (!Expected.Runs.empty() && Expected.Runs.back().second == L)
                ++Expected.Runs.back().second;
            else
                Expected.Runs.emplace_back(L, L + 1);
        }
        QCOMPARE(AllRuns(Set), Expected.Runs);
        QCOMPARE(Set.Count(), Expected.Count());
        for (int Probe = 0; Probe < 2000; ++Probe) {
            const qint64 Line = Random.bounded(Lines);
            QCOMPARE(Set.Contains(Line), bool(Plain[std::size_t(Line)]));
            QCOMPARE(Set.Next(Line), Expected.Next(Line));
            QCOMPARE(Set.Previous(Line), Expected.Previous(Line));
        }
    }
}

void tst_LogLineSet::copiesKeepWhatTheySawWhileTheOriginalChanges()
{
    TLogLineSet Set;
    TExpected Before;
    for (qint64 C = 0; C < 7; ++C) {
        Set.Add(C * Chunk + 100, C * Chunk + 110);
        Before.Runs.emplace_back(C * Chunk + 100, C * Chunk + 110);
    }
    const TLogLineSet Copy = Set;
    TLogLineSet Assigned;
    Assigned = Copy;
    // Into raw and packed chunks alike, below the copy's members, and a clear.
    Set.Add(6 * Chunk + 105, 6 * Chunk + 200);
    Set.Add(0, 3);
    Set.Add(8 * Chunk, 10 * Chunk);
    CheckAgainst(Copy, Before);
    Set.RemoveBelow(3 * Chunk + 105);
    CheckAgainst(Copy, Before);
    CheckAgainst(Set,
        TExpected{{{3 * Chunk + 105, 3 * Chunk + 110}, {4 * Chunk + 100, 4 * Chunk + 110},
            {5 * Chunk + 100, 5 * Chunk + 110}, {6 * Chunk + 100, 6 * Chunk + 200}, {8 * Chunk, 10 * Chunk}}});
    Set.Clear();
    CheckAgainst(Copy, Before);
    CheckAgainst(Assigned, Before);
    QVERIFY(Set.Empty());
    // A copy changed leaves the one it came from alone.
    TLogLineSet Changed = Copy;
    Changed.Add(1, 2);
    CheckAgainst(Copy, Before);
    // A set moved from reads as empty and takes new lines.
    TLogLineSet Moved = std::move(Changed);
    QCOMPARE(Moved.Count(), Before.Count() + 1);
    QVERIFY(Changed.Empty()); // NOLINT(bugprone-use-after-move): what a moved-from set reads as
    QCOMPARE(Changed.Next(-1), -1);
    Changed.Add(4, 5);
    CheckAgainst(Changed, TExpected{{{4, 5}}});
}

void tst_LogLineSet::copyReadOnAnotherThreadWhileTheOriginalGrows()
{
    // The original grows on this thread as a filter's results come in, while a reader goes
    // over a copy taken before: the copy never changes under it.
    TLogLineSet Set;
    for (qint64 C = 0; C < 12; ++C) Set.Add(C * Chunk + 3 * C, C * Chunk + 3 * C + 2);
    const TLogLineSet Copy = Set;
    const TRuns Seen = AllRuns(Copy);
    std::atomic<bool> Done = false;
    std::atomic<int> Differed = 0;
    std::thread Reader([&] {
        TLogLineSet Mine = Copy;
        for (int Pass = 0; Pass < 200 && !Done; ++Pass) {
            if (AllRuns(Mine) != Seen) ++Differed;
            for (qint64 Line = Mine.First(); Line >= 0; Line = Mine.Next(Line))
                if (!Mine.Contains(Line)) ++Differed;
        }
    });
    for (qint64 Line = 0; Line < 12 * Chunk; Line += 37) Set.Add(Line, Line + 5);
    Set.RemoveBelow(2 * Chunk);
    Done = true;
    Reader.join();
    QCOMPARE(Differed.load(), 0);
    QCOMPARE(AllRuns(Copy), Seen);
}

void tst_LogLineSet::packedChunksAreSmallAndReadBack()
{
    // Entries of three lines, one in seven of them shown, over forty chunks: a filter by
    // source. Packed chunks take a small part of a bitmap's eight KiB each.
    constexpr qint64 Chunks = 40;
    TLogLineSet Set;
    TExpected Expected;
    QRandomGenerator Random(7);
    for (qint64 Line = 0; Line < Chunks * Chunk; Line += 3) {
        if (Random.bounded(7) != 0) continue;
        Set.Add(Line, Line + 3);
        if (!Expected.Runs.empty() && Expected.Runs.back().second == Line)
            Expected.Runs.back().second += 3;
        else
            Expected.Runs.emplace_back(Line, Line + 3);
    }
    QVERIFY2(Set.MemoryBytes() < std::size_t(Chunks) * 8192 / 2, QByteArray::number(qulonglong(Set.MemoryBytes())));
    QCOMPARE(AllRuns(Set), Expected.Runs);
    QCOMPARE(Set.Count(), Expected.Count());
    // Read back from the far end first, so that every chunk is unpacked anew.
    for (qint64 Line = Chunks * Chunk; Line >= 0; Line -= 997) {
        QCOMPARE(Set.Previous(Line), Expected.Previous(Line));
        QCOMPARE(Set.Next(Line), Expected.Next(Line));
    }
    // A copy's reads fill a cache of its own; the chunks themselves are not counted twice.
    const TLogLineSet Copy = Set;
    QCOMPARE(Copy.Next(5 * Chunk), Expected.Next(5 * Chunk));
    QVERIFY(Copy.MemoryBytes() <= Set.MemoryBytes() + 2 * 8192 + 1024);
}

QTEST_APPLESS_MAIN(tst_LogLineSet)
#include "tst_LogLineSet.moc"
