/*
 * lz77.cpp - the LZ77 matcher's exports: argument checks, the level table,
 * moving the stream back before positions reach 2^31, and the choice of parse.
 */
#include "impl.h"
#include "lz77_internal.h"

namespace vok::deflate {

// chainLimit, goodLength, niceLength, lazyLimit. Levels ending in 5..9 parse
// lazily; levels 0, 10 and 20 use the single-probe greedy mode.
const VokDeflateLevelParams vokDeflateLevelTable[30] = {
    {0, 0, 0, 0},         {4, 8, 8, 8},         {4, 16, 16, 9},       {4, 16, 16, 12},
    {48, 32, 32, 16},     {32, 8, 32, 16},      {128, 8, 256, 16},    {144, 8, 256, 16},
    {192, 32, 258, 128},  {256, 32, 258, 258},  {0, 0, 0, 0},         {3, 7, 8, 258},
    {3, 8, 16, 258},      {5, 8, 16, 258},      {16, 32, 32, 258},    {24, 6, 32, 16},
    {120, 7, 256, 16},    {140, 7, 256, 16},    {192, 32, 258, 128},  {512, 32, 258, 258},
    {0, 0, 0, 0},         {4, 8, 8, 258},       {4, 16, 16, 258},     {4, 16, 16, 258},
    {16, 32, 32, 258},    {32, 8, 32, 16},      {128, 8, 256, 16},    {144, 8, 256, 16},
    {192, 32, 258, 128},  {512, 32, 258, 258},
};

namespace {

enum class Parse { Greedy, Lazy };

// For v of at least 1, v & (v - 1) clears the lowest set bit, so zero means a single bit: 256 &
// 255 is 0, while 384 & 383 is 256 and fails. The range test excludes zero and negative sizes,
// provided lo is positive.
bool isPowerOfTwoIn(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi && (v & (v - 1)) == 0; }

// Table entry e after the stream moved back by d > 0 positions:
// max(max(e, -32768) - d, -32768), without overflow.
void rebase(int32_t* t, int32_t n, int32_t d) {
    const int32_t keepAbove = d + kNoPosition;  // e > keepAbove stays above the floor
    for (int32_t k = 0; k < n; ++k) {
        int32_t e = t[k];
        // Comparing before subtracting keeps a very negative entry from wrapping. With d = 100000,
        // entry 67233 becomes -32767, and 67232 or anything lower becomes the floor.
        t[k] = e > keepAbove ? e - d : kNoPosition;
    }
}

// Every check comes before the first write, so an error status leaves the tables, counts and
// in-out values untouched.
VokStatus runParse(Parse kind, const Vok8u** ppSrc, Vok32s* pSrcLen, Vok32s* pSrcPos, const Vok8u* pWindow,
                   Vok32s windowSize, Vok32s* pHashHead, Vok32s* pHashPrev, Vok32s hashSize,
                   VokDeflateCodeEntry* pLitLenCount, VokDeflateCodeEntry* pDistCount, Vok8u* pLitLen,
                   Vok16u* pDist, Vok32s* pRoom, const VokDeflateLevelParams* pParams, Vok32s flush) {
    // ppSrc is tested before it is dereferenced, and even an empty input needs a non-null source.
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
        // With chainLimit 0 the other limits go unchecked, because the single-probe parse never
        // receives them; the all-zero table rows depend on this.
        if (lim.chainLimit > 0 && (lim.goodLength < 4 || lim.niceLength < 4 || lim.lazyLimit < 4))
            return vokStatusBadArgument;
    } else {
        // The lazy parse has no single-probe mode, so a chainLimit of 0 is refused here.
        if (lim.chainLimit < 1 || lim.goodLength < 4 || lim.niceLength < 4 || lim.lazyLimit < 4)
            return vokStatusBadArgument;
    }

    int32_t len = *pSrcLen;
    int32_t pos = *pSrcPos;
    // Positions grow without bound: well before they reach 2^31 the stream
    // is moved back so that this call starts at windowSize.
    const uint32_t reach = uint32_t(pos) + uint32_t(windowSize) + uint32_t(len);
    // With a window of 32768 and 65536 bytes of input, the move happens from position 2147319807
    // on. Requiring pos > windowSize keeps d positive, as rebase needs.
    if (reach >= 0x7FFFFFFFu - uint32_t(len) && pos > windowSize) {
        // Entries and position drop by the same d, so an entry 100 behind pos is still 100 behind.
        // One that falls to the floor was at least windowSize + 32768 back, too far to be a
        // candidate.
        const int32_t d = pos - windowSize;
        rebase(pHashHead, hashSize, d);
        // The single-probe parse looks up candidates in the head table alone, so it skips the cost
        // of moving the links.
        if (kind == Parse::Lazy || lim.chainLimit >= 1) rebase(pHashPrev, windowSize, d);
        pos = windowSize;
    }

