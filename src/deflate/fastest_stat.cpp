/*
 * fastest_stat.cpp - voksDeflateLZ77FastestGetStat_8u: the statistics pass of
 * the single-candidate deflate path. It parses a source exactly as the
 * encoder's fast loop does (one table entry per hash, matches of 4 to 258
 * bytes, three positions inserted after each match) and counts the
 * literal/length symbols and distance codes, so that code tables built from
 * the counts fit the symbols the encoder will emit.
 */
#include "fastest_internal.h"
#include "huff_symbols.h"
#include "impl.h"

namespace vok::deflate::fastest {
namespace {

struct StatPass {
    SourceView v;
    int32_t* table;
    uint32_t hashMask;
    uint32_t* litCounts;
    uint32_t* distCounts;
    int32_t end;  // source length

    void insert(int32_t i) { table[hashWord(v.src + i, hashMask)] = int32_t(v.start + uint32_t(i)); }

    // Parses offset i with matches of at most cap bytes; returns the offset
    // after the symbol. Positions after a match are inserted while 4 source
    // bytes remain from them.
    int32_t step(int32_t i, uint32_t cap) {
        const uint32_t h = hashWord(v.src + i, hashMask);
        const int32_t entry = table[h];
        table[h] = int32_t(v.start + uint32_t(i));
        const uint32_t d = v.candidateDistance(i, entry);
        if (d != 0) {
            uint32_t n = v.measure<false>(i, d, cap);
            if (n >= kMinMatch) {
                for (int32_t q = i + 1; q <= i + 3 && q + 4 <= end; ++q) insert(q);
                ++litCounts[kFirstLengthSymbol + kSymbolMaps.lengthCode[n - 3]];
                ++distCounts[kSymbolMaps.distCode[distSlot(d)]];
                return i + int32_t(n);
            }
        }
        ++litCounts[v.src[i]];
        return i + 1;
    }
};

// The parse before limit with everything in locals, the counts included:
// the caller's counters could alias the table, which would force reloads
// after every store. Candidate tests without branches, as in the encoder.
int32_t mainLoop(StatPass& s, int32_t limit) {
    uint32_t lit[kLitLenSymbols] = {};
    uint32_t dist[kDistSymbols] = {};
    const uint8_t* const src = s.v.src;
    const uint32_t wmask = s.v.windowMask;
    const uint32_t start = s.v.start;
    const uint32_t hmask = s.hashMask;
    const bool flat = s.v.win == s.v.src;
    int32_t* const tab = s.table;
    int32_t i = 0;
    while (i < limit) {
        const uint8_t* a = src + i;
        const uint32_t wa = load32(a);
        const uint32_t h = _mm_crc32_u32(0u, wa) & hmask;
        const int32_t entry = tab[h];
        const uint32_t here = start + uint32_t(i);
        tab[h] = int32_t(here);
        const uint32_t d = here - uint32_t(entry);
        const uint32_t near = uint32_t(entry >= 0) & uint32_t(d - 1u < wmask);
        const uint32_t direct = near & uint32_t(flat || uint32_t(i) >= d);
        const uint8_t* b = a - (d & (0u - direct));
        const uint32_t wb = load32(b) ^ (direct - 1u);
        uint32_t n = 0;
        if (wa == wb) n = commonPrefix(a, b, kMaxMatch);
        else if (near && !direct) n = s.v.measure<false>(i, d, kMaxMatch);
        if (n >= kMinMatch) {
            tab[_mm_crc32_u32(0u, load32(a + 1)) & hmask] = int32_t(here + 1u);
            tab[_mm_crc32_u32(0u, load32(a + 2)) & hmask] = int32_t(here + 2u);
            tab[_mm_crc32_u32(0u, load32(a + 3)) & hmask] = int32_t(here + 3u);
            ++lit[kFirstLengthSymbol + kSymbolMaps.lengthCode[n - 3]];
            ++dist[kSymbolMaps.distCode[distSlot(d)]];
            i += int32_t(n);
        } else {
            ++lit[*a];
            i += 1;
        }
    }
    for (int k = 0; k < kLitLenSymbols; ++k) s.litCounts[k] += lit[k];
    for (int k = 0; k < kDistSymbols; ++k) s.distCounts[k] += dist[k];
    return i;
}

inline uint64_t load64(const uint8_t* p) {
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}

// The parse of a source whose window is the same buffer, at stream positions
// below 2^31, as the encoder's loop for that case runs it: two positions a
// step, one 8-byte load giving the words of both; one comparison tells a
// candidate (an entry at the floor lies a window or more back); the first 8
// bytes of a candidate settle most lengths. kFold reads the candidate at the
// distance folded into the window before knowing that it is one; it serves
// positions with windowSize - 1 bytes of this call's own source before them,
// so that such a read stays within the source. Masks 0 are taken from the
// arguments.
// CRC-32C of a word from a zero register, as _mm_crc32_u32(0, v): the
// instruction depends only on register XOR data, so the data is a zero word
// in memory and no register is held at zero through the loop.
inline uint32_t crcWord(uint32_t v) {
    static constexpr uint32_t kZeroWord = 0;
    __asm__("crc32l %1, %0" : "+r"(v) : "m"(kZeroWord));
    return v;
}

template <uint32_t kHashMask, uint32_t kWindowMask, bool kFold>
__attribute__((noinline)) const uint8_t* flatLoop(const uint8_t* p, const uint8_t* limit, uint32_t here,
                                                  int32_t* tab, uint32_t hashMask, uint32_t windowMask,
                                                  uint32_t* lit, uint32_t* dist) {
    const uint32_t hmask = kHashMask ? kHashMask : hashMask;
    const uint32_t wmask = kWindowMask ? kWindowMask : windowMask;
    // Whether the entry at distance d (candidate bytes at b) starts a match
    // for the position at stream position ah: with kFold the bytes were read
    // at the folded distance and the distance is tested only when they
    // agree; else a non-candidate compared the position with itself and
    // fails on the distance test. A candidate is an entry from 0 to ah - 1
    // (an entry below 0 names no byte of the stream) less than windowSize
    // back, so d - 1 < min(ah, windowSize - 1) is the whole test.
    auto reach = [&](uint32_t ah) __attribute__((always_inline)) { return ah < wmask ? ah : wmask; };
    auto startsMatch = [&](uint32_t d, uint32_t ah, const uint8_t* b, uint32_t word) __attribute__((always_inline)) {
        if (kFold) return load32(b) == word && d - 1u < wmask;
        return ((load32(b) ^ word) | (0u - uint32_t(d - 1u >= reach(ah)))) == 0;
    };
    auto candidate = [&](const uint8_t* at, uint32_t ah, uint32_t d) __attribute__((always_inline)) {
        return at - (d & (kFold ? wmask : 0u - uint32_t(d - 1u < reach(ah))));
    };
    // The first 8 bytes settle most lengths (the low 4 are known to agree).
    auto match = [&](const uint8_t* m, uint32_t mh, uint32_t d, const uint8_t* b, uint64_t word, uint32_t hNext)
                     __attribute__((always_inline)) {
        const uint64_t x = load64(b) ^ load64(m);
        const uint32_t n =
            x != 0 ? uint32_t(__builtin_ctzll(x)) >> 3 : 8u + commonPrefix(m + 8, b + 8, kMaxMatch - 8u);
        tab[hNext] = int32_t(mh + 1u);
        tab[crcWord(uint32_t(word >> 16)) & hmask] = int32_t(mh + 2u);
        tab[crcWord(uint32_t(word >> 24)) & hmask] = int32_t(mh + 3u);
        ++lit[kFirstLengthSymbol + kSymbolMaps.lengthCode[n - 3u]];
        ++dist[kSymbolMaps.distCode[distSlot(d)]];
        p = m + n;
        here = mh + n;
    };
    // Steps of two positions start below last; the positions from there to
    // limit are parsed one by one at the end. The position after a match in
    // a step then always has 4 source bytes, and its word is read untested.
    const uint8_t* const last = limit - 4 > p ? limit - 4 : p;
    uint32_t h = crcWord(load32(p)) & hmask;
    while (p < last) {
        const uint64_t w = load64(p);
        const int32_t e0 = tab[h];
        tab[h] = int32_t(here);
        const uint32_t h1 = crcWord(uint32_t(w >> 8)) & hmask;
        const uint32_t d0 = here - uint32_t(e0);
        const uint8_t* const b0 = candidate(p, here, d0);
        if (startsMatch(d0, here, b0, uint32_t(w))) {
            match(p, here, d0, b0, w, h1);
            h = crcWord(load32(p)) & hmask;
            continue;
        }
        ++lit[uint8_t(w)];
        const int32_t e1 = tab[h1];
        tab[h1] = int32_t(here + 1u);
        const uint32_t h2 = crcWord(uint32_t(w >> 16)) & hmask;
        const uint32_t d1 = here + 1u - uint32_t(e1);
        const uint8_t* const b1 = candidate(p + 1, here + 1u, d1);
        if (startsMatch(d1, here + 1u, b1, uint32_t(w >> 8))) {
            match(p + 1, here + 1u, d1, b1, w >> 8, h2);
            h = crcWord(load32(p)) & hmask;
            continue;
        }
        ++lit[uint8_t(w >> 8)];
        p += 2;
        here += 2u;
        h = h2;
    }
    while (p < limit) {
        const uint64_t w = load64(p);
        const uint32_t h0 = crcWord(uint32_t(w)) & hmask;
        const int32_t e0 = tab[h0];
        tab[h0] = int32_t(here);
        const uint32_t d0 = here - uint32_t(e0);
        const uint8_t* const b0 = candidate(p, here, d0);
        if (startsMatch(d0, here, b0, uint32_t(w))) {
            match(p, here, d0, b0, w, crcWord(uint32_t(w >> 8)) & hmask);
        } else {
            ++lit[uint8_t(w)];
            p += 1;
            here += 1u;
        }
    }
    return p;
}

// The flat loop with the masks as constants for the codec's table sizes
// (4096 or 8192 entries with a 32 KiB window), else taken from the arguments.
template <bool kFold>
const uint8_t* runFlatLoop(const uint8_t* p, const uint8_t* limit, uint32_t here, int32_t* tab, uint32_t hashMask,
                           uint32_t windowMask, uint32_t* lit, uint32_t* dist) {
    if (windowMask == 32767u && hashMask == 4095u)
        return flatLoop<4095u, 32767u, kFold>(p, limit, here, tab, hashMask, windowMask, lit, dist);
    if (windowMask == 32767u && hashMask == 8191u)
        return flatLoop<8191u, 32767u, kFold>(p, limit, here, tab, hashMask, windowMask, lit, dist);
    return flatLoop<0u, 0u, kFold>(p, limit, here, tab, hashMask, windowMask, lit, dist);
}

// The flat parse below limit, its counts added to the caller's.
int32_t flatMainLoop(StatPass& s, int32_t limit) {
    uint32_t lit[kLitLenSymbols] = {};
    uint32_t dist[kDistSymbols] = {};
    const uint8_t* const src = s.v.src;
    const uint32_t wmask = s.v.windowMask;
    const uint8_t* p = src;
    const uint8_t* end = src + limit;
    uint32_t here = s.v.start;
    {
        // The first window of this call's source reads candidates only once
        // known: the history before the source may hold only what the table
        // names.
        const uint8_t* early = uint32_t(limit) > wmask ? src + wmask : end;
        p = runFlatLoop<false>(p, early, here, s.table, s.hashMask, wmask, lit, dist);
        here = s.v.start + uint32_t(p - src);
    }
    if (p < end) {
        p = runFlatLoop<true>(p, end, here, s.table, s.hashMask, wmask, lit, dist);
    }
    for (int k = 0; k < kLitLenSymbols; ++k) s.litCounts[k] += lit[k];
    for (int k = 0; k < kDistSymbols; ++k) s.distCounts[k] += dist[k];
    return int32_t(p - src);
}

}  // namespace
}  // namespace vok::deflate::fastest

