/*
 * lz77_reference.h - test helper: the LZ77 matcher as it stood before its
 * loops were specialised for speed, kept in plain scalar code (bitwise
 * CRC-32C hash, byte-by-byte match measurement) so that the library's parse
 * can be compared with it array for array, count for count and table entry
 * for table entry.
 */
#ifndef VOKDC_TESTS_DEFLATE_LZ77_REFERENCE_H
#define VOKDC_TESTS_DEFLATE_LZ77_REFERENCE_H

#include <stdint.h>
#include <string.h>

#include "vokdc_deflate.h"

namespace vok::lz77ref {




// Head entries at or below this value are never candidates; the window move
// saturates at it.
inline constexpr int32_t kNoPosition = -32768;
inline constexpr uint32_t kMaxMatch = 258;
inline constexpr uint32_t kMinChainedMatch = 4;
// Bytes a non-final call keeps after its last parsed position, so that match
// measurement never needs a bounds check.
inline constexpr int32_t kLookahead = 261;

// Length code (0..28) of length - 3, and distance code (0..29) of a slot.
struct Lz77CodeMaps {
    uint8_t lengthCode[256];
    uint8_t distCode[512];  // distance - 1 below 256, else 256 + ((distance - 1) >> 7)
};

constexpr Lz77CodeMaps makeLz77CodeMaps() {
    constexpr uint8_t lengthExtra[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                         2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
    constexpr uint8_t distExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                       6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
    Lz77CodeMaps m{};
    int x = 0;
    for (int c = 0; c < 28; ++c) {
        for (int k = 0; k < (1 << lengthExtra[c]); ++k) m.lengthCode[x++] = uint8_t(c);
    }
    m.lengthCode[255] = 28;  // 258 has a code of its own; 257 stays with code 27
    x = 0;
    for (int c = 0; c < 30; ++c) {
        for (int k = 0; k < (1 << distExtra[c]); ++k, ++x) {
            if (x < 256) m.distCode[x] = uint8_t(c);
            else m.distCode[256 + (x >> 7)] = uint8_t(c);
        }
    }
    return m;
}

inline constexpr Lz77CodeMaps kLz77Codes = makeLz77CodeMaps();

inline uint32_t distanceCode(uint32_t distance) {
    uint32_t x = distance - 1u;
    uint32_t slot = x < 256u ? x : 256u + ((x >> 7) & 255u);  // a select, not a branch
    return kLz77Codes.distCode[slot];
}

inline uint32_t load32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// Chained-mode hash: CRC-32C of the little-endian word at p from a zero
// register, no final complement, masked to the table.
inline uint32_t hashChained(const uint8_t* p, uint32_t mask) {
    uint32_t crc = 0;
    for (int k = 0; k < 4; ++k) {
        crc ^= p[k];
        for (int b = 0; b < 8; ++b) crc = (crc >> 1) ^ (0x82F63B78u & (0u - (crc & 1u)));
    }
    return crc & mask;
}

// One step of the single-probe mode's rolling 3-byte hash.
inline uint32_t hashRoll(uint32_t h, uint8_t next, uint32_t mask) { return ((h << 5) ^ next) & mask; }

// Number of equal leading bytes of a and b, at most cap. Reads only a[0..cap)
// and b[0..cap): 16 bytes per step while a whole step fits, then bytes.
inline uint32_t matchLength(const uint8_t* a, const uint8_t* b, uint32_t cap) {
    uint32_t n = 0;
    while (n < cap && a[n] == b[n]) ++n;
    return n;
}

// What every parse works on: the caller's buffers and tables, with the
// output written so far. Built on the stack per call and never escapes, so
// the compiler keeps its fields in registers.
struct Lz77Stream {
    const uint8_t* src;     // offset 0
    const uint8_t* win;     // end of the history: offset 0 of the window
    int32_t len;            // source bytes (not negative)
    uint32_t start;         // stream position of offset 0
    int32_t* head;
    int32_t* prev;
    uint32_t hashMask;
    uint32_t windowMask;    // windowSize - 1
    VokDeflateCodeEntry* litLenCount;
    VokDeflateCodeEntry* distCount;
    uint8_t* outLitLen;
    uint16_t* outDist;
    int32_t room;           // entries the arrays can take (not negative)
    int32_t written;        // entries written
    bool flat;              // contiguous() and every position of the call non-negative

    bool contiguous() const { return win == src; }

    uint8_t byteAt(int32_t off) const { return off >= 0 ? src[off] : win[off]; }

    int32_t positionOf(int32_t off) const { return int32_t(start + uint32_t(off)); }

    // Distance from offset i back to the position held by a table entry, or 0
    // when the entry is no candidate: -32768 or below, at or above i, or
    // windowSize or more bytes back.
    uint32_t candidateDistance(int32_t i, int32_t entry) const {
        if (entry <= kNoPosition) return 0;
        uint32_t d = start + uint32_t(i) - uint32_t(entry);
        return d - 1u < windowMask ? d : 0;
    }

    // Equal leading bytes of offsets i and i - d, at most cap (i + cap <= len).
    // When the candidate starts in a window apart from the source, the
    // comparison crosses from the window's end to the source's start.
    uint32_t measure(int32_t i, uint32_t d, uint32_t cap) const {
        const uint8_t* a = src + i;
        int32_t j = i - int32_t(d);
        if (j >= 0 || contiguous()) return matchLength(a, a - d, cap);
        uint32_t inWindow = uint32_t(-j);
        if (cap <= inWindow) return matchLength(a, win + j, cap);
        uint32_t n = matchLength(a, win + j, inWindow);
        if (n < inWindow) return n;
        return n + matchLength(a + n, src, cap - n);
    }

    uint32_t hashAt(int32_t i) const { return hashChained(src + i, hashMask); }

    // Chained insert of offset i under its hash h; returns the head entry it
    // replaced.
    int32_t insertHashed(int32_t i, uint32_t h) {
        int32_t old = head[h];
        int32_t p = positionOf(i);
        prev[uint32_t(p) & windowMask] = old;
        head[h] = p;
        return old;
    }

    int32_t insert(int32_t i) { return insertHashed(i, hashAt(i)); }


    void insertRange(int32_t from, int32_t to) {  // offsets [from, to)
        for (int32_t q = from; q < to; ++q) insert(q);
    }

    // Final positions that are not inserted: a prev slot that could lead a
    // later chain to a position at or above this one, or to one before the
    // call, is cleared to -windowSize.
    void retirePrev(int32_t i) {
        int32_t p = positionOf(i);
        int32_t& slot = prev[uint32_t(p) & windowMask];
        if (slot >= p || slot < int32_t(start)) slot = -int32_t(windowMask + 1u);
    }

    bool full() const { return written >= room; }

    void literal(uint8_t b) {
        outLitLen[written] = b;
        outDist[written] = 0;
        litLenCount[b].codeOrCount = uint16_t(litLenCount[b].codeOrCount + 1u);
        ++written;
    }

    void match(uint32_t length, uint32_t distance) {
        outLitLen[written] = uint8_t(length - 3u);
        outDist[written] = uint16_t(distance);
        VokDeflateCodeEntry& l = litLenCount[257u + kLz77Codes.lengthCode[length - 3u]];
        l.codeOrCount = uint16_t(l.codeOrCount + 1u);
        VokDeflateCodeEntry& d = distCount[distanceCode(distance)];
        d.codeOrCount = uint16_t(d.codeOrCount + 1u);
        ++written;
    }
};

struct Lz77Match {
    uint32_t length;    // best length (at least the starting value)
    uint32_t distance;  // 0 when no candidate was taken
};

// Chain walk from the head entry read for offset i. A candidate is taken when
// it is strictly longer than the best so far (which starts at best); the walk
// ends after budget candidates, at the first entry that is no candidate, at a
// match of niceLength, or at a match of cap bytes. With kGoodRule, the first
// taken candidate measured while best < 16 whose first 16 bytes match at
// least goodLength cuts the budget to chainLimit >> 2.
// kFlat: the window and the source are one buffer, so every candidate is read
// straight, and every position of the call lies in 0..2^31-1, so an entry of
// -32768 or below is always windowSize or more back and fails the distance
// test by itself.
template <bool kGoodRule, bool kFlat>
inline Lz77Match walkChainIn(const Lz77Stream& s, int32_t i, int32_t entry, int32_t budget, uint32_t best,
                             uint32_t cap, uint32_t nice, uint32_t good, int32_t chainLimit) {
    Lz77Match m{best, 0};
    if (best >= cap || budget <= 0) return m;
    const uint8_t* const a = s.src + i;
    const int32_t* const prev = s.prev;
    const uint32_t wmask = s.windowMask;
    const uint32_t here = s.start + uint32_t(i);
    uint32_t off = best - 3u;
    uint32_t farWord = load32(a + off);  // the 4 bytes ending at the current best length
    int32_t remaining = budget;
    bool goodUsed = false;
    for (;;) {
        if (!kFlat && entry <= kNoPosition) break;
        const uint32_t d = here - uint32_t(entry);
        if (d - 1u >= wmask) break;
        // The next link is loaded before this candidate is compared, so that
        // the two memory accesses overlap.
        const int32_t next = prev[uint32_t(entry) & wmask];
        uint32_t n = 0;
        if (kFlat || d <= uint32_t(i)) {
            const uint8_t* b = a - d;
            if (load32(b + off) == farWord) n = matchLength(a, b, cap);
        } else {
            n = s.measure(i, d, cap);
        }
        if (n > m.length) {
            const uint32_t before = m.length;
            m.length = n;
            m.distance = d;
            if (n >= nice || n >= cap) break;
            // Tested after the end of the walk, which makes a cut budget moot.
            if (kGoodRule && !goodUsed && before < 16 && (n < 16 ? n : 16) >= good) {
                goodUsed = true;
                remaining = (chainLimit >> 2) - (budget - remaining);
            }
            off = n - 3u;
            farWord = load32(a + off);
        }
        if (--remaining <= 0) break;
        entry = next;
    }
    return m;
}

template <bool kGoodRule>
inline Lz77Match walkChain(const Lz77Stream& s, int32_t i, int32_t entry, int32_t budget, uint32_t best, uint32_t cap,
                           uint32_t nice, uint32_t good, int32_t chainLimit) {
    if (s.flat) return walkChainIn<kGoodRule, true>(s, i, entry, budget, best, cap, nice, good, chainLimit);
    return walkChainIn<kGoodRule, false>(s, i, entry, budget, best, cap, nice, good, chainLimit);
}



inline int32_t parseSingleProbe(Lz77Stream& io, int32_t flush) {
    // A private copy, so that the compiler keeps its fields in registers
    // across the stores to the tables and arrays.
    Lz77Stream s = io;
    const uint8_t* src = s.src;
    const int32_t len = s.len;
    const uint32_t mask = s.hashMask;
    int32_t* head = s.head;
    uint32_t h = len >= 3 ? (uint32_t(src[0]) << 5) ^ src[1] : 0u;
    int32_t i = 0;

    // One probe per position: the last position seen under the hash. Before
    // the lookahead every match may run to 258 bytes; after it, matches end
    // 2 bytes before the end of the source.
    auto run = [&](int32_t end, bool lookahead) {
        while (i < end && !s.full()) {
            h = hashRoll(h, src[i + 2], mask);
            int32_t entry = head[h];
            head[h] = s.positionOf(i);
            uint32_t d = s.candidateDistance(i, entry);
            if (d != 0) {
                uint32_t cap = lookahead ? kMaxMatch : uint32_t(len - 2 - i);
                if (cap > kMaxMatch) cap = kMaxMatch;
                uint32_t n = s.measure(i, d, cap);
                if (n >= 3) {
                    s.match(n, d);
                    int32_t stop = i + int32_t(n);
                    for (int32_t q = i + 1; q < stop; ++q) {
                        h = hashRoll(h, src[q + 2], mask);
                        head[h] = s.positionOf(q);
                    }
                    i = stop;
                    continue;
                }
            }
            s.literal(src[i]);
            ++i;
        }
    };

    run(len - (kLookahead - 1), true);
    if (flush >= 2) {
        run(len - 2, false);
        while (i < len && !s.full()) {
            s.literal(src[i]);
            ++i;
        }
    }
    io.written = s.written;
    return i;
}

namespace greedy_detail {

// Inner positions of a greedy match of length L and distance d at offset i
// enter the tables only for matches up to the lazy limit; a match that
// overlaps itself (a run) inserts only its last positions.
inline void insertGreedyInner(Lz77Stream& s, int32_t i, uint32_t L, uint32_t d, uint32_t lazyLimit) {
    if (d >= L) {
        if (L <= lazyLimit) s.insertRange(i + 1, i + int32_t(L));
    } else if (d <= lazyLimit) {
        int32_t from = int32_t(L - d) - 3;
        s.insertRange(i + (from > 1 ? from : 1), i + int32_t(L));
    }
}

}  // namespace greedy_detail
using namespace greedy_detail;

inline int32_t parseGreedy(Lz77Stream& io, const VokDeflateLevelParams& lim, int32_t flush) {
    Lz77Stream s = io;
    const int32_t len = s.len;
    const uint32_t nice = uint32_t(lim.niceLength);
    const uint32_t good = uint32_t(lim.goodLength);
    const uint32_t lazyLimit = uint32_t(lim.lazyLimit);
    const int32_t chain = lim.chainLimit;
    int32_t limit = len - kLookahead;
    if (flush < 2) {
        if (limit == 0) limit = 1;  // exactly the lookahead: one position
        if (limit <= 0) return 0;  // nothing written either
    }
    int32_t i = 0;
    // The hash of the next position is taken one step early, so that its
    // head entry is on its way from memory while this position is searched.
    uint32_t h = limit > 0 ? s.hashAt(0) : 0u;
    while (i < limit && !s.full()) {
        const uint32_t hNext = s.hashAt(i + 1);
        int32_t entry = s.insertHashed(i, h);
        Lz77Match m = walkChain<true>(s, i, entry, chain, 3, kMaxMatch, nice, good, chain);
        if (m.length >= kMinChainedMatch) {
            s.match(m.length, m.distance);
            insertGreedyInner(s, i, m.length, m.distance, lazyLimit);
            i += int32_t(m.length);
            h = s.hashAt(i);
        } else {
            s.literal(s.src[i]);
            ++i;
            h = hNext;
        }
    }
    if (flush < 2) {
        io.written = s.written;
        return i;
    }

    // To the end: matches stop 3 bytes before it.
    while (i < len - 3 && !s.full()) {
        int32_t entry = s.insert(i);
        uint32_t cap = uint32_t(len - 3 - i);
        if (cap > kMaxMatch) cap = kMaxMatch;
        Lz77Match m = walkChain<false>(s, i, entry, chain, 3, cap, nice, good, chain);
        if (m.length >= kMinChainedMatch) {
            s.match(m.length, m.distance);
            insertGreedyInner(s, i, m.length, m.distance, lazyLimit);
            i += int32_t(m.length);
        } else {
            s.literal(s.src[i]);
            ++i;
        }
    }
    while (i < len && !s.full()) {
        if (i < len - 3) s.insert(i);
        else s.retirePrev(i);
        s.literal(s.src[i]);
        ++i;
    }
    io.written = s.written;
    return i;
}



namespace lazy_detail {

// Inner positions of a match of length L and distance d that started at
// offset i - 1, except its last one; a match that overlaps itself (a run)
// inserts only its last positions.
inline void insertLazyInner(Lz77Stream& s, int32_t i, uint32_t L, uint32_t d) {
    int32_t from = 1;
    if (d < L) {
        int32_t f = int32_t(L - d) - 3;
        if (f > 1) from = f;
    }
    s.insertRange(i + from, i + int32_t(L) - 1);
}

struct LazyParser {
    Lz77Stream s;  // a private copy: its fields stay in registers
    int32_t chain;
    uint32_t good, nice, lazyLimit;
    int32_t i = 0;
    uint32_t prevLen = 0;  // 0: nothing pending; 3: a pending literal; 4+: a pending match
    uint32_t prevDist = 0;
    uint8_t prevByte = 0;
    uint32_t hash = 0;     // hash of offset i, kept by the steps before the lookahead

    // One position of the lazy loop at offset i, matches at most cap long.
    // kCarry: before the lookahead, where the hash of offset i is already in
    // `hash` and the next one can be taken early.
    template <bool kCarry>
    void step(uint32_t cap) {
        int32_t entry;
        if (kCarry) {
            // Before the lookahead: the next position's head entry is asked
            // for while this one is searched.
            entry = s.insertHashed(i, hash);
            hash = s.hashAt(i + 1);
        } else {
            entry = s.insert(i);
        }
        uint32_t best = prevLen;
        uint32_t dist = 0;
        if (prevLen < lazyLimit) {
            int32_t budget = prevLen < good ? chain : chain >> 2;
            Lz77Match m = walkChain<false>(s, i, entry, budget, prevLen > 3 ? prevLen : 3, cap, nice, 0, chain);
            best = m.length;
            dist = m.distance;
        }
        if (prevLen > 1) {
            if (prevLen < best || prevLen <= 3) {
                s.literal(prevByte);
            } else {
                s.match(prevLen, prevDist);
                insertLazyInner(s, i, prevLen, prevDist);
                i += int32_t(prevLen) - 2;
                best = 0;
                if (kCarry) hash = s.hashAt(i + 1);
            }
        }
        prevDist = dist;
        prevLen = best;
        prevByte = s.src[i];
        ++i;
    }

    // Writes the pending entry, if any. A match also inserts the position
    // after its start, so that the next call can refer to it.
    void close() {
        if (prevLen >= 2) {
            if (prevLen < kMinChainedMatch) {
                s.literal(prevByte);
            } else {
                s.match(prevLen, prevDist);
                if (i < s.len - 3) s.insert(i);
                insertLazyInner(s, i, prevLen, prevDist);
                i += int32_t(prevLen) - 1;
            }
        }
        prevLen = 0;
    }

    // To the end of the source (flush 2 or more): lazy steps while a match
    // can still leave 3 bytes, then the pending entry, then literals.
    void finish() {
        const int32_t len = s.len;
        while (i < len - 3 && s.written < s.room - 1) {
            uint32_t cap = uint32_t(len - 3 - i);
            step<false>(cap < kMaxMatch ? cap : kMaxMatch);
        }
        close();
        while (i < len && !s.full()) {
            if (i < len - 3) s.insert(i);
            else s.retirePrev(i);
            s.literal(s.src[i]);
            ++i;
        }
    }
};

}  // namespace lazy_detail
using namespace lazy_detail;

inline int32_t parseLazy(Lz77Stream& io, const VokDeflateLevelParams& lim, int32_t flush) {
    LazyParser z{io, lim.chainLimit, uint32_t(lim.goodLength), uint32_t(lim.niceLength), uint32_t(lim.lazyLimit)};
    Lz77Stream& s = z.s;
    const int32_t limit = s.len - kLookahead;

    if (s.room < 2 || limit <= 0) {
        // Too little room to hold a decision back, or nothing before the
        // lookahead: a greedy pass that takes the longest candidate of each
        // chain and hashes every inner position.
        int32_t end = limit;
        uint32_t cap = kMaxMatch;
        if (flush < 2 && limit == 0) {
            end = 1;
            cap = kMaxMatch - 1;
        }
        int32_t& i = z.i;
        while (i < end && !s.full()) {
            int32_t entry = s.insert(i);
            Lz77Match m = walkChain<false>(s, i, entry, z.chain, 3, cap, cap, 0, z.chain);
            if (m.length >= kMinChainedMatch) {
                s.match(m.length, m.distance);
                int32_t from = 1;
                if (m.distance < m.length) {
                    int32_t f = int32_t(m.length - m.distance) - 3;
                    if (f > 1) from = f;
                }
                s.insertRange(i + from, i + int32_t(m.length));
                i += int32_t(m.length);
            } else {
                s.literal(s.src[i]);
                ++i;
            }
        }
        if (flush >= 2) z.finish();
        io.written = s.written;
        return z.i;
    }

    z.hash = s.hashAt(0);
    while (z.i < limit && s.written < s.room - 1) z.step<true>(kMaxMatch);
    if (flush >= 2) z.finish();
    else z.close();
    io.written = s.written;
    return z.i;
}

inline const VokDeflateLevelParams kLevelTable[30] = {
    {0, 0, 0, 0},         {4, 8, 8, 8},         {4, 16, 16, 9},       {4, 16, 16, 12},
    {48, 32, 32, 16},     {32, 8, 32, 16},      {128, 8, 256, 16},    {144, 8, 256, 16},
    {192, 32, 258, 128},  {256, 32, 258, 258},  {0, 0, 0, 0},         {3, 7, 8, 258},
    {3, 8, 16, 258},      {5, 8, 16, 258},      {16, 32, 32, 258},    {24, 6, 32, 16},
    {120, 7, 256, 16},    {140, 7, 256, 16},    {192, 32, 258, 128},  {512, 32, 258, 258},
    {0, 0, 0, 0},         {4, 8, 8, 258},       {4, 16, 16, 258},     {4, 16, 16, 258},
    {16, 32, 32, 258},    {32, 8, 32, 16},      {128, 8, 256, 16},    {144, 8, 256, 16},
    {192, 32, 258, 128},  {512, 32, 258, 258},
};

enum class Parse { Greedy, Lazy };

inline bool isPowerOfTwoIn(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi && (v & (v - 1)) == 0; }

// Table entry e after the stream moved back by d > 0 positions:
// max(max(e, -32768) - d, -32768), without overflow.
inline void rebase(int32_t* t, int32_t n, int32_t d) {
    const int32_t keepAbove = d + kNoPosition;  // e > keepAbove stays above the floor
    for (int32_t k = 0; k < n; ++k) {
        int32_t e = t[k];
        t[k] = e > keepAbove ? e - d : kNoPosition;
    }
}

inline VokStatus runParse(Parse kind, const Vok8u** ppSrc, Vok32s* pSrcLen, Vok32s* pSrcPos, const Vok8u* pWindow,
                   Vok32s windowSize, Vok32s* pHashHead, Vok32s* pHashPrev, Vok32s hashSize,
                   VokDeflateCodeEntry* pLitLenCount, VokDeflateCodeEntry* pDistCount, Vok8u* pLitLen,
                   Vok16u* pDist, Vok32s* pRoom, const VokDeflateLevelParams* pParams, Vok32s flush) {
    if (ppSrc == nullptr || pSrcLen == nullptr || pSrcPos == nullptr || pWindow == nullptr ||
        pHashHead == nullptr || pHashPrev == nullptr || pLitLenCount == nullptr || pDistCount == nullptr ||
        pLitLen == nullptr || pDist == nullptr || pRoom == nullptr || *ppSrc == nullptr || pParams == nullptr)
        return vokStatusNullPointer;
    // The sizes serve as masks, so only powers of two are accepted.
    if (!isPowerOfTwoIn(windowSize, 256, 32768)) return vokStatusBadSize;
    if (!isPowerOfTwoIn(hashSize, 256, 65536)) return vokStatusBadSize;
    const VokDeflateLevelParams lim = *pParams;
    if (kind == Parse::Greedy) {
        if (lim.chainLimit < 0) return vokStatusBadArgument;
        if (lim.chainLimit > 0 && (lim.goodLength < 4 || lim.niceLength < 4 || lim.lazyLimit < 4))
            return vokStatusBadArgument;
    } else {
        if (lim.chainLimit < 1 || lim.goodLength < 4 || lim.niceLength < 4 || lim.lazyLimit < 4)
            return vokStatusBadArgument;
    }

    int32_t len = *pSrcLen;
    int32_t pos = *pSrcPos;
    // Positions grow without bound: well before they reach 2^31 the stream
    // is moved back so that this call starts at windowSize.
    const uint32_t reach = uint32_t(pos) + uint32_t(windowSize) + uint32_t(len);
    if (reach >= 0x7FFFFFFFu - uint32_t(len) && pos > windowSize) {
        const int32_t d = pos - windowSize;
        rebase(pHashHead, hashSize, d);
        if (kind == Parse::Lazy || lim.chainLimit >= 1) rebase(pHashPrev, windowSize, d);
        pos = windowSize;
    }

    Lz77Stream s;
    s.src = *ppSrc;
    s.win = pWindow;
    s.len = len > 0 ? len : 0;
    s.start = uint32_t(pos);
    s.head = pHashHead;
    s.prev = pHashPrev;
    s.hashMask = uint32_t(hashSize) - 1u;
    s.windowMask = uint32_t(windowSize) - 1u;
    s.litLenCount = pLitLenCount;
    s.distCount = pDistCount;
    s.outLitLen = pLitLen;
    s.outDist = pDist;
    s.room = *pRoom > 0 ? *pRoom : 0;
    s.written = 0;
    s.flat = s.win == s.src && pos >= 0 && uint32_t(pos) + uint32_t(s.len) <= 0x7FFFFFFFu;

    int32_t used;
    if (kind == Parse::Lazy) used = parseLazy(s, lim, flush);
    else if (lim.chainLimit == 0) used = parseSingleProbe(s, flush);
    else used = parseGreedy(s, lim, flush);

    *ppSrc += used;
    *pSrcLen = len - used;
    *pSrcPos = int32_t(uint32_t(pos) + uint32_t(used));
    *pRoom -= s.written;
    return vokStatusOk;
}


// The three exports' behaviour, with the library's argument order.
inline VokStatus lz77Fast(const Vok8u** ppSrc, Vok32s* pSrcLen, Vok32s* pSrcPos, const Vok8u* pWindow,
                          Vok32s windowSize, Vok32s* pHashHead, Vok32s* pHashPrev, Vok32s hashSize,
                          VokDeflateCodeEntry* pLitLenCount, VokDeflateCodeEntry* pDistCount, Vok8u* pLitLen,
                          Vok16u* pDist, Vok32s* pRoom, const VokDeflateLevelParams* pParams, Vok32s flush) {
    return runParse(Parse::Greedy, ppSrc, pSrcLen, pSrcPos, pWindow, windowSize, pHashHead, pHashPrev, hashSize,
                    pLitLenCount, pDistCount, pLitLen, pDist, pRoom, pParams, flush);
}

inline VokStatus lz77Slow(const Vok8u** ppSrc, Vok32s* pSrcLen, Vok32s* pSrcPos, const Vok8u* pWindow,
                          Vok32s windowSize, Vok32s* pHashHead, Vok32s* pHashPrev, Vok32s hashSize,
                          VokDeflateCodeEntry* pLitLenCount, VokDeflateCodeEntry* pDistCount, Vok8u* pLitLen,
                          Vok16u* pDist, Vok32s* pRoom, const VokDeflateLevelParams* pParams, Vok32s flush) {
    return runParse(Parse::Lazy, ppSrc, pSrcLen, pSrcPos, pWindow, windowSize, pHashHead, pHashPrev, hashSize,
                    pLitLenCount, pDistCount, pLitLen, pDist, pRoom, pParams, flush);
}

inline VokStatus lz77Level(const Vok8u** ppSrc, Vok32s* pSrcLen, Vok32s* pSrcPos, const Vok8u* pWindow,
                           Vok32s windowSize, Vok32s* pHashHead, Vok32s* pHashPrev, Vok32s hashSize,
                           VokDeflateCodeEntry* pLitLenCount, VokDeflateCodeEntry* pDistCount, Vok8u* pLitLen,
                           Vok16u* pDist, Vok32s* pRoom, Vok32s level, Vok32s flush) {
    if (uint32_t(level) > 29u) return vokStatusBadSize;
    return runParse(level % 10 > 4 ? Parse::Lazy : Parse::Greedy, ppSrc, pSrcLen, pSrcPos, pWindow, windowSize,
                    pHashHead, pHashPrev, hashSize, pLitLenCount, pDistCount, pLitLen, pDist, pRoom,
                    &kLevelTable[level], flush);
}

}  // namespace vok::lz77ref

#endif
