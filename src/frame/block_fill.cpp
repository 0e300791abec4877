/*
 * block_fill.cpp - ownFillBlock_8u and the vector fill kernels for bytes and
 * for 32-bit words.
 *
 * Below 256 bytes the block is written in pieces by the bits of its length.
 * From 256 bytes one unaligned store covers the start, the rest is written
 * with 32-byte aligned stores: 256-byte blocks upward while the rest is below
 * 32 KiB, 64-byte units from the end downward above that. Fills over 2 MiB
 * that are larger than the largest cache stream past the caches instead.
 */
#include "block_kernels.h"
#include "block_ops.h"
#include "block_simd.h"

namespace vok::block {

namespace {

// n >= 256 bytes of the pattern word as it lies from d.
void fillLarge(uint8_t* d, uint32_t n, uint32_t word) {
    uint8_t* const end = d + n;
    const uint32_t lead = bytesToAlign(d, 32);
    if (lead != 0) {
        store32(d, broadcast(word));
        d += lead;
    }
    uint32_t rest = n - lead;
    const uint32_t w = phaseWord(word, lead);
    const __m256i v = broadcast(w);
    if (rest < 32768) {
        for (; rest >= 256; rest -= 256, d += 256) store256a(d, v);
        fillSmall(d, rest, w);
        return;
    }
    if ((rest & 63) != 0) {
        const __m256i t = broadcast(phaseWord(word, n - 64));
        store32(end - 64, t);
        store32(end - 32, t);
    }
    for (uint8_t* q = d + (rest & ~63u); q != d;) {
        q -= 64;
        store32a(q, v);
        store32a(q + 32, v);
    }
}

}  // namespace

void fillVector(uint8_t* d, int32_t n, uint8_t value) {
    const uint32_t word = value * 0x01010101u;
    if (n < 256) {
        fillSmall(d, static_cast<uint32_t>(n), word);
    } else {
        fillLarge(d, static_cast<uint32_t>(n), word);
    }
}

void fillWordsVector(uint8_t* d, int32_t n, uint32_t word) {
    if (n >= 256) {
        fillLarge(d, static_cast<uint32_t>(n), word);
    } else if (bytesToAlign(d, 4) == 0) {
        fillSmall(d, static_cast<uint32_t>(n), word);
    } else {
        for (uint8_t* const end = d + n; d != end; d += 4) storeScalar(d, word);
    }
}

}  // namespace vok::block

namespace vok {

void* ownFillBlock_8u(Vok8u value, void* dst, int32_t len) {
    if (len < 1) return dst;
    uint8_t* d = static_cast<uint8_t*>(dst);
    if (fillPathFor(len) == FillPath::Stream) {
        block::fillStream(d, len, value * 0x01010101u);
    } else {
        block::fillVector(d, len, value);
    }
    return dst;
}

}  // namespace vok
