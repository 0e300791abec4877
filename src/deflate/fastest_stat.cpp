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
    while (i < limit) i = s.step(i, kMaxMatch);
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
