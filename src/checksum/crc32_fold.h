/*
 * crc32_fold.h - the carry-less-multiplication folding engine shared by the
 * CRC-32 and bzip2 CRC kernels.
 *
 * Both CRCs use the polynomial 0x04C11DB7; CRC-32 reads bits least
 * significant first (reflected), the bzip2 CRC most significant first. With
 * each 16-byte lane byte-reversed for the bzip2 CRC, the folds are the same
 * two carry-less products per lane with the same immediates; only the
 * constants, the order of the halves in the reduction and the byte steps
 * differ. Those differences live in the two bit-order descriptions Reflected
 * and MsbFirst; the kernel structure is written once.
 *
 * Kernel structure (m = source address mod 16):
 *  1. Fewer than 32 - m bytes: byte steps only.
 *  2. The 32 bytes from the 16-byte boundary at or below the source form lanes
 *     L0, L1; the m positions before the source are zero, and the state
 *     enters XORed into the four bytes at the source. Only source bytes are
 *     read: L0 comes from an unaligned load at the source shifted up by m
 *     bytes, L1 from the aligned 16 bytes that follow.
 *  3. Four lanes fold by 512 bits per 64 bytes, then merge into two.
 *  4. One 32-byte step, then L0 folds into L1 (128 bits) and 16-byte steps.
 *  5. Reduction of the lane to 64 bits, one optional 8-byte step of the same
 *     reduction, and the 64-bit remainder through eight byte steps from a
 *     zero state; then byte steps over the last 0 to 7 bytes.
 */
#ifndef VOKDC_CHECKSUM_CRC32_FOLD_H
#define VOKDC_CHECKSUM_CRC32_FOLD_H

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "cpu_target.h"
#include "crc32_fold_consts.h"
#include "crc32_slice.h"
#include "crc32_tables.h"

