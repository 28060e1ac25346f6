// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogLineSet.h"

#include <QByteArray>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <zstd.h>

namespace {

constexpr int ChunkShift = 16;
constexpr qint64 ChunkLines = qint64(1) << ChunkShift;
constexpr qint64 OffsetMask = ChunkLines - 1;
// 1024 words, so a plain bitmap takes 8 KiB.
constexpr int Words = int(ChunkLines / 64);
using TBits = std::array<std::uint64_t, Words>;
// Chunks kept as plain bitmaps while they are written: the fronts that a filter's results grow
// from (up and down from where it started, and the newest lines), so that a chunk is not packed
// again for every piece of it that arrives.
constexpr std::size_t MaxRawChunks = 4;
// A low level favours speed over size: a chunk is packed as soon as too many are raw.
constexpr int PackLevel = 1;

// Bits from Bit to the end of its word: 66 gives bits 2 to 63 of word 1. The mask keeps the shift
// below 64, past which it is undefined.
std::uint64_t BitsFrom(int Bit)
{
    return ~std::uint64_t(0) << (Bit & 63);
}
std::uint64_t BitsUpTo(int Bit) // bits 0 to Bit of its word
{
    return ~std::uint64_t(0) >> (63 - (Bit & 63));
}

// The first member at or after Bit, or ChunkLines.
int NextMember(const TBits &Bits, int Bit)
{
    // Callers pass ChunkLines itself when a run reaches the chunk's end; its word would lie past
    // the array.
    if (Bit >= ChunkLines) return int(ChunkLines);
    int Word = Bit >> 6;
    std::uint64_t Left = Bits[Word] & BitsFrom(Bit);
    while (!Left) {
        if (++Word == Words) return int(ChunkLines);
        Left = Bits[Word];
    }
    return Word * 64 + std::countr_zero(Left);
}

// The first line at or after Bit that is not a member, or ChunkLines.
int NextGap(const TBits &Bits, int Bit)
{
    if (Bit >= ChunkLines) return int(ChunkLines);
    int Word = Bit >> 6;
    // Inverted, so that lines that are not members are the set bits to look for.
    std::uint64_t Left = ~Bits[Word] & BitsFrom(Bit);
    while (!Left) {
        if (++Word == Words) return int(ChunkLines);
        Left = ~Bits[Word];
    }
    return Word * 64 + std::countr_zero(Left);
}

// The last member at or before Bit, or -1.
int PreviousMember(const TBits &Bits, int Bit)
{
    if (Bit < 0) return -1;
    int Word = Bit >> 6;
    std::uint64_t Left = Bits[Word] & BitsUpTo(Bit);
    while (!Left) {
        if (--Word < 0) return -1;
        Left = Bits[Word];
    }
    // With only bit 5 set in word 0 there are 58 leading zeros, and 63 - 58 gives 5.
    return Word * 64 + 63 - std::countl_zero(Left);
}

// Sets (or clears) bits From to To - 1 and returns how many changed.
int Change(TBits &Bits, int From, int To, bool Set)
{
    int Changed = 0;
    for (int Word = From >> 6; Word <= (To - 1) >> 6; ++Word) {
        std::uint64_t Mask = ~std::uint64_t(0);
        if (Word == From >> 6) Mask &= BitsFrom(From);
        if (Word == (To - 1) >> 6) Mask &= BitsUpTo(To - 1);
        const std::uint64_t Before = Bits[Word];
        Bits[Word] = Set ? Before | Mask : Before & ~Mask;
        Changed += std::popcount(Before ^ Bits[Word]);
    }
    return Changed;
}

// One context of each kind per thread: a set packs and reads on whichever thread holds it.
struct TContexts {
    ZSTD_CCtx *Pack = ZSTD_createCCtx();
    ZSTD_DCtx *Unpack = ZSTD_createDCtx();
    ~TContexts()
    {
        ZSTD_freeDCtx(Unpack);
        ZSTD_freeCCtx(Pack);
    }
};
TContexts &Contexts()
{
    thread_local TContexts Made;
    return Made;
}

QByteArray Packed(const TBits &Bits)
{
    // Sized for the worst case, so the output fits; squeeze then gives back what was not used.
    QByteArray Out(qsizetype(ZSTD_compressBound(sizeof(TBits))), Qt::Uninitialized);
    const std::size_t Size = ZSTD_compressCCtx(
        Contexts().Pack, Out.data(), std::size_t(Out.size()), Bits.data(), sizeof(TBits), PackLevel);
    if (ZSTD_isError(Size)) return {};
    Out.truncate(qsizetype(Size));
    Out.squeeze();
    return Out;
}

void Unpack(const QByteArray &From, TBits &Into)
{
    const std::size_t Size = ZSTD_decompressDCtx(
        Contexts().Unpack, Into.data(), sizeof(TBits), From.constData(), std::size_t(From.size()));
    // Anything but exactly one bitmap leaves Into all zero, not partly filled.
    if (ZSTD_isError(Size) || Size != sizeof(TBits)) Into.fill(0);
}

} // namespace

