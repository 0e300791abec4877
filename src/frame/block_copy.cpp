/*
 * block_copy.cpp - ownCopyBlock_8u and the vector copy kernel.
 *
 * Copies below 32 KiB run the vector kernel; from 32 KiB the string copy
 * moves the bytes. The vector kernel aligns the destination to 32 bytes with
 * one unaligned piece at the start, then copies the rest: from 16 KiB in
 * 64-byte units from the end downward (after an unaligned last 64 bytes when
 * the rest is not a multiple of 64), below that in 256-byte blocks when the
 * source is 16-byte aligned too, else in 64-byte blocks of 16-byte loads.
 */
#include "block_kernels.h"
#include "block_ops.h"
#include "block_simd.h"

namespace vok::block {

void copyVector(const uint8_t* s, uint8_t* d, int32_t n) {
    uint32_t rest = static_cast<uint32_t>(n);
    if (rest < 256) {
        copySmallUp(s, d, rest);
        return;
    }
    const uint32_t lead = bytesToAlign(d, 32);
    if (lead != 0) {
        copyVectors<1>(s, d);
        s += lead;
        d += lead;
        rest -= lead;
    }
    if (rest >= 16384) {
        if ((rest & 63) != 0) copyVectors<2>(s + rest - 64, d + rest - 64);
        for (uint32_t off = rest & ~63u; off != 0;) {
            off -= 64;
            const __m256i a = load32(s + off);
            const __m256i b = load32(s + off + 32);
            store32a(d + off, a);
            store32a(d + off + 32, b);
        }
        return;
    }
    if (bytesToAlign(s, 32) == 0) {
        for (; rest >= 256; rest -= 256, s += 256, d += 256) {
            const __m256i* sv = reinterpret_cast<const __m256i*>(s);
            __m256i v0 = _mm256_load_si256(sv), v1 = _mm256_load_si256(sv + 1);
            __m256i v2 = _mm256_load_si256(sv + 2), v3 = _mm256_load_si256(sv + 3);
            __m256i v4 = _mm256_load_si256(sv + 4), v5 = _mm256_load_si256(sv + 5);
            __m256i v6 = _mm256_load_si256(sv + 6), v7 = _mm256_load_si256(sv + 7);
            store32a(d, v0); store32a(d + 32, v1); store32a(d + 64, v2); store32a(d + 96, v3);
            store32a(d + 128, v4); store32a(d + 160, v5); store32a(d + 192, v6); store32a(d + 224, v7);
        }
    } else if (bytesToAlign(s, 16) == 0) {
        for (; rest >= 256; rest -= 256, s += 256, d += 256) {
            __m256i v0 = load32(s), v1 = load32(s + 32), v2 = load32(s + 64), v3 = load32(s + 96);
            __m256i v4 = load32(s + 128), v5 = load32(s + 160), v6 = load32(s + 192), v7 = load32(s + 224);
            store32a(d, v0); store32a(d + 32, v1); store32a(d + 64, v2); store32a(d + 96, v3);
            store32a(d + 128, v4); store32a(d + 160, v5); store32a(d + 192, v6); store32a(d + 224, v7);
        }
    } else {
        for (; rest >= 64; rest -= 64, s += 64, d += 64) {
            __m128i a = load16(s), b = load16(s + 16), c = load16(s + 32), e = load16(s + 48);
            store32a(d, _mm256_insertf128_si256(_mm256_castsi128_si256(a), b, 1));
            store32a(d + 32, _mm256_insertf128_si256(_mm256_castsi128_si256(c), e, 1));
        }
    }
    copySmallUp(s, d, rest);
}

}  // namespace vok::block

namespace vok {

void* ownCopyBlock_8u(const void* src, void* dst, int32_t len) {
    if (len < 1) return dst;
    const uint8_t* s = static_cast<const uint8_t*>(src);
    uint8_t* d = static_cast<uint8_t*>(dst);
    if (copyPathFor(len) == CopyPath::Vector) {
        block::copyVector(s, d, len);
    } else {
        block::copyString(s, d, len);
    }
    return dst;
}

}  // namespace vok
