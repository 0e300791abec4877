/*
 * adler32_avx512.cpp - Adler-32 on 64-byte blocks with 512-bit vectors.
 *
 * Aligned 64-byte blocks in the middle; the partial blocks before the first
 * boundary and after the last one are read with byte-masked loads, so no
 * byte outside the buffer is touched. In the middle every byte is weighted
 * 16 ... 1 by its place in its 16-byte quarter and the quarters' extra
 * weights (48, 32, 16, 0 per byte) come at the end from the plain-sum lanes.
 */
#include <immintrin.h>

#include "adler32_internal.h"
#include "checksum_kernels.h"
#include "cpu_target.h"

namespace vok::checksum {

namespace {

using adler::Sums;

// Sum of the 32-bit lanes. (Written out: the library's reduction helpers of
// one compiler version raise uninitialised-value warnings.)
VOK_TARGET_AVX512 inline uint32_t horizontalSum(__m512i v) {
    __m256i h =
        _mm256_add_epi32(_mm512_maskz_extracti64x4_epi64(0xFF, v, 0), _mm512_maskz_extracti64x4_epi64(0xFF, v, 1));
    __m128i x = _mm_add_epi32(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
    x = _mm_add_epi32(x, _mm_shuffle_epi32(x, _MM_SHUFFLE(1, 0, 3, 2)));
    x = _mm_add_epi32(x, _mm_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1)));
    return uint32_t(_mm_cvtsi128_si32(x));
}

// Aligned 64-byte blocks per reduction interval.
constexpr size_t kIntervalBytes = adler::kReduceBytes / 64 * 64;

// t bytes (1 to 64) at p as one block read with a byte mask.
VOK_TARGET_AVX512 Sums partialBlock(Sums s, const uint8_t* p, size_t t) {
    const __m512i zero = _mm512_setzero_si512();
    const __m512i w = _mm512_set_epi8(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,  //
                                      17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32,  //
                                      33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48,  //
                                      49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64);
    __mmask64 mask = t >= 64 ? ~__mmask64(0) : (__mmask64(1) << t) - 1;
    __m512i d = _mm512_maskz_loadu_epi8(mask, p);
    uint32_t sum = horizontalSum(_mm512_sad_epu8(d, zero));
    uint32_t weighted = horizontalSum(_mm512_madd_epi16(_mm512_maddubs_epi16(d, w), _mm512_set1_epi16(1)));
    // Byte i carries weight 64 - i; its true weight is t - i.
    s.b += uint32_t(t) * s.a + weighted - uint32_t(64 - t) * sum;
    s.a += sum;
    return s;
}

// Whole aligned blocks at p; n is a multiple of 64, at most kIntervalBytes.
VOK_TARGET_AVX512 Sums blocks(Sums s, const uint8_t* p, size_t n) {
    const __m512i zero = _mm512_setzero_si512();
    const __m512i ones = _mm512_set1_epi16(1);
    const __m512i w = _mm512_set4_epi32(0x01020304, 0x05060708, 0x090A0B0C, 0x0D0E0F10);  // 16 ... 1
    __m512i sumA = zero;      // byte sums per 8-byte column group
    __m512i prefix4 = zero;   // sumA before each group of four blocks
    __m512i inner = zero;     // 3 s0 + 2 s1 + s2 of each group (prefixes inside it)
    __m512i prefix = zero;    // sumA before each single block
    __m512i weighted = zero;  // in-quarter weighted sums
    size_t i = 0;
    // One addition per group on each accumulator, so that the latency of
    // vector additions does not set the pace.
    for (; i + 256 <= n; i += 256) {
        __m512i d0 = _mm512_load_si512(p + i);
        __m512i d1 = _mm512_load_si512(p + i + 64);
        __m512i d2 = _mm512_load_si512(p + i + 128);
        __m512i d3 = _mm512_load_si512(p + i + 192);
        __m512i s0 = _mm512_sad_epu8(d0, zero);
        __m512i s01 = _mm512_add_epi32(s0, _mm512_sad_epu8(d1, zero));
        __m512i s012 = _mm512_add_epi32(s01, _mm512_sad_epu8(d2, zero));
        __m512i s0123 = _mm512_add_epi32(s012, _mm512_sad_epu8(d3, zero));
        prefix4 = _mm512_add_epi32(prefix4, sumA);
        sumA = _mm512_add_epi32(sumA, s0123);
        inner = _mm512_add_epi32(inner, _mm512_add_epi32(_mm512_add_epi32(s0, s01), s012));
        // Pair sums are at most 2 * 255 * 16 before the add, so four of them
        // fit a signed 16-bit lane.
        __m512i m = _mm512_add_epi16(
            _mm512_add_epi16(_mm512_maddubs_epi16(d0, w), _mm512_maddubs_epi16(d1, w)),
            _mm512_add_epi16(_mm512_maddubs_epi16(d2, w), _mm512_maddubs_epi16(d3, w)));
        weighted = _mm512_add_epi32(weighted, _mm512_madd_epi16(m, ones));
    }
    for (; i < n; i += 64) {
        __m512i d = _mm512_load_si512(p + i);
        prefix = _mm512_add_epi32(prefix, sumA);
        sumA = _mm512_add_epi32(sumA, _mm512_sad_epu8(d, zero));
        weighted = _mm512_add_epi32(weighted, _mm512_madd_epi16(_mm512_maddubs_epi16(d, w), ones));
    }
    // Quarter q of a block owes 16 * (3 - q) per byte; sumA's 32-bit lanes
    // 4q and 4q + 2 hold the sums of quarter q (the odd lanes are zero).
    const __m512i quarterWeights = _mm512_setr_epi32(48, 0, 48, 0, 32, 0, 32, 0, 16, 0, 16, 0, 0, 0, 0, 0);
    uint32_t extra = horizontalSum(_mm512_mullo_epi32(sumA, quarterWeights));
    s.b += uint32_t(n) * s.a + 256 * horizontalSum(prefix4) + 64 * horizontalSum(_mm512_add_epi32(inner, prefix)) +
           extra + horizontalSum(weighted);
    s.a += horizontalSum(sumA);
    return s;
}

}  // namespace

VOK_TARGET_AVX512 uint32_t adler32Avx512(uint32_t value, const uint8_t* p, size_t n) {
    if (n < 128) return adler32Avx(value, p, n);
    Sums s = adler::reduce(adler::unpack(value));
    size_t lead = (64 - (reinterpret_cast<uintptr_t>(p) & 63)) & 63;
    if (lead != 0) {
        s = adler::reduce(partialBlock(s, p, lead));
        p += lead;
        n -= lead;
    }
    size_t body = n & ~size_t(63);
    n -= body;
    while (body != 0) {
        size_t k = body < kIntervalBytes ? body : kIntervalBytes;
        s = adler::reduce(blocks(s, p, k));
        p += k;
        body -= k;
    }
    if (n != 0) s = partialBlock(s, p, n);
    return adler::pack(s);
}

}  // namespace vok::checksum