// State says which field holds the members: Raw or Packed for those states, neither for Empty and
// Full. Count is 32 bits wide because a full chunk's 65536 does not fit in 16, while the offsets,
// at most 65535, do.
struct TLogLineSet::TChunk {
    enum class TState : std::uint8_t { Empty, Full, Raw, Packed };
    TState State = TState::Empty;
    // For Raw and Packed: members, and the offsets of the first and last, so that moving
    // across a chunk needs no unpacking.
    std::uint32_t Count = 0;
    std::uint16_t First = 0, Last = 0;
    std::shared_ptr<TBits> Raw; // shared with copies until it is written
    QByteArray Packed;
    bool Mixed() const { return State == TState::Raw || State == TState::Packed; }
};

// An unbroken row of chunks, Chunks[i] being number Base + i, with Empty ones filling the gaps.
// Count is the sum of the chunks' counts, and RawOrder names the chunks in state Raw; whoever
// changes a chunk's state or count must keep both in step.
struct TLogLineSet::TChunks {
    using TState = TChunk::TState;
    qint64 Base = 0; // the chunk number of Chunks[0]
    std::vector<TChunk> Chunks;
    std::vector<qint64> RawOrder; // raw chunks' numbers, least recently written first
    qint64 Count = 0;

    TChunk *Find(qint64 Number)
    {
        const qint64 At = Number - Base;
        return At >= 0 && At < qint64(Chunks.size()) ? &Chunks[std::size_t(At)] : nullptr;
    }
    // Grows the row at either end to reach Number: with Base 5, asking for chunk 3 puts two empty
    // chunks in front and makes Base 3. Growing can move the chunks, so references taken earlier
    // are not to be used after it.
    TChunk &Make(qint64 Number)
    {
        if (Chunks.empty()) Base = Number;
        if (Number < Base) {
            Chunks.insert(Chunks.begin(), std::size_t(Base - Number), TChunk{});
            Base = Number;
        }
        if (Number - Base >= qint64(Chunks.size())) Chunks.resize(std::size_t(Number - Base + 1));
        return Chunks[std::size_t(Number - Base)];
    }
    void ForgetRaw(qint64 Number) { std::erase(RawOrder, Number); }
    // A bitmap of the chunk that may be written: unpacked, or copied from one that a copy shares.
    TBits &Writable(qint64 Number, TChunk &Chunk)
    {
        if (Chunk.State == TState::Raw) {
            // Another holder means that a copy of the set still reads these bits, so the write
            // goes to a fresh bitmap.
            if (Chunk.Raw.use_count() > 1) Chunk.Raw = std::make_shared<TBits>(*Chunk.Raw);
            ForgetRaw(Number);
        } else {
            Chunk.Raw = std::make_shared<TBits>();
            if (Chunk.State == TState::Packed)
                Unpack(Chunk.Packed, *Chunk.Raw);
            else
                Chunk.Raw->fill(Chunk.State == TState::Full ? ~std::uint64_t(0) : 0);
            Chunk.Packed = QByteArray();
        }
        Chunk.State = TState::Raw;
        // Forgotten above if it was listed, so it is now listed once, as the latest written.
        RawOrder.push_back(Number);
        return *Chunk.Raw;
    }
    // After a write of a raw chunk: settles its state and bounds, and packs the stalest raw one.
    // Its bounds are the caller's to keep.
    void Written(qint64 Number, TChunk &Chunk)
    {
        // A chunk left with no members or all of them drops its bitmap for a plain state.
        if (Chunk.Count == 0 || Chunk.Count == ChunkLines) {
            Chunk = Chunk.Count ? FullChunk() : TChunk{};
            ForgetRaw(Number);
        }
        // One is enough, as a write makes at most one more chunk raw. The chunk just written is at
        // the back, so it is not the one packed.
        if (RawOrder.size() > MaxRawChunks) Pack(RawOrder.front());
    }
    static TChunk FullChunk()
    {
        return TChunk{TState::Full, std::uint32_t(ChunkLines), 0, std::uint16_t(OffsetMask), nullptr, {}};
    }
    void Pack(qint64 Number)
    {
        ForgetRaw(Number);
        TChunk *Chunk = Find(Number);
        if (!Chunk || Chunk->State != TState::Raw) return;
        Chunk->Packed = Packed(*Chunk->Raw);
        Chunk->Raw.reset();
        Chunk->State = TState::Packed;
    }
};

