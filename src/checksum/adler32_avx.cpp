/*
 * adler32_avx.cpp - Adler-32 on 16-byte blocks with 128-bit vectors.
 *
 * Long inputs take byte steps up to a 16-byte boundary, then whole aligned
 * blocks: each block adds 16 a plus its bytes weighted 16 ... 1 to b, and the
 * plain sum of its bytes to a. The sums are reduced once per 346 blocks and
 * the last bytes take byte steps. Four blocks at a time are handled as one
 * 64-byte block with the weights 64 ... 1, which gives the same sums.
 */
#include <immintrin.h>

#include "adler32_internal.h"
#include "checksum_kernels.h"

namespace vok::checksum {

namespace {

using adler::Sums;

uint32_t horizontalSum(__m128i v) {
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return uint32_t(_mm_cvtsi128_si32(v));
}

// Whole blocks at p (16-byte aligned); n is a multiple of 16, at most
// kReduceBytes. No reduction.
Sums blocks(Sums s, const uint8_t* p, size_t n) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i w0 = _mm_setr_epi8(64, 63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49);
    const __m128i w1 = _mm_setr_epi8(48, 47, 46, 45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33);
    const __m128i w2 = _mm_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17);
    const __m128i w3 = _mm_setr_epi8(16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);

    __m128i sumA = zero;      // bytes of this interval so far
    __m128i prefix64 = zero;  // sumA before each 64-byte block
    __m128i prefix16 = zero;  // sumA before each single 16-byte block
    __m128i weighted = zero;  // weighted byte sums
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        __m128i d0 = _mm_load_si128(reinterpret_cast<const __m128i*>(p + i));
        __m128i d1 = _mm_load_si128(reinterpret_cast<const __m128i*>(p + i + 16));
        __m128i d2 = _mm_load_si128(reinterpret_cast<const __m128i*>(p + i + 32));
        __m128i d3 = _mm_load_si128(reinterpret_cast<const __m128i*>(p + i + 48));
        prefix64 = _mm_add_epi32(prefix64, sumA);
        __m128i s01 = _mm_add_epi32(_mm_sad_epu8(d0, zero), _mm_sad_epu8(d1, zero));
        __m128i s23 = _mm_add_epi32(_mm_sad_epu8(d2, zero), _mm_sad_epu8(d3, zero));
        sumA = _mm_add_epi32(sumA, _mm_add_epi32(s01, s23));
        __m128i m01 = _mm_add_epi32(_mm_madd_epi16(_mm_maddubs_epi16(d0, w0), ones),
                                    _mm_madd_epi16(_mm_maddubs_epi16(d1, w1), ones));
        __m128i m23 = _mm_add_epi32(_mm_madd_epi16(_mm_maddubs_epi16(d2, w2), ones),
                                    _mm_madd_epi16(_mm_maddubs_epi16(d3, w3), ones));
        weighted = _mm_add_epi32(weighted, _mm_add_epi32(m01, m23));
    }
    for (; i < n; i += 16) {
        __m128i d = _mm_load_si128(reinterpret_cast<const __m128i*>(p + i));
        prefix16 = _mm_add_epi32(prefix16, sumA);
        sumA = _mm_add_epi32(sumA, _mm_sad_epu8(d, zero));
        weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_maddubs_epi16(d, w3), ones));
    }
    // Each block adds its length times the a it starts with; that a is the
    // entry value plus the bytes before the block.
    s.b += uint32_t(n) * s.a + 64 * horizontalSum(prefix64) + 16 * horizontalSum(prefix16) +
           horizontalSum(weighted);
    s.a += horizontalSum(sumA);
    return s;
}

}  // namespace

uint32_t adler32Avx(uint32_t value, const uint8_t* p, size_t n) {
    Sums s = adler::unpack(value);
    if (n >= 31) {
        size_t lead = (16 - (reinterpret_cast<uintptr_t>(p) & 15)) & 15;
        s = adler::byteSteps(s, p, lead);
        p += lead;
        n -= lead;
        size_t body = n & ~size_t(15);
        n -= body;
        while (body != 0) {
            size_t k = body < adler::kReduceBytes ? body : adler::kReduceBytes;
            s = adler::reduce(blocks(s, p, k));
            p += k;
            body -= k;
        }
    }
    return adler::pack(adler::byteSteps(s, p, n));
}

}  // namespace vok::checksum
