/*
 * lz77_internal.h - the LZ77 matcher's shared machinery: stream offsets, the
 * two position hashes, match measurement, symbol counting and the parses.
 *
 * Internal to the deflate family. Positions are kept as offsets from the
 * first source byte of the call (offset 0 = the position at entry); an offset
 * below 0 lies in the caller's window. All position differences are taken in
 * unsigned 32-bit arithmetic, so wrapped or hostile table entries can never
 * produce a signed overflow or a candidate outside the window.
 */
#ifndef VOKDC_DEFLATE_LZ77_INTERNAL_H
#define VOKDC_DEFLATE_LZ77_INTERNAL_H

#include <nmmintrin.h>
#include <stdint.h>
#include <string.h>

#include "vokdc_deflate.h"

namespace vok::deflate {

// The 30 rows of limits behind voksDeflateLZ77_8u, indexed by level.
extern const VokDeflateLevelParams vokDeflateLevelTable[30];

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
inline uint32_t hashChained(const uint8_t* p, uint32_t mask) { return _mm_crc32_u32(0u, load32(p)) & mask; }

// One step of the single-probe mode's rolling 3-byte hash.
inline uint32_t hashRoll(uint32_t h, uint8_t next, uint32_t mask) { return ((h << 5) ^ next) & mask; }

// Number of equal leading bytes of a and b, at most cap. Reads only a[0..cap)
// and b[0..cap): 16 bytes per step while a whole step fits, then bytes.
inline uint32_t matchLength(const uint8_t* a, const uint8_t* b, uint32_t cap) {
    uint32_t n = 0;
    while (n + 16 <= cap) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + n));
        __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + n));
        uint32_t eq = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
        if (eq != 0xFFFFu) return n + uint32_t(__builtin_ctz(~eq));
        n += 16;
    }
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

    // Asks for the head entry under hash h ahead of its use.
    void prefetchHead(uint32_t h) const { _mm_prefetch(reinterpret_cast<const char*>(head + h), _MM_HINT_T0); }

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

    // Counts a loop kept in locals, added to the caller's (modulo 65,536).
    void addCounts(const uint32_t (&lit)[286], const uint32_t (&dist)[30]) {
        for (int k = 0; k < 286; ++k) litLenCount[k].codeOrCount = uint16_t(litLenCount[k].codeOrCount + lit[k]);
        for (int k = 0; k < 30; ++k) distCount[k].codeOrCount = uint16_t(distCount[k].codeOrCount + dist[k]);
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

// The parses; each returns the source bytes consumed and leaves the entries
// written in s.written.
int32_t parseSingleProbe(Lz77Stream& s, int32_t flush);
int32_t parseGreedy(Lz77Stream& s, const VokDeflateLevelParams& lim, int32_t flush);
int32_t parseLazy(Lz77Stream& s, const VokDeflateLevelParams& lim, int32_t flush);

// The greedy parse's one-buffer main loop for level 1 at the codec's table
// sizes (hashSize 65536, windowSize 32768), for offsets below limit; returns
// the offset reached and updates s.written.
int32_t greedyLevel1Flat(Lz77Stream& s, int32_t limit);

}  // namespace vok::deflate

#endif