// Unpacked bitmaps, found again by the address of the packed bytes they came from. With two
// entries, reads going back and forth between two packed chunks unpack each only once.
struct TLogLineSet::TCache {
    struct TEntry {
        QByteArray Source; // held, so that its address names these bits while they are kept
        TBits Bits;
    };
    std::array<TEntry, 2> Entries;
    std::size_t Newest = 0;
};

TLogLineSet::TLogLineSet()
    : FChunks(std::make_shared<TChunks>())
{
}

TLogLineSet::~TLogLineSet() = default;

// The cache is not copied: each copy unpacks into its own, which lets copies be read on different
// threads.
TLogLineSet::TLogLineSet(const TLogLineSet &Other)
    : FChunks(Other.FChunks)
{
}

TLogLineSet &TLogLineSet::operator=(const TLogLineSet &Other)
{
    // The old cache may stay: its entries are matched by packed bytes that they hold themselves,
    // whichever chunks are now in use.
    if (this != &Other) FChunks = Other.FChunks;
    return *this;
}

// Leaves Other without chunks, a state that Chunks() and Own() both allow for.
TLogLineSet::TLogLineSet(TLogLineSet &&Other) noexcept
    : FChunks(std::move(Other.FChunks))
    , FCache(std::move(Other.FCache))
{
}

TLogLineSet &TLogLineSet::operator=(TLogLineSet &&Other) noexcept
{
    FChunks = std::move(Other.FChunks);
    FCache = std::move(Other.FCache);
    return *this;
}

const TLogLineSet::TChunks &TLogLineSet::Chunks() const
{
    // A set moved from reads as empty.
    static const TChunks None;
    return FChunks ? *FChunks : None;
}

// Copies the list of chunks when it is shared, but not the bitmaps: those stay shared until
// Writable has to change one. A reference got from Chunks() before may still be to the shared
// list.
TLogLineSet::TChunks &TLogLineSet::Own()
{
    if (!FChunks)
        FChunks = std::make_shared<TChunks>();
    else if (FChunks.use_count() > 1)
        FChunks = std::make_shared<TChunks>(*FChunks);
    return *FChunks;
}

