/*
 * huff_writer.cpp - voksDeflateHuff_8u: codes the matcher's literal/length and
 * distance arrays with caller-supplied code tables.
 *
 * Two paths produce the same bytes. Short runs look every symbol up in the
 * caller's tables as they come. From kJoinedFrom entries on, two tables are
 * first built on the stack that join each code with its extra-bit layout, one
 * for the 256 literals and the 256 lengths, one for the 512 distance slots;
 * the loop then codes every entry without a branch on its kind. Both paths
 * gather the bits of a whole entry (at most 48) and append them to a 64-bit
 * accumulator that stores only complete words, so the destination is never
 * written past the last whole byte.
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

void codeDirect(const uint8_t* litLen, const uint16_t* dist, uint32_t count, const VokDeflateCodeEntry* litTab,
                const VokDeflateCodeEntry* distTab, BitAccumulator& bits) {
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t b = litLen[i];
        uint32_t d = dist[i];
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
}

struct DistJoin {
    uint16_t code;
    uint8_t codeLength;
    uint8_t totalLength;  // code and extra bits
    uint32_t base;        // smallest distance - 1 of the code
};

void codeJoined(const uint8_t* litLen, const uint16_t* dist, uint32_t count, const VokDeflateCodeEntry* litTab,
                const VokDeflateCodeEntry* distTab, BitAccumulator& bits) {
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

    for (uint32_t i = 0; i < count; ++i) {
        uint32_t b = litLen[i];
        uint32_t d = dist[i];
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
    if (count >= deflate::kJoinedFrom) deflate::codeJoined(pLitLen, pDist, count, pLitLenTable, pDistTable, bits);
    else deflate::codeDirect(pLitLen, pDist, count, pLitLenTable, pDistTable, bits);
    Vok8u* end = bits.finish();

    *pDstIdx += Vok32u(end - start);
    *pPendingBits = Vok16u(bits.bits());
    *pPendingCount = bits.count();
    return vokStatusOk;
}

}  // namespace vok::impl
