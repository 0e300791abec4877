/*
 * crc32_fold_wide.h - the folding engine on 64-byte vectors (VPCLMULQDQ on
 * 512-bit registers), shared by the wide CRC-32 and bzip2 CRC kernels.
 *
 * Each 512-bit register holds four 16-byte lanes in source order, folded with
 * the same two carry-less products per lane as the 16-byte engine
 * (crc32_fold.h), which also finishes the work:
 *  1. Below kWideMinLength bytes the 16-byte kernel runs instead.
 *  2. The first registers start at the 64-byte boundary at or below the
 *     source (positions before the source count as zero bytes, the state
 *     enters XORed into the four bytes at the source; only source bytes are
 *     read), so that every later load is a whole aligned cache line.
 *  3. Every register folds over kAccumulators * 64 bytes per step.
 *  4. The remaining whole 64-byte blocks fold into the first registers.
 *  5. Every lane of every register folds straight to the position of the
 *     latest lane, and their sum is one 16-byte lane; the 16-byte engine's
 *     finishing steps take the last 0 to 63 bytes.
 */
#ifndef VOKDC_CHECKSUM_CRC32_FOLD_WIDE_H
#define VOKDC_CHECKSUM_CRC32_FOLD_WIDE_H

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "cpu_target.h"
#include "crc32_fold.h"
#include "crc32_wide_choice.h"

namespace vok::checksum::crcfold {

// Registers folded in parallel; each step takes kAccumulators * 64 bytes.
// Eight keep the carry-less multiplier busy; the final sum is written for
// eight.
inline constexpr int kAccumulators = 8;

static_assert(kWideMinLength >= 64 * kAccumulators);
static_assert(kAccumulators == 8);

// Per bit order: how a 64-byte load becomes four lanes.
template <class B>
struct WideLanes;

template <>
struct WideLanes<Reflected> {
    VOK_TARGET_AVX512 static __m512i lanes(__m512i raw) { return raw; }
    VOK_TARGET_AVX512 static __m256i lanes(__m256i raw) { return raw; }
};

// Byte reversal of each 16-byte lane of a 64-byte vector.
alignas(64) inline constexpr uint8_t kReverseControl64[64] = {
    15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,  //
    15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,  //
    15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,  //
    15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};

template <>
struct WideLanes<MsbFirst> {
    VOK_TARGET_AVX512 static __m512i lanes(__m512i raw) {
        return _mm512_shuffle_epi8(raw, _mm512_load_si512(kReverseControl64));
    }
    VOK_TARGET_AVX512 static __m256i lanes(__m256i raw) {
        return _mm256_shuffle_epi8(
            raw, _mm256_load_si256(reinterpret_cast<const __m256i*>(kReverseControl64)));
    }
};

VOK_TARGET_AVX512 inline __m512i broadcastPair(const Pair& k) {
    return _mm512_set4_epi64(static_cast<long long>(k.hi), static_cast<long long>(k.lo),
                             static_cast<long long>(k.hi), static_cast<long long>(k.lo));
}

// fold(x) ^ next on all four lanes.
VOK_TARGET_AVX512 inline __m512i foldInto(__m512i x, __m512i k, __m512i next) {
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00),
                                     _mm512_clmulepi64_epi128(x, k, 0x11), next, 0x96);
}

template <class B>
VOK_TARGET_AVX512 inline __m512i loadLanes(const uint8_t* p) {
    return WideLanes<B>::lanes(_mm512_load_si512(p));
}

// Constants that move each lane of a register d registers before the latest
// one forward to the latest lane: lane j by d * 512 + (3 - j) * 128 bits.
// The latest lane itself (d = 0, j = 3) has none.
struct MergeTable {
    alignas(64) uint64_t lanes[kAccumulators][8];
};

template <class B>
constexpr MergeTable makeMergeTable() {
    MergeTable t{};
    for (unsigned d = 0; d < unsigned(kAccumulators); ++d)
        for (unsigned j = 0; j < 4; ++j) {
            unsigned bits = d * 512 + (3 - j) * 128;
            if (bits == 0) continue;
            Pair k = B::wide(bits);
            t.lanes[d][2 * j] = k.lo;
            t.lanes[d][2 * j + 1] = k.hi;
        }
    return t;
}

template <class B>
inline constexpr MergeTable kMergeTable = makeMergeTable<B>();