    Lz77Stream s;
    s.src = *ppSrc;
    s.win = pWindow;
    // A negative length is parsed as empty input.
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
    // Each literal or match takes one slot of room. With none left the parse consumes nothing, and
    // the call still succeeds.
    s.room = *pRoom > 0 ? *pRoom : 0;
    s.written = 0;
    // parseGreedy takes its faster loop only when this holds, since that loop reads candidates
    // straight from src + i - d instead of through the window.
    s.flat = s.win == s.src && pos >= 0 && uint32_t(pos) + uint32_t(s.len) <= 0x7FFFFFFFu;

    int32_t used;
    // The parser returns the bytes consumed and leaves the number of symbols in s.written; the
    // updates below need both.
    if (kind == Parse::Lazy) used = parseLazy(s, lim, flush);
    else if (lim.chainLimit == 0) used = parseSingleProbe(s, flush);
    else used = parseGreedy(s, lim, flush);

    *ppSrc += used;
    *pSrcLen = len - used;
    *pSrcPos = int32_t(uint32_t(pos) + uint32_t(used));
    *pRoom -= s.written;
    // Success does not mean that all input was consumed: the parse also stops when room runs out,
    // and the greedy parses hold back the tail when flush is below 2. Callers must look at the
    // updated length and room.
    return vokStatusOk;
}

}  // namespace
}  // namespace vok::deflate

namespace vok::impl {

// The caller supplies the limits here, and a chainLimit of 0 selects the single-probe mode.
VokStatus VOK_CALL voksDeflateLZ77Fast_8u(const Vok8u** ppSrc, Vok32s* pSrcLen, Vok32s* pSrcPos,
                                          const Vok8u* pWindow, Vok32s windowSize, Vok32s* pHashHead,
                                          Vok32s* pHashPrev, Vok32s hashSize, VokDeflateCodeEntry* pLitLenCount,
                                          VokDeflateCodeEntry* pDistCount, Vok8u* pLitLen, Vok16u* pDist,
                                          Vok32s* pRoom, const VokDeflateLevelParams* pParams, Vok32s flush) {
    return deflate::runParse(deflate::Parse::Greedy, ppSrc, pSrcLen, pSrcPos, pWindow, windowSize, pHashHead,
                             pHashPrev, hashSize, pLitLenCount, pDistCount, pLitLen, pDist, pRoom, pParams, flush);
}

VokStatus VOK_CALL voksDeflateLZ77Slow_8u(const Vok8u** ppSrc, Vok32s* pSrcLen, Vok32s* pSrcPos,
                                          const Vok8u* pWindow, Vok32s windowSize, Vok32s* pHashHead,
                                          Vok32s* pHashPrev, Vok32s hashSize, VokDeflateCodeEntry* pLitLenCount,
                                          VokDeflateCodeEntry* pDistCount, Vok8u* pLitLen, Vok16u* pDist,
                                          Vok32s* pRoom, const VokDeflateLevelParams* pParams, Vok32s flush) {
    return deflate::runParse(deflate::Parse::Lazy, ppSrc, pSrcLen, pSrcPos, pWindow, windowSize, pHashHead,
                             pHashPrev, hashSize, pLitLenCount, pDistCount, pLitLen, pDist, pRoom, pParams, flush);
}

// The unsigned comparison rejects negative levels too. Every table row meets the limit checks of
// its parse, so this entry never returns vokStatusBadArgument.
VokStatus VOK_CALL voksDeflateLZ77_8u(const Vok8u** ppSrc, Vok32s* pSrcLen, Vok32s* pSrcPos, const Vok8u* pWindow,
                                      Vok32s windowSize, Vok32s* pHashHead, Vok32s* pHashPrev, Vok32s hashSize,
                                      VokDeflateCodeEntry* pLitLenCount, VokDeflateCodeEntry* pDistCount,
                                      Vok8u* pLitLen, Vok16u* pDist, Vok32s* pRoom, Vok32s level, Vok32s flush) {
    // The level is checked before any pointer.
    if (uint32_t(level) > 29u) return vokStatusBadSize;
    const VokDeflateLevelParams* row = &deflate::vokDeflateLevelTable[level];
    // Level 14 leaves 4 and parses greedily with a chain limit of 16; level 25 leaves 5 and parses
    // lazily with 32.
    return deflate::runParse(level % 10 > 4 ? deflate::Parse::Lazy : deflate::Parse::Greedy, ppSrc, pSrcLen,
                             pSrcPos, pWindow, windowSize, pHashHead, pHashPrev, hashSize, pLitLenCount, pDistCount,
                             pLitLen, pDist, pRoom, row, flush);
}

}  // namespace vok::impl