// For mixed chunks only. Another call may unpack over the same cache entry, so use the result
// before calling again.
const std::uint64_t *TLogLineSet::BitsOf(const TChunk &Chunk) const
{
    if (Chunk.State == TChunk::TState::Raw) return Chunk.Raw->data();
    if (!FCache) FCache = std::make_unique<TCache>();
    for (const TCache::TEntry &Entry : FCache->Entries)
        if (!Entry.Source.isNull() && Entry.Source.constData() == Chunk.Packed.constData()) return Entry.Bits.data();
    // Flips between 0 and 1, so the entry filled longer ago is the one replaced.
    FCache->Newest = 1 - FCache->Newest;
    TCache::TEntry &Entry = FCache->Entries[FCache->Newest];
    Entry.Source = Chunk.Packed;
    Unpack(Entry.Source, Entry.Bits);
    return Entry.Bits.data();
}

namespace {
// Undoes the data() by which BitsOf hands out a TBits; the header knows only plain words.
const TBits &AsBits(const std::uint64_t *Words)
{
    return *reinterpret_cast<const TBits *>(Words);
}
} // namespace

bool TLogLineSet::Contains(qint64 Line) const
{
    if (Line < 0) return false;
    const TChunks &All = Chunks();
    const qint64 At = (Line >> ChunkShift) - All.Base;
    if (At < 0 || At >= qint64(All.Chunks.size())) return false;
    const TChunk &Chunk = All.Chunks[std::size_t(At)];
    if (!Chunk.Mixed()) return Chunk.State == TChunk::TState::Full;
    const int Bit = int(Line & OffsetMask);
    // Offsets outside the chunk's bounds are answered without unpacking it.
    if (Bit < Chunk.First || Bit > Chunk.Last) return false;
    return (BitsOf(Chunk)[Bit >> 6] >> (Bit & 63)) & 1;
}

qint64 TLogLineSet::Next(qint64 Line) const
{
    const TChunks &All = Chunks();
    // Starting no lower than the first chunk keeps At from being negative; a Line past the last
    // chunk skips the loop.
    qint64 From = std::max<qint64>(Line + 1, All.Base << ChunkShift);
    for (qint64 At = (From >> ChunkShift) - All.Base; At < qint64(All.Chunks.size()); ++At) {
        const TChunk &Chunk = All.Chunks[std::size_t(At)];
        const qint64 Start = (All.Base + At) << ChunkShift;
        // The offset to look from: that of From in the first chunk visited, 0 in later ones.
        const int Bit = int(std::max(From, Start) - Start);
        if (Chunk.State == TChunk::TState::Full) return Start + Bit;
        if (!Chunk.Mixed() || Bit > Chunk.Last) continue;
        if (Bit <= Chunk.First) return Start + Chunk.First;
        // Bit is past First and not past Last here, so a member is sure to be found in this chunk.
        return Start + NextMember(AsBits(BitsOf(Chunk)), Bit);
    }
    return -1;
}

qint64 TLogLineSet::Previous(qint64 Line) const
{
    const TChunks &All = Chunks();
    if (All.Chunks.empty() || Line <= 0) return -1;
    const qint64 End = (All.Base + qint64(All.Chunks.size())) << ChunkShift;
    // Cut to the last line the chunks cover, so At stays within them; a Line below the first chunk
    // makes At negative and gives -1.
    const qint64 To = std::min(Line - 1, End - 1);
    for (qint64 At = (To >> ChunkShift) - All.Base; At >= 0; --At) {
        const TChunk &Chunk = All.Chunks[std::size_t(At)];
        const qint64 Start = (All.Base + At) << ChunkShift;
        // In chunks before the one holding To, this is the last offset, 65535.
        const int Bit = int(std::min(To - Start, OffsetMask));
        if (Chunk.State == TChunk::TState::Full) return Start + Bit;
        if (!Chunk.Mixed() || Bit < Chunk.First) continue;
        if (Bit >= Chunk.Last) return Start + Chunk.Last;
        return Start + PreviousMember(AsBits(BitsOf(Chunk)), Bit);
    }
    return -1;
}

qint64 TLogLineSet::Last() const
{
    const TChunks &All = Chunks();
    // Asks from the line just past the last chunk, since Previous looks strictly below its
    // argument.
    return All.Chunks.empty() ? -1 : Previous((All.Base + qint64(All.Chunks.size())) << ChunkShift);
}

