/*
 * word_arith.cpp - whole-array operations on 32-bit words: clamp from above,
 * minimum and maximum, saturating add of a constant, left shift, and the
 * index vector.
 *
 * All use 128-bit integer vectors (4 words) with unaligned access; the
 * in-place ones first step word by word to a 16-byte boundary when the array
 * is 4-byte aligned.
 */
#include <immintrin.h>
#include <limits.h>

#include <utility>

#include "block_ops.h"
#include "block_simd.h"

namespace vok {

namespace {

inline __m128i loadWords(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void storeWords(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

// Words to handle one at a time before data reaches a 16-byte boundary (none
// when data is not even 4-byte aligned: it never gets there).
inline int32_t leadWords(const void* data, int32_t count) {
    const uint32_t lead = block::bytesToAlign(data, 16);
    if ((lead & 3) != 0) return 0;
    const int32_t w = static_cast<int32_t>(lead >> 2);
    return w < count ? w : count;
}

inline int32_t reduceMin(__m128i v) {
    v = _mm_min_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_min_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(v);
}

inline int32_t reduceMax(__m128i v) {
    v = _mm_max_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_max_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(v);
}

// In-place left shift: word steps to a 16-byte boundary, 16 words per step,
// then 4 words, then single words. Shift is a functor on one vector.
template <typename VecShift>
inline void shiftWords(Vok32u* data, int32_t count, VecShift vs, int shift) {
    int32_t i = 0;
    for (const int32_t lead = leadWords(data, count); i < lead; ++i) data[i] <<= shift;
    for (; count - i >= 16; i += 16) {
        __m128i a = loadWords(data + i), b = loadWords(data + i + 4);
        __m128i c = loadWords(data + i + 8), d = loadWords(data + i + 12);
        storeWords(data + i, vs(a));
        storeWords(data + i + 4, vs(b));
        storeWords(data + i + 8, vs(c));
        storeWords(data + i + 12, vs(d));
    }
    for (; count - i >= 4; i += 4) storeWords(data + i, vs(loadWords(data + i)));
    for (; i < count; ++i) data[i] <<= shift;
}

// Shifts of 1 to 16 each get a loop with the count as an immediate.
template <int S>
void shiftFixed(Vok32u* data, int32_t count) {
    shiftWords(data, count, [](__m128i v) { return _mm_slli_epi32(v, S); }, S);
}

using ShiftKernel = void (*)(Vok32u*, int32_t);

template <int... S>
constexpr ShiftKernel kFixedShifts[] = {shiftFixed<S + 1>...};

template <int... S>
constexpr const ShiftKernel* fixedShiftTable(std::integer_sequence<int, S...>) {
    return kFixedShifts<S...>;
}

}  // namespace

void ownFillIndex_32u(Vok32u* dst, int32_t count) {
    int32_t i = 0;
    if (count >= 8) {
        const __m128i step = _mm_set1_epi32(8);
        __m128i lo = _mm_setr_epi32(0, 1, 2, 3);
        __m128i hi = _mm_setr_epi32(4, 5, 6, 7);
        for (; count - i >= 8; i += 8) {
            storeWords(dst + i, lo);
            storeWords(dst + i + 4, hi);
            lo = _mm_add_epi32(lo, step);
            hi = _mm_add_epi32(hi, step);
        }
    }
    for (; i < count; ++i) dst[i] = static_cast<Vok32u>(i);
}

VokStatus ownClampHigh_32s_I(Vok32s* data, int32_t count, Vok32s limit) {
    if (data == nullptr) return vokStatusNullPointer;
    if (count < 1) return vokStatusBadSize;
    int32_t i = 0;
    for (const int32_t lead = leadWords(data, count); i < lead; ++i) {
        if (data[i] > limit) data[i] = limit;
    }
    const __m128i lim = _mm_set1_epi32(limit);
    for (; count - i >= 8; i += 8) {
        __m128i a = loadWords(data + i);
        __m128i b = loadWords(data + i + 4);
        a = _mm_blendv_epi8(a, lim, _mm_cmpgt_epi32(a, lim));
        b = _mm_blendv_epi8(b, lim, _mm_cmpgt_epi32(b, lim));
        storeWords(data + i, a);
        storeWords(data + i + 4, b);
    }
    if (count - i >= 4) {
        __m128i a = loadWords(data + i);
        storeWords(data + i, _mm_blendv_epi8(a, lim, _mm_cmpgt_epi32(a, lim)));
        i += 4;
    }
    for (; i < count; ++i) {
        if (data[i] > limit) data[i] = limit;
    }
    return vokStatusOk;
}

VokStatus ownMinMax_32s(const Vok32s* src, int32_t count, Vok32s* pMin, Vok32s* pMax) {
    if (src == nullptr || pMin == nullptr || pMax == nullptr) return vokStatusNullPointer;
    if (count < 1) return vokStatusBadSize;
    __m128i lo = _mm_set1_epi32(src[0]);
    __m128i hi = lo;
    int32_t i = 0;
    for (; count - i >= 4; i += 4) {
        const __m128i v = loadWords(src + i);
        lo = _mm_min_epi32(lo, v);
        hi = _mm_max_epi32(hi, v);
    }
    int32_t mn = reduceMin(lo);
    int32_t mx = reduceMax(hi);
    for (; i < count; ++i) {
        if (src[i] < mn) mn = src[i];
        if (src[i] > mx) mx = src[i];
    }
    *pMin = mn;
    *pMax = mx;
    return vokStatusOk;
}

VokStatus ownMax_32s(const Vok32s* src, int32_t count, Vok32s* pMax) {
    if (src == nullptr || pMax == nullptr) return vokStatusNullPointer;
    if (count < 1) return vokStatusBadSize;
    __m128i hi = _mm_set1_epi32(src[0]);
    int32_t i = 0;
    for (; count - i >= 4; i += 4) hi = _mm_max_epi32(hi, loadWords(src + i));
    int32_t mx = reduceMax(hi);
    for (; i < count; ++i) {
        if (src[i] > mx) mx = src[i];
    }
    *pMax = mx;
    return vokStatusOk;
}

VokStatus ownAddConst_32s(const Vok32s* src, Vok32s value, Vok32s* dst, int32_t count) {
    if (src == nullptr || dst == nullptr) return vokStatusNullPointer;
    if (count < 1) return vokStatusBadSize;
    if (value == 0) {
        return ownCopy_32u(reinterpret_cast<const Vok32u*>(src), reinterpret_cast<Vok32u*>(dst), count);
    }
    // Saturation without wider arithmetic: clip the operand first so that the
    // sum cannot leave the range (for value > 0 at INT_MAX - value, for
    // value < 0 at INT_MIN - value), then add.
    const bool up = value > 0;
    const Vok32s edge = up ? INT_MAX - value : INT_MIN - value;
    const __m128i e = _mm_set1_epi32(edge);
    const __m128i k = _mm_set1_epi32(value);
    int32_t i = 0;
    if (up) {
        for (; count - i >= 4; i += 4) storeWords(dst + i, _mm_add_epi32(_mm_min_epi32(loadWords(src + i), e), k));
        for (; i < count; ++i) dst[i] = (src[i] > edge ? edge : src[i]) + value;
    } else {
        for (; count - i >= 4; i += 4) storeWords(dst + i, _mm_add_epi32(_mm_max_epi32(loadWords(src + i), e), k));
        for (; i < count; ++i) dst[i] = (src[i] < edge ? edge : src[i]) + value;
    }
    return vokStatusOk;
}

VokStatus ownShiftLeft_32u_I(int32_t shift, Vok32u* data, int32_t count) {
    if (shift > 31) return ownZero_32u(data, count);
    if (data == nullptr) return vokStatusNullPointer;
    if (count < 1) return vokStatusBadSize;
    if (shift < 0) return vokStatusBadShift;
    if (shift == 0) return vokStatusOk;
    if (shift <= 16) {
        fixedShiftTable(std::make_integer_sequence<int, 16>{})[shift - 1](data, count);
    } else {
        const __m128i n = _mm_cvtsi32_si128(shift);
        shiftWords(data, count, [n](__m128i v) { return _mm_sll_epi32(v, n); }, shift);
    }
    return vokStatusOk;
}

}  // namespace vok
