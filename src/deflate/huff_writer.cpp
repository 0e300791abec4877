/*
 * huff_writer.cpp - voksDeflateHuff_8u: codes the matcher's literal/length and
 * distance arrays with caller-supplied code tables.
 *
 * Two paths produce the same bytes. Short runs look every symbol up in the
 * caller's tables as they come and gather the bits in a 64-bit accumulator
 * that stores only complete words. From kJoinedFrom entries on, tables are
 * first built on the stack that join each code with its extra-bit layout: one
 * for the 256 literals and the 256 lengths, one for 769 distance slots whose
 * entries give code and extra bits with one add and one rotate. That loop
 * codes a literal and a match the same way, without a branch on the kind of
 * entry, takes four literals in a row in one step, and stores a whole word
 * after every step into a stack buffer from which only completed bytes go to
 * the destination, so it is never written past the last whole byte.
 */
#include <bit>

#include "huff_symbols.h"
#include "impl.h"
#include "vokdc_deflate.h"

namespace vok::deflate {
namespace {

// Entries from which building the joined tables pays off.
constexpr uint32_t kJoinedFrom = 2048;

// Code lengths are 1..15; only the low four bits of a table's length are
// used, so that a broken table can give wrong bits but no wild shift.
inline uint32_t codeLength(const VokDeflateCodeEntry& e) { return e.length & 15u; }

// Both loops work on their own copy of the accumulator, which the compiler
// can keep in registers: the caller's copy could be aliased by the byte
// stores into the destination.
BitAccumulator codeDirect(const uint8_t* litLen, const uint16_t* dist, uint32_t count,
                          const VokDeflateCodeEntry* litTab, const VokDeflateCodeEntry* distTab, BitAccumulator bits) {
    uint32_t i = 0;
    while (i < count) {
        if (i + 4 <= count) {
            uint64_t d4;
            memcpy(&d4, dist + i, 8);
            if (d4 == 0) {
                const VokDeflateCodeEntry& e0 = litTab[litLen[i]];
                const VokDeflateCodeEntry& e1 = litTab[litLen[i + 1]];
                const VokDeflateCodeEntry& e2 = litTab[litLen[i + 2]];
                const VokDeflateCodeEntry& e3 = litTab[litLen[i + 3]];
                uint32_t n0 = codeLength(e0), n1 = codeLength(e1), n2 = codeLength(e2), n3 = codeLength(e3);
                uint64_t v = uint64_t(e0.codeOrCount) | (uint64_t(e1.codeOrCount) << n0);
                uint32_t n = n0 + n1;
                v |= (uint64_t(e2.codeOrCount) | (uint64_t(e3.codeOrCount) << n2)) << n;
                bits.put(v, n + n2 + n3);
                i += 4;
                continue;
            }
        }
        uint32_t b = litLen[i];
        uint32_t d = dist[i];
        ++i;
        if (d == 0) {
            const VokDeflateCodeEntry& e = litTab[b];
            bits.put(e.codeOrCount, codeLength(e));
            continue;
        }
        uint32_t lc = kSymbolMaps.lengthCode[b];
        const VokDeflateCodeEntry& le = litTab[kFirstLengthSymbol + lc];
        uint32_t ll = codeLength(le);
        uint64_t v = le.codeOrCount | (uint64_t(b - kLengthBase[lc]) << ll);
        uint32_t n = ll + kLengthExtra[lc];

        uint32_t x = (d - 1u) & 0x7FFFu;
        uint32_t dc = kSymbolMaps.distCode[distSlot(d)];
        const VokDeflateCodeEntry& de = distTab[dc];
        uint32_t dl = codeLength(de);
        uint64_t dv = de.codeOrCount | (uint64_t(x - kDistBase[dc]) << dl);
        v |= dv << n;
        n += dl + kDistExtra[dc];
        bits.put(v, n);
    }
    return bits;
}

// Distance slots of the joined table: the distance itself up to 516, above
// that 512 + ceil(distance / 128), whichever is smaller. Every code from
// distance 513 on spans whole multiples of 128 (its smallest distance - 1 is
// one), so a slot of the second kind names one code; where the two kinds
// meet (slot 517) they name the same. Slot 0 is distance 0: no match.
constexpr uint32_t kDistSlots = 512 + 256 + 1;

constexpr uint32_t distSlotOf(uint32_t d) {
    uint32_t coarse = (d + 512u * 128u + 127u) >> 7;
    return d < coarse ? d : coarse;
}

// One distance slot: the code with its extra bits comes out as
// rotl(distance + add, codeLength), where add puts the code into the top
// codeLength bits of the word and takes away the code's smallest distance,
// leaving the extra-bit value in the low bits. litOffset picks the literal
// (slot 0) or the match-length half of the literal/length table.
struct DistJoin {
    uint32_t add;
    uint8_t codeLength;
    uint8_t totalLength;  // code and extra bits
    uint16_t litOffset;
};

// The tables of the joined loop, built once per call.
struct JoinedTables {
    // Literal bytes at 0..255, match lengths (by length - 3) at 256..511:
    // the code with its extra bits above it, and the count of both.
    uint32_t litBits[512];
    uint8_t litCount[512];
    DistJoin dist[kDistSlots];
};

// Finished bytes gather in a stack buffer first: every step stores a whole
// 64-bit word there and then advances over the bytes it completed, so the
// word may reach up to seven bytes beyond them. Only the completed bytes are
// copied out, which keeps the destination free of writes past the last one.
// A chunk of entries is at most 48 bits each, plus a word of slack.
constexpr uint32_t kChunkEntries = 512;
constexpr uint32_t kStageBytes = (kChunkEntries * 48) / 8 + 16;

struct JoinedState {
    uint64_t acc;   // bits not yet complete as bytes
    uint32_t used;  // their count, below 8 between steps
};

// Appends n bits (n + used <= 64) above the ones that wait, stores the word
// and moves on over the bytes now complete.
inline void append(uint64_t v, uint32_t n, uint64_t& acc, uint32_t& used, uint8_t*& sp) {
    acc |= v << used;
    used += n;
    storeLe64(sp, acc);
    sp += used >> 3;
    acc >>= used & 56u;
    used &= 7u;
}

// The bits of one entry, literal or match alike (at most 48), without a
// branch on its kind: a literal reads distance slot 0, which adds nothing.
inline uint32_t joinEntry(const JoinedTables& t, uint32_t b, uint32_t d, uint64_t& v) {
    const DistJoin& dj = t.dist[distSlotOf(d)];
    uint32_t li = b | dj.litOffset;
    uint32_t dv = std::rotl(d + dj.add, dj.codeLength);
    uint32_t ln = t.litCount[li];
    v = t.litBits[li] | (uint64_t(dv) << ln);
    return ln + dj.totalLength;
}

// Codes count entries (a multiple of 4, at most kChunkEntries) into sp and
// returns the end of the completed bytes. Four literals in a row take one
// step; any other group of four goes entry by entry. With literal codes of
// up to 14 bits the four fit in one word above the waiting bits.
template <bool kFourInOne>
uint8_t* codeChunk(const JoinedTables& t, const uint8_t* litLen, const uint16_t* dist, uint32_t count,
                   JoinedState& state, uint8_t* sp) {
    uint64_t acc = state.acc;
    uint32_t used = state.used;
    const uint8_t* end = litLen + count;
    for (; litLen != end; litLen += 4, dist += 4) {
        uint64_t d4;
        memcpy(&d4, dist, 8);
        if (d4 == 0) {
            uint32_t b0 = litLen[0], b1 = litLen[1], b2 = litLen[2], b3 = litLen[3];
            uint32_t n0 = t.litCount[b0], n1 = t.litCount[b1], n2 = t.litCount[b2], n3 = t.litCount[b3];
            uint64_t v01 = t.litBits[b0] | (uint64_t(t.litBits[b1]) << n0);
            uint64_t v23 = t.litBits[b2] | (uint64_t(t.litBits[b3]) << n2);
            if (kFourInOne) {
                append(v01 | (v23 << (n0 + n1)), n0 + n1 + n2 + n3, acc, used, sp);
            } else {
                append(v01, n0 + n1, acc, used, sp);
                append(v23, n2 + n3, acc, used, sp);
            }
            continue;
        }
        for (uint32_t k = 0; k < 4; ++k) {
            uint64_t v;
            uint32_t n = joinEntry(t, litLen[k], dist[k], v);
            append(v, n, acc, used, sp);
        }
    }
    state.acc = acc;
    state.used = used;
    return sp;
}

// Codes the entries into bits and returns true, or returns false having
// written nothing when the tables or distances need the entry-by-entry loop.
bool codeJoined(const uint8_t* litLen, const uint16_t* dist, uint32_t count, const VokDeflateCodeEntry* litTab,
                const VokDeflateCodeEntry* distTab, BitAccumulator& bits) {
    JoinedTables t;
    // A code with bits at or above its length would be merged with the bits
    // after it, and a distance above 32768 has no slot here: either keeps
    // the entry-by-entry loop, whose results for such input are the ones
    // every call gives.
    uint32_t stray = 0;
    uint32_t longestLit = 0;
    for (uint32_t b = 0; b < 256; ++b) {
        const VokDeflateCodeEntry& e = litTab[b];
        uint32_t n = codeLength(e);
        stray |= uint32_t(e.codeOrCount) >> n;
        longestLit = longestLit > n ? longestLit : n;
        t.litBits[b] = e.codeOrCount;
        t.litCount[b] = uint8_t(n);
    }
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t lc = kSymbolMaps.lengthCode[b];
        const VokDeflateCodeEntry& e = litTab[kFirstLengthSymbol + lc];
        uint32_t ll = codeLength(e);
        stray |= uint32_t(e.codeOrCount) >> ll;
        t.litBits[256 + b] = e.codeOrCount | ((b - kLengthBase[lc]) << ll);
        t.litCount[256 + b] = uint8_t(ll + kLengthExtra[lc]);
    }
    DistJoin byCode[kDistSymbols];
    for (uint32_t c = 0; c < uint32_t(kDistSymbols); ++c) {
        const VokDeflateCodeEntry& e = distTab[c];
        uint32_t dl = codeLength(e);
        stray |= uint32_t(e.codeOrCount) >> dl;
        uint32_t top = dl == 0 ? 0u : uint32_t(e.codeOrCount) << (32 - dl);
        byCode[c] = DistJoin{top - (kDistBase[c] + 1u), uint8_t(dl), uint8_t(dl + kDistExtra[c]), 256};
    }
    uint16_t longest = 0;
    for (uint32_t i = 0; i < count; ++i) longest = longest > dist[i] ? longest : dist[i];
    if (stray != 0 || longest > 32768u) return false;
    t.dist[0] = DistJoin{0, 0, 0, 0};
    // Each code's slots in a row: its distances up to 516, then its
    // multiples of 128.
    for (uint32_t c = 0, s = 1; c < uint32_t(kDistSymbols); ++c) {
        uint32_t last = distSlotOf(kDistBase[c] + (1u << kDistExtra[c]));
        for (; s <= last; ++s) t.dist[s] = byCode[c];
    }
    const bool fourInOne = 4 * longestLit + 7 <= 64;

