/*
 * crc32_fold_wide.h - the folding engine on 64-byte vectors (VPCLMULQDQ on
 * 512-bit registers), shared by the wide CRC-32 and bzip2 CRC kernels.
 *
 * Each 512-bit register holds four 16-byte lanes in source order, folded with
 * the same two carry-less products per lane as the 16-byte engine
 * (crc32_fold.h), which also finishes the work:
 *  1. Below kWideMinLength bytes the 16-byte kernel runs instead.
 *  2. The first register covers the 64 bytes from the 64-byte boundary at or
 *     below the source (positions before the source count as zero bytes, the
 *     state enters XORed into the four bytes at the source; only source bytes
 *     are read), so that every later load is a whole aligned cache line.
 *     kAccumulators - 1 more registers follow.
 *  3. Every register folds over kAccumulators * 64 bytes per step.
 *  4. The registers merge into one, which folds by 512 bits per 64 bytes.
 *  5. Its four lanes fold into one 16-byte lane (by 384, 256 and 128 bits),
 *     and the 16-byte engine's finishing steps take the rest.
 */
#ifndef VOKDC_CHECKSUM_CRC32_FOLD_WIDE_H
#define VOKDC_CHECKSUM_CRC32_FOLD_WIDE_H

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "cpu_target.h"
#include "crc32_fold.h"
#include "crc32_wide_choice.h"

namespace vok::checksum::crcfold {

// Registers folded in parallel; each step takes kAccumulators * 64 bytes.
inline constexpr int kAccumulators = 8;

static_assert(kWideMinLength >= 64 * kAccumulators);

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

template <class B>
VOK_TARGET_AVX512 uint32_t foldWideKernel(uint32_t value, const uint8_t* p, size_t n) {
    if (n < kWideMinLength) return foldKernel<B>(value, p, n);

    uint32_t r = B::enter(value);
    unsigned m = static_cast<unsigned>(reinterpret_cast<uintptr_t>(p) & 63u);
    __m512i z[kAccumulators];
    {
        // The 64 bytes from the 64-byte boundary at or below p, the m
        // positions before p zero and the state XORed into the bytes at p.
        // The masked load reads exactly [p, p + 64 - m); a store into a
        // zeroed stack block moves the bytes up by m, and whatever crosses
        // the 64-byte line (only state bytes, when m > 60) joins the next
        // register.
        alignas(64) uint8_t block[128] = {};
        __mmask64 present = ~__mmask64(0) >> m;
        __m512i raw = _mm512_maskz_loadu_epi8(present, p);
        raw = _mm512_xor_si512(raw, _mm512_maskz_set1_epi32(1, static_cast<int>(B::stateBytes(r))));
        _mm512_storeu_si512(block + m, raw);
        z[0] = WideLanes<B>::lanes(_mm512_load_si512(block));
        p += 64 - m;
        n -= 64 - m;
        z[1] = WideLanes<B>::lanes(
            _mm512_xor_si512(_mm512_load_si512(p), _mm512_load_si512(block + 64)));
    }
    const uint8_t* q = p + 64;
    size_t rem = n - 64;
    for (int i = 2; i < kAccumulators; ++i, q += 64, rem -= 64) z[i] = loadLanes<B>(q);

    constexpr Pair kStep = B::wide(512 * kAccumulators);
    const __m512i step = broadcastPair(kStep);
    for (; rem >= 64 * kAccumulators; rem -= 64 * kAccumulators, q += 64 * kAccumulators)
        for (int i = 0; i < kAccumulators; ++i) z[i] = foldInto(z[i], step, loadLanes<B>(q + 64 * i));

    // Merge: register i moves forward over the registers after it.
    constexpr auto kMerge = [] {
        std::array<Pair, kAccumulators - 1> a{};
        for (int i = 0; i < kAccumulators - 1; ++i) a[i] = B::wide(512 * (kAccumulators - 1 - i));
        return a;
    }();
    __m512i acc = z[kAccumulators - 1];
    for (int i = 0; i < kAccumulators - 1; ++i) acc = foldInto(z[i], broadcastPair(kMerge[i]), acc);

    constexpr Pair k512 = B::wide(512);
    const __m512i k512v = broadcastPair(k512);
    for (; rem >= 64; rem -= 64, q += 64) acc = foldInto(acc, k512v, loadLanes<B>(q));

    // Four lanes into one: lane i moves forward by (3 - i) * 128 bits.
    constexpr Pair k384 = B::wide(384);
    constexpr Pair k256 = B::k256;
    constexpr Pair k128 = B::k128;
    const __m512i lanesK = _mm512_set_epi64(0, 0, static_cast<long long>(k128.hi),
                                            static_cast<long long>(k128.lo),
                                            static_cast<long long>(k256.hi),
                                            static_cast<long long>(k256.lo),
                                            static_cast<long long>(k384.hi),
                                            static_cast<long long>(k384.lo));
    __m512i moved = _mm512_xor_si512(_mm512_clmulepi64_epi128(acc, lanesK, 0x00),
                                     _mm512_clmulepi64_epi128(acc, lanesK, 0x11));
    // (The zero-masked extracts avoid the undefined-source forms.)
    __m256i half = _mm256_xor_si256(_mm512_maskz_extracti64x4_epi64(0xF, moved, 0),
                                    _mm512_maskz_extracti64x4_epi64(0xF, moved, 1));
    __m128i x = _mm_xor_si128(_mm256_castsi256_si128(half), _mm256_extracti128_si256(half, 1));
    x = _mm_xor_si128(x, _mm512_maskz_extracti32x4_epi32(0xF, acc, 3));

    // The per-call tail counts at the lengths this kernel serves, so the
    // remainder takes one slicing step instead of eight byte steps.
    return B::leave(finish<B, RemainderSteps::Sliced>(x, q, rem));
}

}  // namespace vok::checksum::crcfold

#endif