qint64 TLogLineSet::Count() const
{
    return Chunks().Count;
}

qint64 TLogLineSet::CountIn(qint64 From, qint64 To) const
{
    const TChunks &All = Chunks();
    From = std::max(From, All.Base << ChunkShift);
    To = std::min(To, (All.Base + qint64(All.Chunks.size())) << ChunkShift);
    qint64 Members = 0;
    // Starts at the beginning of From's chunk. For 65530 to 131080, chunk 0 is cut to its last 6
    // lines, chunk 1 is whole, and chunk 2 is cut to its first 8.
    for (qint64 Start = From & ~OffsetMask; Start < To; Start += ChunkLines) {
        const TChunk &Chunk = All.Chunks[std::size_t((Start >> ChunkShift) - All.Base)];
        const qint64 Low = std::max(From, Start), High = std::min(To, Start + ChunkLines);
        if (Chunk.State == TChunk::TState::Full) Members += High - Low;
        if (!Chunk.Mixed()) continue;
        // A whole chunk is counted already; only a chunk cut by the range is read.
        if (Low == Start && High == Start + ChunkLines) {
            Members += Chunk.Count;
            continue;
        }
        const TBits &Bits = AsBits(BitsOf(Chunk));
        const int Last = int(High - Start) - 1;
        for (int Word = int(Low - Start) >> 6; Word <= Last >> 6; ++Word) {
            std::uint64_t Mask = ~std::uint64_t(0);
            if (Word == int(Low - Start) >> 6) Mask &= BitsFrom(int(Low - Start));
            if (Word == Last >> 6) Mask &= BitsUpTo(Last);
            Members += std::popcount(Bits[std::size_t(Word)] & Mask);
        }
    }
    return Members;
}

void TLogLineSet::Runs(qint64 From, qint64 To, TRuns &Into) const
{
    const TChunks &All = Chunks();
    From = std::max(From, All.Base << ChunkShift);
    To = std::min(To, (All.Base + qint64(All.Chunks.size())) << ChunkShift);
    const std::size_t Before = Into.size();
    // Joins runs that meet at a chunk's border: members 65535 and 65536 give one run, [65535,
    // 65537). The size check keeps it from extending a run that was in Into before the call.
    const auto AddRun = [&](qint64 First, qint64 End) {
        if (Into.size() > Before && Into.back().second == First)
            Into.back().second = End;
        else
            Into.emplace_back(First, End);
    };
    for (qint64 Start = From & ~OffsetMask; Start < To; Start += ChunkLines) {
        const TChunk &Chunk = All.Chunks[std::size_t((Start >> ChunkShift) - All.Base)];
        const qint64 Low = std::max(From, Start), High = std::min(To, Start + ChunkLines);
        if (Chunk.State == TChunk::TState::Full) AddRun(Low, High);
        if (!Chunk.Mixed() || High - Start <= Chunk.First || Low - Start > Chunk.Last) continue;
        const TBits &Bits = AsBits(BitsOf(Chunk));
        const int End = int(High - Start);
        // Leaps from member to gap and back, so the cost goes by runs and words, not lines. A run
        // going past the range is cut at End.
        for (int Bit = NextMember(Bits, int(Low - Start)); Bit < End;) {
            const int Gap = std::min(NextGap(Bits, Bit), End);
            AddRun(Start + Bit, Start + Gap);
            Bit = NextMember(Bits, Gap);
        }
    }
}