namespace vok::checksum::crcfold {

// Shuffle controls: 16 "zero" entries, the identity, 16 "zero" entries.
// Loading 16 bytes at offset 16 - m shifts a vector up by m bytes; at offset
// 32 - m it shifts down by 16 - m bytes.
alignas(16) inline constexpr uint8_t kShiftControl[48] = {
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
    0x80, 0x80, 0x80, 0x80, 0,    1,    2,    3,    4,    5,    6,    7,
    8,    9,    10,   11,   12,   13,   14,   15,   0x80, 0x80, 0x80, 0x80,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};

// Byte reversal of a 16-byte lane (and of each 16-byte lane of a wider vector).
alignas(16) inline constexpr uint8_t kReverseControl[16] = {15, 14, 13, 12, 11, 10, 9, 8,
                                                            7,  6,  5,  4,  3,  2,  1, 0};

VOK_TARGET_PCLMUL inline __m128i pairVector(const Pair& k) {
    return _mm_set_epi64x(static_cast<long long>(k.hi), static_cast<long long>(k.lo));
}

// x moved forward by the distance that k was made for.
VOK_TARGET_PCLMUL inline __m128i fold(__m128i x, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

VOK_TARGET_PCLMUL inline __m128i foldInto(__m128i x, __m128i k, __m128i next) {
    return _mm_xor_si128(fold(x, k), next);
}

// How the final 64-bit remainder becomes a CRC state: eight byte steps with
// the byte table, or one slicing-by-8 step (the same value with a shorter
// chain of dependent lookups).
enum class RemainderSteps { Bytes, Sliced };

// CRC-32: reflected bit order, lanes as loaded; the first half of a lane is
// its low quadword.
struct Reflected {
    static constexpr Pair k512 = kCrc32Fold512;
    static constexpr Pair k256 = kCrc32Fold256;
    static constexpr Pair k128 = kCrc32Fold128;
    static constexpr Pair kReduce = kCrc32Reduce;
    static constexpr Pair wide(unsigned bits) { return reflectedFold(bits); }

    static uint32_t enter(uint32_t value) { return ~value; }
    static uint32_t leave(uint32_t r) { return ~r; }
    // The state as four bytes in source order, to be XORed into the data.
    static uint32_t stateBytes(uint32_t r) { return r; }

    static uint32_t byteSteps(uint32_t r, const uint8_t* p, size_t n) {
        return crc32tab::byteSteps(crc32tab::kCrc32.t[0], r, p, n);
    }

    VOK_TARGET_PCLMUL static __m128i lane(__m128i raw) { return raw; }

    // 16 bytes to 8: first half's two 32-bit pieces times x^96 and x^64
    // added to the second half. The result is the low quadword.
    VOK_TARGET_PCLMUL static __m128i reduce(__m128i x, __m128i k) {
        __m128i first = _mm_and_si128(x, _mm_cvtsi32_si128(-1));
        __m128i second = _mm_srli_epi64(x, 32);
        __m128i t = _mm_xor_si128(_mm_clmulepi64_si128(first, k, 0x00),
                                  _mm_clmulepi64_si128(second, k, 0x10));
        return _mm_xor_si128(t, _mm_srli_si128(x, 8));
    }

    // The lane formed by an 8-byte remainder followed by 8 source bytes.
    VOK_TARGET_PCLMUL static __m128i join8(__m128i q, const uint8_t* p) {
        return _mm_unpacklo_epi64(q, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    }

    // The 8 bytes of a remainder in source order, fed into a zero state.
    VOK_TARGET_PCLMUL static uint32_t remainderState(__m128i q, RemainderSteps how) {
        uint8_t b[8];
        _mm_storel_epi64(reinterpret_cast<__m128i*>(b), q);
        if (how == RemainderSteps::Sliced) return crc32tab::step8(crc32tab::kCrc32, 0, b);
        return byteSteps(0, b, 8);
    }
};

// bzip2 CRC: most significant bit first, each lane byte-reversed so that it
// reads as one 128-bit polynomial; the first half is the high quadword.
struct MsbFirst {
    static constexpr Pair k512 = kBz2Fold512;
    static constexpr Pair k256 = kBz2Fold256;
    static constexpr Pair k128 = kBz2Fold128;
    static constexpr Pair kReduce = kBz2Reduce;
    static constexpr Pair wide(unsigned bits) { return msbFold(bits); }

    static uint32_t enter(uint32_t value) { return ~value; }
    static uint32_t leave(uint32_t r) { return ~r; }
    static uint32_t stateBytes(uint32_t r) { return crc32tab::bswap32(r); }

    static uint32_t byteSteps(uint32_t r, const uint8_t* p, size_t n) {
        const crc32tab::ByteTable& t = crc32tab::kBz2Byte;
        for (size_t i = 0; i < n; ++i) r = (r << 8) ^ t.e[(r >> 24) ^ p[i]];
        return r;
    }

    VOK_TARGET_PCLMUL static __m128i lane(__m128i raw) {
        return _mm_shuffle_epi8(raw, _mm_load_si128(reinterpret_cast<const __m128i*>(kReverseControl)));
    }

    VOK_TARGET_PCLMUL static __m128i reduce(__m128i x, __m128i k) {
        __m128i first = _mm_srli_si128(x, 12);                      // bits 96..127
        __m128i second = _mm_and_si128(_mm_srli_si128(x, 8), _mm_cvtsi32_si128(-1));  // bits 64..95
        __m128i t = _mm_xor_si128(_mm_clmulepi64_si128(first, k, 0x10),
                                  _mm_clmulepi64_si128(second, k, 0x00));
        return _mm_xor_si128(t, _mm_move_epi64(x));
    }

    VOK_TARGET_PCLMUL static __m128i join8(__m128i q, const uint8_t* p) {
        __m128i next = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        // Byte-reversed 8 bytes land in the high quadword; move them down.
        return _mm_unpacklo_epi64(_mm_srli_si128(lane(next), 8), q);
    }

    VOK_TARGET_PCLMUL static uint32_t remainderState(__m128i q, RemainderSteps how) {
        uint8_t b[8];
        _mm_storel_epi64(reinterpret_cast<__m128i*>(b), lane(_mm_slli_si128(q, 8)));
        if (how == RemainderSteps::Sliced)
            return crc32tab::bswap32(crc32tab::step8(crc32tab::kBz2Swapped, 0, b));
        return byteSteps(0, b, 8);
    }
};

template <class B>
VOK_TARGET_PCLMUL inline __m128i loadLane(const uint8_t* p) {
    return B::lane(_mm_load_si128(reinterpret_cast<const __m128i*>(p)));
}

struct FirstLanes {
    __m128i l0, l1;
};

// The first 32 - m bytes as the lanes of the 32 bytes from the 16-byte
// boundary at or below p, with the state XORed into the bytes at p. Needs at
// least 32 - m bytes at p; reads exactly [p, p + 32 - m).
template <class B>
VOK_TARGET_PCLMUL inline FirstLanes firstLanes(uint32_t r, const uint8_t* p, unsigned m) {
    __m128i state = _mm_cvtsi32_si128(static_cast<int>(B::stateBytes(r)));
    __m128i up = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kShiftControl + 16 - m));
    __m128i down = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kShiftControl + 32 - m));
    __m128i l0 = _mm_shuffle_epi8(
        _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), state), up);
    __m128i l1 = _mm_xor_si128(_mm_load_si128(reinterpret_cast<const __m128i*>(p + 16 - m)),
                               _mm_shuffle_epi8(state, down));
    return {B::lane(l0), B::lane(l1)};
}