    alignas(8) uint8_t stage[kStageBytes];
    uint8_t* out = bits.out();
    JoinedState state{bits.bits(), bits.count()};  // up to 32 bits on entry
    // Bring the waiting bits below 8, so that any entry fits above them.
    uint8_t* sp = stage;
    append(0, 0, state.acc, state.used, sp);

    uint32_t i = 0;
    const uint32_t groups = count & ~3u;
    while (i < groups) {
        uint32_t n = groups - i < kChunkEntries ? groups - i : kChunkEntries;
        sp = fourInOne ? codeChunk<true>(t, litLen + i, dist + i, n, state, sp)
                       : codeChunk<false>(t, litLen + i, dist + i, n, state, sp);
        i += n;
        size_t done = size_t(sp - stage);
        memcpy(out, stage, done);
        out += done;
        sp = stage;
    }
    for (; i < count; ++i) {
        uint64_t v;
        uint32_t n = joinEntry(t, litLen[i], dist[i], v);
        append(v, n, state.acc, state.used, sp);
    }
    size_t done = size_t(sp - stage);
    memcpy(out, stage, done);
    out += done;
    bits = BitAccumulator(out, state.acc, state.used);
    return true;
}

}  // namespace
}  // namespace vok::deflate

namespace vok::impl {

VokStatus VOK_CALL voksDeflateHuff_8u(const Vok8u* pLitLen, const Vok16u* pDist, Vok32u count, Vok16u* pPendingBits,
                                      Vok32u* pPendingCount, const VokDeflateCodeEntry* pLitLenTable,
                                      const VokDeflateCodeEntry* pDistTable, Vok8u* pDst, Vok32u* pDstIdx) {
    if (!pLitLen || !pDist || !pPendingBits || !pPendingCount || !pLitLenTable || !pDistTable || !pDst || !pDstIdx)
        return vokStatusNullPointer;

    // The pending value holds at most 16 bits; a count beyond that (outside
    // the contract) stands for zero bits above them, up to 32 in all.
    uint32_t pending = *pPendingCount;
    if (pending > 32) pending = 32;
    uint32_t valueBits = pending < 16 ? pending : 16;
    uint64_t value = uint64_t(*pPendingBits) & ((uint64_t(1) << valueBits) - 1);

    Vok8u* start = pDst + *pDstIdx;
    deflate::BitAccumulator bits(start, value, pending);
    if (count < deflate::kJoinedFrom || !deflate::codeJoined(pLitLen, pDist, count, pLitLenTable, pDistTable, bits))
        bits = deflate::codeDirect(pLitLen, pDist, count, pLitLenTable, pDistTable, bits);
    Vok8u* end = bits.finish();

    *pDstIdx += Vok32u(end - start);
    *pPendingBits = Vok16u(bits.bits());
    *pPendingCount = bits.count();
    return vokStatusOk;
}

}  // namespace vok::impl
