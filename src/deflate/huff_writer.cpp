/*
 * huff_writer.cpp - voksDeflateHuff_8u: codes the matcher's literal/length and
 * distance arrays with caller-supplied code tables.
 *
 * Two paths produce the same bytes. Short runs look every symbol up in the
 * caller's tables as they come. From kJoinedFrom entries on, two tables are
 * first built on the stack that join each code with its extra-bit layout, one
 * for the 256 literals and the 256 lengths, one for the 512 distance slots;
 * the loop then codes a literal and a match the same way, without a branch on
 * the kind of entry. Both paths take four literals in a row (at most 60 bits)
 * in one step, and otherwise gather the bits of a whole entry (at most 48);
 * either goes into a 64-bit accumulator that stores only complete words, so
 * the destination is never written past the last whole byte.
 */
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

struct DistJoin {
    uint16_t code;
    uint8_t codeLength;
    uint8_t totalLength;  // code and extra bits
    uint32_t base;        // smallest distance - 1 of the code
};

BitAccumulator codeJoined(const uint8_t* litLen, const uint16_t* dist, uint32_t count,
                          const VokDeflateCodeEntry* litTab, const VokDeflateCodeEntry* distTab, BitAccumulator bits) {
    // Literal bytes at 0..255, match lengths (by length - 3) at 256..511:
    // the joined bits in the low 24 bits, their count in the high 8.
    uint32_t litJoin[512];
    for (uint32_t b = 0; b < 256; ++b) {
        const VokDeflateCodeEntry& e = litTab[b];
        litJoin[b] = e.codeOrCount | (codeLength(e) << 24);
    }
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t lc = kSymbolMaps.lengthCode[b];
        const VokDeflateCodeEntry& e = litTab[kFirstLengthSymbol + lc];
        uint32_t ll = codeLength(e);
        uint32_t v = e.codeOrCount | ((b - kLengthBase[lc]) << ll);
        litJoin[256 + b] = (v & 0xFFFFFFu) | ((ll + kLengthExtra[lc]) << 24);
    }
    DistJoin distJoin[512];
    for (uint32_t s = 0; s < 512; ++s) {
        uint32_t dc = kSymbolMaps.distCode[s];
        const VokDeflateCodeEntry& e = distTab[dc];
        uint32_t dl = codeLength(e);
        distJoin[s] = DistJoin{e.codeOrCount, uint8_t(dl), uint8_t(dl + kDistExtra[dc]), kDistBase[dc]};
    }

    uint32_t i = 0;
    while (i < count) {
        // Four literals in a row take at most 60 bits: one append for all.
        if (i + 4 <= count) {
            uint64_t d4;
            memcpy(&d4, dist + i, 8);
            if (d4 == 0) {
                uint32_t j0 = litJoin[litLen[i]], j1 = litJoin[litLen[i + 1]];
                uint32_t j2 = litJoin[litLen[i + 2]], j3 = litJoin[litLen[i + 3]];
                uint32_t n0 = j0 >> 24, n1 = j1 >> 24, n2 = j2 >> 24, n3 = j3 >> 24;
                uint64_t v = uint64_t(j0 & 0xFFFF) | (uint64_t(j1 & 0xFFFF) << n0);
                uint32_t n = n0 + n1;
                v |= (uint64_t(j2 & 0xFFFF) | (uint64_t(j3 & 0xFFFF) << n2)) << n;
                bits.put(v, n + n2 + n3);
                i += 4;
                continue;
            }
        }
        uint32_t b = litLen[i];
        uint32_t d = dist[i];
        ++i;
        uint32_t isMatch = d != 0;
        uint32_t lj = litJoin[b | (isMatch << 8)];
        uint64_t v = lj & 0xFFFFFFu;
        uint32_t n = lj >> 24;

        uint32_t x = (d - 1u) & 0x7FFFu;
        const DistJoin& dj = distJoin[x < 256u ? x : 256u + (x >> 7)];
        uint64_t dv = dj.code | (uint64_t(x - dj.base) << dj.codeLength);
        uint64_t keep = 0 - uint64_t(isMatch);
        v |= (dv & keep) << n;
        n += dj.totalLength & uint32_t(keep);
        bits.put(v, n);
    }
    return bits;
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
    if (count >= deflate::kJoinedFrom) bits = deflate::codeJoined(pLitLen, pDist, count, pLitLenTable, pDistTable, bits);
    else bits = deflate::codeDirect(pLitLen, pDist, count, pLitLenTable, pDistTable, bits);
    Vok8u* end = bits.finish();

    *pDstIdx += Vok32u(end - start);
    *pPendingBits = Vok16u(bits.bits());
    *pPendingCount = bits.count();
    return vokStatusOk;
}

}  // namespace vok::impl