void TLogLineSet::Add(qint64 From, qint64 To)
{
    From = std::max<qint64>(From, 0);
    // Checked before Own, so that adding nothing does not copy shared chunks.
    if (From >= To) return;
    TChunks &All = Own();
    for (qint64 Number = From >> ChunkShift; Number <= (To - 1) >> ChunkShift; ++Number) {
        TChunk &Chunk = All.Make(Number);
        if (Chunk.State == TChunk::TState::Full) continue;
        const qint64 Start = Number << ChunkShift;
        // Offsets in this chunk, High exclusive: adding 65530 to 65540 gives 65530 and 65536 in
        // chunk 0, then 0 and 4 in chunk 1.
        const int Low = int(std::max(From, Start) - Start), High = int(std::min(To, Start + ChunkLines) - Start);
        // A chunk covered whole needs no bitmap. Only the lines it lacked are added to the total,
        // and it leaves RawOrder in case it was raw.
        if (Low == 0 && High == ChunkLines) {
            All.Count += ChunkLines - Chunk.Count;
            All.ForgetRaw(Number);
            Chunk = TChunks::FullChunk();
            continue;
        }
        // An empty chunk's First and Last are 0 without meaning anything; taking the minimum with
        // them would leave First at 0.
        const bool WasEmpty = Chunk.Count == 0;
        const int Added = Change(All.Writable(Number, Chunk), Low, High, true);
        Chunk.First = std::uint16_t(WasEmpty ? Low : std::min<int>(Chunk.First, Low));
        Chunk.Last = std::uint16_t(WasEmpty ? High - 1 : std::max<int>(Chunk.Last, High - 1));
        Chunk.Count += std::uint32_t(Added);
        All.Count += Added;
        // Must come last: it goes by Count, and may replace the chunk with a full one or pack
        // another.
        All.Written(Number, Chunk);
    }
}

// Drops whole chunks from the front, then clears the start of the chunk that Line falls in. Line
// itself stays if it was a member.
void TLogLineSet::RemoveBelow(qint64 Line)
{
    // Looks at the shared chunks first, so that a call with nothing to drop makes no copy.
    const TChunks &Seen = Chunks();
    if (Seen.Chunks.empty() || Line <= Seen.Base << ChunkShift) return;
    TChunks &All = Own();
    const qint64 Number = Line >> ChunkShift;
    // Chunks wholly below Line, at most all there are.
    const std::size_t Gone = std::size_t(std::clamp<qint64>(Number - All.Base, 0, qint64(All.Chunks.size())));
    for (std::size_t At = 0; At < Gone; ++At) {
        All.Count -= All.Chunks[At].Count;
        All.ForgetRaw(All.Base + qint64(At));
    }
    All.Chunks.erase(All.Chunks.begin(), All.Chunks.begin() + std::ptrdiff_t(Gone));
    All.Base += qint64(Gone);
    if (All.Chunks.empty()) {
        All.Base = 0;
        return;
    }
    TChunk *Chunk = All.Find(Number);
    const int Bit = int(Line & OffsetMask);
    // Nothing to clear when Line begins the chunk or no member lies below it; returning here also
    // spares unpacking.
    if (!Chunk || Bit == 0 || Chunk->State == TChunk::TState::Empty || (Chunk->Mixed() && Bit <= Chunk->First)) return;
    TBits &Bits = All.Writable(Number, *Chunk);
    const int Removed = Change(Bits, 0, Bit, false);
    Chunk->Count -= std::uint32_t(Removed);
    // If no member is left, NextMember gives 65536, which becomes 0 in 16 bits; Count is then 0,
    // and Written puts an empty chunk in place. Last needs no change, as only lower lines go.
    Chunk->First = std::uint16_t(NextMember(Bits, Bit));
    All.Count -= Removed;
    All.Written(Number, *Chunk);
}

void TLogLineSet::Clear()
{
    // A new object, not an emptied one: copies that share the old chunks keep them.
    FChunks = std::make_shared<TChunks>();
}

std::size_t TLogLineSet::MemoryBytes() const
{
    const TChunks &All = Chunks();
    std::size_t Bytes = sizeof(*this) + sizeof(TChunks) + All.Chunks.capacity() * sizeof(TChunk)
        + All.RawOrder.capacity() * sizeof(qint64);
    for (const TChunk &Chunk : All.Chunks) {
        if (Chunk.State == TChunk::TState::Raw) Bytes += sizeof(TBits);
        if (Chunk.State == TChunk::TState::Packed) Bytes += std::size_t(Chunk.Packed.capacity());
    }
    if (FCache) Bytes += sizeof(TCache);
    return Bytes;
}