template <class B>
VOK_TARGET_AVX512 uint32_t foldWideKernel(uint32_t value, const uint8_t* p, size_t n) {
    if (n < kWideMinLength) return foldKernel<B>(value, p, n);

    // The first two registers cover the 128 bytes from the 64-byte boundary
    // at or below p (m bytes before it). They are the 16-byte engine's first
    // lanes L0, L1 (from the 16-byte boundary at or below p) and the lanes
    // after them, moved up by the a = m / 16 whole lanes before p's lane,
    // which count as zero. Only source bytes are read.
    unsigned m = static_cast<unsigned>(reinterpret_cast<uintptr_t>(p) & 63u);
    unsigned a = m / 16;
    FirstLanes first = firstLanes<B>(B::enter(value), p, m & 15u);
    const uint8_t* after = p + (32 - (m & 15u));  // the end of L1, 16-byte aligned
    __m256i head = _mm256_set_m128i(first.l1, first.l0);
    __m256i next = WideLanes<B>::lanes(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(after)));
    __m512i w0 = _mm512_mask_broadcast_i64x4(_mm512_castsi256_si512(head), 0xF0, next);
    __m512i w1 = WideLanes<B>::lanes(_mm512_loadu_si512(after + 32));
    __m512i shift = _mm512_sub_epi64(_mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0), _mm512_set1_epi64(2 * a));
    __m512i z[kAccumulators];
    z[0] = _mm512_maskz_permutex2var_epi64(__mmask8(0xFFu << (2 * a)), w0, shift, w1);
    z[1] = _mm512_permutex2var_epi64(w0, _mm512_add_epi64(shift, _mm512_set1_epi64(8)), w1);
    const uint8_t* q = p + (128 - m);
    size_t rem = n - (128 - m);
    for (int i = 2; i < kAccumulators; ++i, q += 64, rem -= 64) z[i] = loadLanes<B>(q);

    constexpr Pair kStep = B::wide(512 * kAccumulators);
    const __m512i step = broadcastPair(kStep);
    for (; rem >= 64 * kAccumulators; rem -= 64 * kAccumulators, q += 64 * kAccumulators)
        for (int i = 0; i < kAccumulators; ++i) z[i] = foldInto(z[i], step, loadLanes<B>(q + 64 * i));

    // The last whole 64-byte blocks, fewer than kAccumulators, go to the
    // first registers as a partial step. Register i then ends d_i registers
    // before the latest data: d_i = (blocks - 1 - i) mod kAccumulators.
    // (Fixed indices throughout keep the registers out of memory.)
    size_t blocks = rem / 64;
    for (size_t i = 0; i < size_t(kAccumulators); ++i)
        if (i < blocks) z[i] = foldInto(z[i], step, loadLanes<B>(q + 64 * i));
    q += 64 * blocks;
    rem -= 64 * blocks;

    // Every lane of every register moves forward to the latest lane in one
    // go (by d_i * 512 + (3 - lane) * 128 bits), and all of them add up to a
    // single 16-byte lane; the latest lane itself enters unchanged.
    const MergeTable& merge = kMergeTable<B>;
    __m512i moved[kAccumulators];
    for (size_t i = 0; i < size_t(kAccumulators); ++i) {
        size_t d = (blocks + 2 * kAccumulators - 1 - i) % kAccumulators;
        __m512i k = _mm512_load_si512(merge.lanes[d]);
        __m512i kept = _mm512_maskz_mov_epi64(d == 0 ? 0xC0 : 0, z[i]);
        moved[i] = _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(z[i], k, 0x00),
                                             _mm512_clmulepi64_epi128(z[i], k, 0x11), kept, 0x96);
    }
    __m512i sum = _mm512_ternarylogic_epi64(
        _mm512_ternarylogic_epi64(moved[0], moved[1], moved[2], 0x96),
        _mm512_ternarylogic_epi64(moved[3], moved[4], moved[5], 0x96),
        _mm512_xor_si512(moved[6], moved[7]), 0x96);
    // (The zero-masked extracts avoid the undefined-source forms.)
    __m256i half = _mm256_xor_si256(_mm512_maskz_extracti64x4_epi64(0xF, sum, 0),
                                    _mm512_maskz_extracti64x4_epi64(0xF, sum, 1));
    __m128i x = _mm_xor_si128(_mm256_castsi256_si128(half), _mm256_extracti128_si256(half, 1));

    // The per-call tail counts at the lengths this kernel serves, so the
    // remainder takes one slicing step instead of eight byte steps.
    return B::leave(finish<B, RemainderSteps::Sliced>(x, q, rem));
}

}  // namespace vok::checksum::crcfold

#endif