// From one lane x (ending at q) to the final state: 16-byte steps, the
// reduction with its optional 8-byte step, the remainder's byte steps and the
// byte steps over the last bytes.
template <class B, RemainderSteps How = RemainderSteps::Bytes>
VOK_TARGET_PCLMUL inline uint32_t finish(__m128i x, const uint8_t* q, size_t rem) {
    const __m128i k128 = pairVector(B::k128);
    for (; rem >= 16; rem -= 16, q += 16) x = foldInto(x, k128, loadLane<B>(q));
    const __m128i kr = pairVector(B::kReduce);
    __m128i rest = B::reduce(x, kr);
    if (rem >= 8) {
        rest = B::reduce(B::join8(rest, q), kr);
        q += 8;
        rem -= 8;
    }
    return B::byteSteps(B::remainderState(rest, How), q, rem);
}

// The whole kernel on 16-byte lanes.
template <class B>
VOK_TARGET_PCLMUL uint32_t foldKernel(uint32_t value, const uint8_t* p, size_t n) {
    uint32_t r = B::enter(value);
    unsigned m = static_cast<unsigned>(reinterpret_cast<uintptr_t>(p) & 15u);
    if (n < 32 - m) return B::leave(B::byteSteps(r, p, n));

    FirstLanes first = firstLanes<B>(r, p, m);
    __m128i l0 = first.l0, l1 = first.l1;
    const uint8_t* q = p + (32 - m);
    size_t rem = n - (32 - m);

    const __m128i k256 = pairVector(B::k256);
    if (rem >= 32) {
        __m128i l2 = loadLane<B>(q), l3 = loadLane<B>(q + 16);
        q += 32;
        rem -= 32;
        const __m128i k512 = pairVector(B::k512);
        for (; rem >= 64; rem -= 64, q += 64) {
            l0 = foldInto(l0, k512, loadLane<B>(q));
            l1 = foldInto(l1, k512, loadLane<B>(q + 16));
            l2 = foldInto(l2, k512, loadLane<B>(q + 32));
            l3 = foldInto(l3, k512, loadLane<B>(q + 48));
        }
        l0 = foldInto(l0, k256, l2);
        l1 = foldInto(l1, k256, l3);
    }
    if (rem >= 32) {
        l0 = foldInto(l0, k256, loadLane<B>(q));
        l1 = foldInto(l1, k256, loadLane<B>(q + 16));
        q += 32;
        rem -= 32;
    }
    __m128i x = foldInto(l0, pairVector(B::k128), l1);
    return B::leave(finish<B>(x, q, rem));
}

}  // namespace vok::checksum::crcfold

#endif
