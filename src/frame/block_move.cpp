/*
 * block_move.cpp - ownMoveBlock_8u and the overlap-safe vector move kernel.
 *
 * The kernel walks upward when the destination lies below the source and
 * downward when it lies above, loading every piece before storing it, so a
 * store never reaches source bytes that are still to be read. From 256 bytes
 * the bulk uses aligned stores; the unaligned piece at the far end it starts
 * from (the head upward, the tail downward) is loaded first and stored last,
 * after everything it could overlap has been read. A move of 32 KiB or more
 * whose source does not lie below its destination is a forward string copy.
 */
#include "block_kernels.h"
#include "block_ops.h"
#include "block_simd.h"

namespace vok::block {

namespace {

// 256 bytes: all loads, then the aligned stores.
inline void move256(const uint8_t* s, uint8_t* d) {
    __m256i v0 = load32(s), v1 = load32(s + 32), v2 = load32(s + 64), v3 = load32(s + 96);
    __m256i v4 = load32(s + 128), v5 = load32(s + 160), v6 = load32(s + 192), v7 = load32(s + 224);
    store32a(d, v0); store32a(d + 32, v1); store32a(d + 64, v2); store32a(d + 96, v3);
    store32a(d + 128, v4); store32a(d + 160, v5); store32a(d + 192, v6); store32a(d + 224, v7);
}

void moveUp(const uint8_t* s, uint8_t* d, uint32_t n) {
    if (n < 256) {
        copySmallUp(s, d, n);
        return;
    }
    uint8_t* const d0 = d;
    const uint32_t lead = bytesToAlign(d, 32);
    __m256i head = _mm256_setzero_si256();
    if (lead != 0) {
        head = load32(s);
        s += lead;
        d += lead;
        n -= lead;
    }
    for (; n >= 256; n -= 256, s += 256, d += 256) move256(s, d);
    copySmallUp(s, d, n);
    if (lead != 0) store32(d0, head);
}

void moveDown(const uint8_t* s, uint8_t* d, uint32_t n) {
    if (n < 256) {
        copySmallDown(s + n, d + n, n);
        return;
    }
    const uint32_t trail = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(d + n) & 31);
    __m256i tail = _mm256_setzero_si256();
    if (trail != 0) tail = load32(s + n - 32);
    uint32_t e = n - trail;
    while (e >= 256) {
        e -= 256;
        move256(s + e, d + e);
    }
    copySmallDown(s + e, d + e, e);
    if (trail != 0) store32(d + n - 32, tail);
}

}  // namespace

void moveVector(const uint8_t* s, uint8_t* d, int32_t n) {
    const uintptr_t sa = reinterpret_cast<uintptr_t>(s);
    const uintptr_t da = reinterpret_cast<uintptr_t>(d);
    if (n <= 0 || sa == da) return;
    if (da > sa) {
        moveDown(s, d, static_cast<uint32_t>(n));
    } else {
        moveUp(s, d, static_cast<uint32_t>(n));
    }
}

}  // namespace vok::block

namespace vok {

void ownMoveBlock_8u(const void* src, void* dst, int32_t len) {
    if (len < 1) return;
    const uint8_t* s = static_cast<const uint8_t*>(src);
    uint8_t* d = static_cast<uint8_t*>(dst);
    if (movePathFor(src, dst, len) == MovePath::String) {
        block::copyString(s, d, len);
    } else {
        block::moveVector(s, d, len);
    }
}

}  // namespace vok
