/*
 * inflate_build.cpp - voksInflateBuildHuffTable: checks the code lengths of a
 * dynamic block and writes its decoding table into the caller's context.
 *
 * Small codes (literal/length at most 11 bits, distance at most 10) get the
 * single-level layout, indexed directly by the longest code's width; larger
 * ones the two-level layout with a 10-bit first level. Every entry of the
 * table in use is written, so a bit pattern outside the code set always reads
 * as invalid rather than as something left over from an earlier block.
 */
#include <stddef.h>

#include "impl.h"
#include "inflate_tables.h"

// The context layout is part of the interface: 7204 bytes on 32-bit targets.
static_assert(sizeof(void*) != 4 || sizeof(VokInflateContext) == 7204);
static_assert(offsetof(VokInflateContext, tables) % 4 == 0);

namespace vok::impl {

namespace {

using namespace vok::inflate;

inline void store16(Vok8u* p, uint32_t v) {
    p[0] = static_cast<Vok8u>(v);
    p[1] = static_cast<Vok8u>(v >> 8);
}

// Single-level entry of a literal/length symbol without its length nibble:
// low byte flags, high byte value.
inline uint32_t singleLitEntry(uint32_t sym) {
    if (sym < 256) return sym << 8;
    if (sym == 256) return kSingleEndKind;
    if (sym <= 285) {
        uint32_t i = sym - 257;
        return (static_cast<uint32_t>(kLengthBase[i] - 3) << 8) | 0x80u | (static_cast<uint32_t>(kLengthExtra[i]) << 4);
    }
    return kLitInvalidKind;
}

void writeSingleLevel(const Vok16u* lengths, uint32_t litCount, uint32_t distCount, const CodeSet& lit,
                      const CodeSet& dist, VokInflateContext* ctx) {
    const uint32_t p = lit.maxLen;
    const uint32_t d = dist.maxLen;
    Vok8u* t = ctx->tables;
    ctx->litLenBits = p;
    ctx->distBits = d;

    // Literal/length entries; an incomplete set leaves patterns no code
    // reaches, which are marked invalid first.
    const uint32_t litEntries = 1u << p;
    if (!isComplete(lit))
        for (uint32_t i = 0; i < litEntries; ++i) store16(t + 2 * i, kLitInvalidKind | p);
    uint32_t next[16] = {};
    for (uint32_t len = 1; len <= 15; ++len) next[len] = lit.first[len];
    for (uint32_t sym = 0; sym < litCount; ++sym) {
        uint32_t len = lengths[sym];
        if (len == 0) continue;
        uint32_t entry = singleLitEntry(sym) | len;
        for (uint32_t i = reverseBits(next[len]++, len); i < litEntries; i += 1u << len) store16(t + 2 * i, entry);
    }

    // Distance info bytes and base values.
    Vok8u* info = t + 2 * litEntries;
    Vok8u* value = info + kSingleDistValOffset;
    const uint32_t distEntries = 1u << d;
    if (!isComplete(dist)) {
        for (uint32_t i = 0; i < distEntries; ++i) {
            info[i] = static_cast<Vok8u>(kDistInvalidKind | d);
            store16(value + 2 * i, 0);
        }
    }
    for (uint32_t len = 1; len <= 15; ++len) next[len] = dist.first[len];
    for (uint32_t sym = 0; sym < distCount; ++sym) {
        uint32_t len = lengths[litCount + sym];
        if (len == 0) continue;
        Vok8u entryInfo = static_cast<Vok8u>((kDistExtra[sym] << 4) | len);
        for (uint32_t i = reverseBits(next[len]++, len); i < distEntries; i += 1u << len) {
            info[i] = entryInfo;
            store16(value + 2 * i, kDistBase[sym]);
        }
    }
    ctx->tableKind = vokInflateTableSingleLevel;
}

// Histogram and longest length of n code lengths; maxLen above 15 marks a
// length out of range. Four partial histograms: runs of equal lengths are
// the rule, and one histogram would make each count wait for the previous
// store of the same slot.
void countLengths(const Vok16u* lengths, uint32_t n, CodeSet& set) {
    uint32_t part[4][16] = {};
    uint32_t all = 0;
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const uint32_t a = lengths[i], b = lengths[i + 1], c = lengths[i + 2], d = lengths[i + 3];
        all |= a | b | c | d;
        ++part[0][a & 15];
        ++part[1][b & 15];
        ++part[2][c & 15];
        ++part[3][d & 15];
    }
    for (; i < n; ++i) {
        all |= lengths[i];
        ++part[0][lengths[i] & 15];
    }
    if (all > 15) {
        set.maxLen = 16;
        return;
    }
    for (uint32_t len = 1; len <= 15; ++len) {
        set.count[len] = part[0][len] + part[1][len] + part[2][len] + part[3][len];
        if (set.count[len] != 0) set.maxLen = len;
    }
}

}  // namespace

VokStatus VOK_CALL voksInflateBuildHuffTable(const Vok16u* codeLengths, Vok32u litLenCount, Vok32u distCount,
                                             VokInflateContext* context) {
    if (codeLengths == nullptr || context == nullptr) return vokStatusNullPointer;
    if (litLenCount > 288 || distCount > 30) return vokStatusBadSize;

    CodeSet lit, dist;
    countLengths(codeLengths, litLenCount, lit);
    countLengths(codeLengths + litLenCount, distCount, dist);
    if (lit.maxLen > 15 || dist.maxLen > 15) return vokStatusDataError;
    lit.count[0] = 0;
    dist.count[0] = 0;
    if (checkSet(lit) != 0) return vokStatusDataError;
    if (checkSet(dist) == 1) return vokStatusDataError;
    assignFirstCodes(lit);
    assignFirstCodes(dist);

    if (lit.maxLen <= kSingleMaxLitBits && dist.maxLen <= kSingleMaxDistBits) {
        // The single-level decoder ends a block only through symbol 256.
        if (litLenCount < 257 || codeLengths[256] == 0) return vokStatusDataError;
        writeSingleLevel(codeLengths, litLenCount, distCount, lit, dist, context);
        return vokStatusOk;
    }
    if (!TwoLevelWriter(context->tables).writeFast(codeLengths, litLenCount, distCount, lit, dist))
        return vokStatusDataError;
    context->tableKind = vokInflateTableTwoLevel;
    return vokStatusOk;
}

}  // namespace vok::impl
