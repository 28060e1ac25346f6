// SPDX-FileCopyrightText: 2026 Kestrune developers
// SPDX-License-Identifier: MIT

#include "LogByteNeedle.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Searches raw bytes for a needle by testing its first and last bytes at each possible start, and
// comparing the whole needle only where both fit. The constructor folds the needle and prepares
// those two bytes once; Find then uses them on sixteen starts at a time where SSE2 is present, and
// one at a time for the rest. FindNonAscii scans in the same two stages.
bool IsAsciiLetter(char C)
{
    return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z');
}

char Folded(char C)
{
    return C >= 'A' && C <= 'Z' ? static_cast<char>(C | 0x20) : C;
}

} // namespace

TLogByteNeedle::TLogByteNeedle(QByteArray Bytes, bool AsciiCaseless)
    : FBytes(std::move(Bytes))
    , FCaseless(AsciiCaseless)
{
    // front() and back() need at least one byte; Find answers End for an empty needle.
    if (FBytes.isEmpty()) return;
    if (FCaseless)
        for (char &C : FBytes) C = Folded(C);
    FFirst = FBytes.front();
    FLast = FBytes.back();
    // x | 0x20 is a lower-case letter only for that letter and its upper case.
    FFirstFold = FCaseless && IsAsciiLetter(FFirst) ? 0x20 : 0;
    FLastFold = FCaseless && IsAsciiLetter(FLast) ? 0x20 : 0;
}

bool TLogByteNeedle::EqualAt(const char *At) const
{
    // Both ways read the needle's full length from At, so the caller must have checked that it
    // fits.
    if (!FCaseless) return std::memcmp(At, FBytes.constData(), static_cast<std::size_t>(FBytes.size())) == 0;
    for (qsizetype I = 0; I < FBytes.size(); ++I)
        if (Folded(At[I]) != FBytes[I]) return false;
    return true;
}

const char *TLogByteNeedle::Find(const char *At, const char *End) const
{
    const qsizetype Length = FBytes.size();
    if (Length == 0 || End - At < Length) return End;
    // The last place a match may start.
    const char *const Last = End - Length;
#if defined(__SSE2__)
    // Sixteen places at a time, by their first and last bytes; only those that pass both are
    // compared whole.
    const __m128i First = _mm_set1_epi8(FFirst), Final = _mm_set1_epi8(FLast);
    const __m128i FirstFold = _mm_set1_epi8(FFirstFold), FinalFold = _mm_set1_epi8(FLastFold);
    // Sixteen starts must remain, or the second load would pass End. With Length 3 and 18 bytes
    // left, Last - At is 15 and the loads cover bytes 0 to 15 and 2 to 17.
    for (; Last - At >= 15; At += 16) {
        const __m128i Starts = _mm_loadu_si128(reinterpret_cast<const __m128i *>(At));
        const __m128i Ends = _mm_loadu_si128(reinterpret_cast<const __m128i *>(At + Length - 1));
        unsigned Mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(Starts, FirstFold), First),
                _mm_cmpeq_epi8(_mm_or_si128(Ends, FinalFold), Final))));
        // Lowest bit first gives the earliest match: mask 10100 tries At + 2, then At + 4.
        for (; Mask; Mask &= Mask - 1) {
            const char *Place = At + __builtin_ctz(Mask);
            if (EqualAt(Place)) return Place;
        }
    }
#endif
    for (; At <= Last; ++At)
        if (static_cast<char>(At[0] | FFirstFold) == FFirst && static_cast<char>(At[Length - 1] | FLastFold) == FLast
            && EqualAt(At))
            return At;
    return End;
}

const char *FindNonAscii(const char *At, const char *End)
{
#if defined(__SSE2__)
    // The mask gathers each byte's top bit, which is set exactly for values from 0x80 up.
    for (; End - At >= 16; At += 16)
        if (const int Mask = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(At))))
            return At + __builtin_ctz(static_cast<unsigned>(Mask));
#endif
    for (; At < End; ++At)
        if (static_cast<unsigned char>(*At) >= 0x80) return At;
    return End;
}
