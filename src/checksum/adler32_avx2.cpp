/*
 * adler32_avx2.cpp - Adler-32 on 32-byte blocks with 256-bit vectors.
 *
 * Same sums as the 16-byte kernel, on 32-byte aligned blocks. Every byte of
 * a block is weighted 16 ... 1 by its place in its 16-byte half; the extra
 * 16 per byte of each first half is added at the end from the byte sums of
 * the first halves, which the plain-sum lanes already hold. The small weights
 * let four blocks' weighted pairs add up in 16-bit lanes before they are
 * widened.
 */
#include <immintrin.h>

#include "adler32_internal.h"
#include "checksum_kernels.h"
#include "cpu_target.h"

namespace vok::checksum {

namespace {

using adler::Sums;

VOK_TARGET_AVX2 inline uint32_t horizontalSum(__m256i v) {
    __m128i x = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    x = _mm_add_epi32(x, _mm_shuffle_epi32(x, _MM_SHUFFLE(1, 0, 3, 2)));
    x = _mm_add_epi32(x, _mm_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1)));
    return uint32_t(_mm_cvtsi128_si32(x));
}

// Whole 32-byte blocks at p (32-byte aligned); n is a multiple of 32, at
// most kReduceBytes. No reduction.
VOK_TARGET_AVX2 Sums blocks(Sums s, const uint8_t* p, size_t n) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i w = _mm256_setr_epi8(16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1,  //
                                       16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    __m256i sumA = zero;     // byte sums per 8-byte column group
    __m256i prefix4 = zero;  // sumA before each group of four blocks
    __m256i inner = zero;    // 3 s0 + 2 s1 + s2 of each group (prefixes inside it)
    __m256i prefix = zero;   // sumA before each single block
    __m256i weighted = zero; // in-half weighted sums
    size_t i = 0;
    // The additions are arranged so that each accumulator takes one
    // addition per group: vector additions are not single-cycle everywhere,
    // and a longer chain would set the pace.
    for (; i + 128 <= n; i += 128) {
        __m256i d0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(p + i));
        __m256i d1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(p + i + 32));
        __m256i d2 = _mm256_load_si256(reinterpret_cast<const __m256i*>(p + i + 64));
        __m256i d3 = _mm256_load_si256(reinterpret_cast<const __m256i*>(p + i + 96));
        __m256i s0 = _mm256_sad_epu8(d0, zero);
        __m256i s01 = _mm256_add_epi32(s0, _mm256_sad_epu8(d1, zero));
        __m256i s012 = _mm256_add_epi32(s01, _mm256_sad_epu8(d2, zero));
        __m256i s0123 = _mm256_add_epi32(s012, _mm256_sad_epu8(d3, zero));
        prefix4 = _mm256_add_epi32(prefix4, sumA);
        sumA = _mm256_add_epi32(sumA, s0123);
        inner = _mm256_add_epi32(inner, _mm256_add_epi32(_mm256_add_epi32(s0, s01), s012));
        // Pair sums are at most 2 * 255 * 16 before the add, so four of them
        // fit a signed 16-bit lane.
        __m256i m = _mm256_add_epi16(
            _mm256_add_epi16(_mm256_maddubs_epi16(d0, w), _mm256_maddubs_epi16(d1, w)),
            _mm256_add_epi16(_mm256_maddubs_epi16(d2, w), _mm256_maddubs_epi16(d3, w)));
        weighted = _mm256_add_epi32(weighted, _mm256_madd_epi16(m, ones));
    }
    for (; i < n; i += 32) {
        __m256i d = _mm256_load_si256(reinterpret_cast<const __m256i*>(p + i));
        prefix = _mm256_add_epi32(prefix, sumA);
        sumA = _mm256_add_epi32(sumA, _mm256_sad_epu8(d, zero));
        weighted = _mm256_add_epi32(weighted, _mm256_madd_epi16(_mm256_maddubs_epi16(d, w), ones));
    }
    // Lanes 0 and 1 of sumA hold the bytes of the first halves.
    __m128i firstHalves = _mm256_castsi256_si128(sumA);
    uint32_t first = uint32_t(_mm_cvtsi128_si32(firstHalves)) +
                     uint32_t(_mm_cvtsi128_si32(_mm_unpackhi_epi64(firstHalves, firstHalves)));
    // Each block adds 32 times the a it starts with; that a is the entry
    // value plus the bytes before the block.
    s.b += uint32_t(n) * s.a + 128 * horizontalSum(prefix4) + 32 * horizontalSum(_mm256_add_epi32(inner, prefix)) +
           16 * first + horizontalSum(weighted);
    s.a += horizontalSum(sumA);
    return s;
}

}  // namespace

VOK_TARGET_AVX2 uint32_t adler32Avx2(uint32_t value, const uint8_t* p, size_t n) {
    if (n < 64) return adler32Avx(value, p, n);
    Sums s = adler::unpack(value);
    size_t lead = (32 - (reinterpret_cast<uintptr_t>(p) & 31)) & 31;
    // Reduced after the lead so that a full interval follows from reduced sums.
    s = adler::reduce(adler::byteSteps(s, p, lead));
    p += lead;
    n -= lead;
    size_t body = n & ~size_t(31);
    n -= body;
    while (body != 0) {
        size_t k = body < adler::kReduceBytes ? body : adler::kReduceBytes;
        s = adler::reduce(blocks(s, p, k));
        p += k;
        body -= k;
    }
    return adler::pack(adler::byteSteps(s, p, n));
}

}  // namespace vok::checksum