namespace vok::impl {

VokStatus VOK_CALL voksDeflateLZ77FastestGetStat_8u(const Vok8u** ppSrc, Vok32s* pSrcLen, Vok32s* pSrcPos,
                                                    const Vok8u* pWindow, Vok32s windowSize, Vok32s* pHashTable,
                                                    Vok32s hashSize, Vok32u* pLitLenStat, Vok32u* pDistStat,
                                                    Vok32s flush) {
    using namespace deflate::fastest;
    if (!ppSrc || !pSrcLen || !pSrcPos || !pWindow || !pHashTable || !*ppSrc || !pLitLenStat || !pDistStat)
        return vokStatusNullPointer;
    if (!isPowerOfTwoIn(windowSize, 256, 32768) || !isPowerOfTwoIn(hashSize, 256, 65536)) return vokStatusBadSize;

    const int32_t len = *pSrcLen > 0 ? *pSrcLen : 0;
    StatPass s;
    s.v.src = *ppSrc;
    s.v.win = pWindow;
    s.v.start = uint32_t(*pSrcPos);
    s.v.windowMask = uint32_t(windowSize) - 1u;
    s.table = pHashTable;
    s.hashMask = uint32_t(hashSize) - 1u;
    s.litCounts = pLitLenStat;
    s.distCounts = pDistStat;
    s.end = len;

    int32_t i = 0;
    const int32_t limit = len - int32_t(kMaxMatch);
    if (i < limit) {
        // The window is the source buffer and positions stay below 2^31.
        const bool flat = s.v.win == s.v.src && int32_t(s.v.start) >= 0 &&
                          uint64_t(s.v.start) + uint32_t(len) <= 0x7FFFFFFFu;
        i = flat ? flatMainLoop(s, limit) : mainLoop(s, limit);
    }
    if (flush >= 2 && i < len - 3) {
        // One more position with a match that may reach the end, then the
        // rest as literals.
        const uint32_t cap = uint32_t(len - i) < kMaxMatch ? uint32_t(len - i) : kMaxMatch;
        i = s.step(i, cap);
        for (; i < len; ++i) ++pLitLenStat[s.v.src[i]];
    }

    *ppSrc += i;
    *pSrcLen -= i;
    *pSrcPos = int32_t(s.v.start + uint32_t(i));
    return vokStatusOk;
}

}  // namespace vok::impl
