/*
 * crc32c_fold_avx512.cpp - CRC-32C by carry-less folding of 512-bit lanes,
 * with the CRC32 instruction working on its own streams at the same time.
 *
 * Folding a 128-bit lane over d bytes: its low quadword (the earlier message
 * bits) times K(d + 8), XOR its high quadword times K(d). Four 64-byte
 * accumulators fold 256 bytes per round.
 *
 * Long inputs step up to a 64-byte boundary with the instruction and then
 * run in passes: the first kVectorBytes of a pass feed the
 * accumulators while three CRC32-instruction streams take the kStreamBytes
 * blocks behind them, in the same loop, so that the vector and the integer
 * units work side by side. At the end of a pass the three stream states are
 * combined (carry-less shifts by K(2L) and K(L)), the accumulators jump over
 * the streams' bytes into the next pass, and the combined state enters the
 * next pass's first four bytes. What is left after the passes is folded
 * without streams, and below 512 bytes it goes to the three-stream kernel.
 *
 * The accumulated 128 bits are congruent to the data so far, so the CRC32
 * instruction over those 16 bytes from a zero state gives the state.
 */
#include <immintrin.h>

#include "checksum_kernels.h"
#include "cpu_target.h"
#include "crc32c_internal.h"
#include "crc32c_tables.h"
#include "crc32c_wide.h"

namespace vok::checksum {

namespace {

using namespace crc32c;

// {K(d + 8), K(d)} for folding over d bytes.
struct FoldPair {
    uint64_t lo;
    uint64_t hi;
};

constexpr FoldPair foldPair(size_t d) { return FoldPair{shiftConstant(d + 8), shiftConstant(d)}; }

// Pass layout: kRounds rounds, each 256 vector bytes and kWords 8-byte
// words on each of the three streams.
constexpr size_t kRounds = 8;
constexpr size_t kWords = 5;
constexpr size_t kVectorBytes = 256 * kRounds;
constexpr size_t kStreamBytes = 8 * kWords * kRounds;
constexpr size_t kPassBytes = kVectorBytes + 3 * kStreamBytes;
static_assert(kPassBytes % 64 == 0, "passes keep the vector loads aligned");

constexpr FoldPair kFoldJump = foldPair(256 + 3 * kStreamBytes);
constexpr FoldPair kFold256 = foldPair(256);
constexpr FoldPair kFold192 = foldPair(192);
constexpr FoldPair kFold128 = foldPair(128);
constexpr FoldPair kFold64 = foldPair(64);
constexpr FoldPair kFold48 = foldPair(48);
constexpr FoldPair kFold32 = foldPair(32);
constexpr FoldPair kFold16 = foldPair(16);
constexpr uint64_t kStream1 = shiftConstant(2 * kStreamBytes);
constexpr uint64_t kStream2 = shiftConstant(kStreamBytes);
constexpr uint64_t kStreams = shiftConstant(3 * kStreamBytes);

// Inputs shorter than this go to the three-stream kernel.
constexpr size_t kMinLength = 512;

VOK_TARGET_AVX512 inline __m512i broadcastPair(FoldPair k) {
    long long lo = static_cast<long long>(k.lo), hi = static_cast<long long>(k.hi);
    return _mm512_set_epi64(hi, lo, hi, lo, hi, lo, hi, lo);
}

// x folded forward and XORed with data: x.lo * k.lo ^ x.hi * k.hi ^ data.
VOK_TARGET_AVX512 inline __m512i fold(__m512i x, __m512i k, __m512i data) {
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00), _mm512_clmulepi64_epi128(x, k, 0x11),
                                     data, 0x96);
}

VOK_TARGET_AVX512 inline __m128i fold(__m128i x, __m128i k, __m128i data) {
    return _mm_ternarylogic_epi64(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11), data,
                                  0x96);
}

VOK_TARGET_AVX512 inline __m512i load(const uint8_t* p) { return _mm512_loadu_si512(p); }

VOK_TARGET_AVX512 inline __m512i stateVector(uint32_t s) {
    return _mm512_zextsi128_si512(_mm_cvtsi32_si128(int(s)));
}

VOK_TARGET_AVX512 inline uint64_t low64(__m128i v) {
    uint64_t w;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&w), v);
    return w;
}

VOK_TARGET_AVX512 inline __m128i constant(uint64_t k) { return _mm_set_epi64x(0, static_cast<long long>(k)); }

// s * x^(8n) for the n of K: one carry-less product, reduced by the
// instruction.
VOK_TARGET_AVX512 inline uint32_t shift(uint32_t s, uint64_t k) {
    return stepWord(0, low64(_mm_clmulepi64_si128(_mm_cvtsi32_si128(int(s)), constant(k), 0x00)));
}

// x.lo * k.lo ^ x.hi * k.hi: x carried forward, not yet added to data.
VOK_TARGET_AVX512 inline __m512i carry(__m512i x, __m512i k) {
    return _mm512_xor_si512(_mm512_clmulepi64_epi128(x, k, 0x00), _mm512_clmulepi64_epi128(x, k, 0x11));
}

// Four accumulators (a 256-byte window) down to the state at the window's
// end, after folding in the whole 64- and 16-byte blocks that follow.
VOK_TARGET_AVX512 uint32_t finish(__m512i x0, __m512i x1, __m512i x2, __m512i x3, const uint8_t*& p, size_t& n) {
    const __m512i k64 = broadcastPair(kFold64);
    // The three earlier accumulators move onto the last one side by side.
    __m512i x = _mm512_ternarylogic_epi64(carry(x0, broadcastPair(kFold192)), carry(x1, broadcastPair(kFold128)),
                                          fold(x2, k64, x3), 0x96);
    for (; n >= 64; n -= 64, p += 64) x = fold(x, k64, load(p));

    // Lanes 0, 1, 2 move over 48, 32 and 16 bytes onto lane 3.
    const __m512i kLanes = _mm512_setr_epi64(
        static_cast<long long>(kFold48.lo), static_cast<long long>(kFold48.hi), static_cast<long long>(kFold32.lo),
        static_cast<long long>(kFold32.hi), static_cast<long long>(kFold16.lo), static_cast<long long>(kFold16.hi),
        0, 0);
    __m512i moved =
        _mm512_xor_si512(_mm512_clmulepi64_epi128(x, kLanes, 0x00), _mm512_clmulepi64_epi128(x, kLanes, 0x11));
    __m256i half = _mm256_xor_si256(_mm512_maskz_extracti64x4_epi64(0xFF, moved, 0),
                                    _mm512_maskz_extracti64x4_epi64(0xFF, moved, 1));
    __m128i r = _mm_ternarylogic_epi64(_mm256_castsi256_si128(half), _mm256_extracti128_si256(half, 1),
                                       _mm512_maskz_extracti32x4_epi32(0xF, x, 3), 0x96);
    const __m128i k16 = _mm_set_epi64x(static_cast<long long>(kFold16.hi), static_cast<long long>(kFold16.lo));
    for (; n >= 16; n -= 16, p += 16) r = fold(r, k16, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    return stepWord(stepWord(0, low64(r)), low64(_mm_unpackhi_epi64(r, r)));
}

// Whole passes at p (n >= kPassBytes).
VOK_TARGET_AVX512 uint32_t passes(uint32_t s, const uint8_t*& p, size_t& n) {
    const __m512i kJump = broadcastPair(kFoldJump);
    const __m512i k256 = broadcastPair(kFold256);
    // Zero accumulators make the first jump a plain load.
    __m512i x0 = _mm512_setzero_si512(), x1 = x0, x2 = x0, x3 = x0;
    uint32_t carried = s;  // state entering the first four bytes of the pass
    for (; n >= kPassBytes; n -= kPassBytes, p += kPassBytes) {
        const uint8_t* a = p + kVectorBytes;
        const uint8_t* b = a + kStreamBytes;
        const uint8_t* c = b + kStreamBytes;
        uint32_t s1 = 0, s2 = 0, s3 = 0;
        x0 = fold(x0, kJump, _mm512_xor_si512(load(p), stateVector(carried)));
        x1 = fold(x1, kJump, load(p + 64));
        x2 = fold(x2, kJump, load(p + 128));
        x3 = fold(x3, kJump, load(p + 192));
        for (size_t w = 0; w < kWords; ++w) {
            s1 = stepWord(s1, a + 8 * w);
            s2 = stepWord(s2, b + 8 * w);
            s3 = stepWord(s3, c + 8 * w);
        }
        for (size_t round = 1; round < kRounds; ++round) {
            const uint8_t* v = p + 256 * round;
            x0 = fold(x0, k256, load(v));
            x1 = fold(x1, k256, load(v + 64));
            x2 = fold(x2, k256, load(v + 128));
            x3 = fold(x3, k256, load(v + 192));
            size_t off = 8 * kWords * round;
            for (size_t w = 0; w < kWords; ++w) {
                s1 = stepWord(s1, a + off + 8 * w);
                s2 = stepWord(s2, b + off + 8 * w);
                s3 = stepWord(s3, c + off + 8 * w);
            }
        }
        __m128i both = _mm_xor_si128(_mm_clmulepi64_si128(_mm_cvtsi32_si128(int(s1)), constant(kStream1), 0),
                                     _mm_clmulepi64_si128(_mm_cvtsi32_si128(int(s2)), constant(kStream2), 0));
        carried = s3 ^ stepWord(0, low64(both));
    }
    // The accumulators end kStreamBytes * 3 before p; the streams' state
    // joins them there.
    const uint8_t* none = p;
    size_t zero = 0;
    uint32_t vectorState = finish(x0, x1, x2, x3, none, zero);
    return shift(vectorState, kStreams) ^ carried;
}

// Folding without streams; n >= 256.
VOK_TARGET_AVX512 uint32_t foldOnly(uint32_t s, const uint8_t*& p, size_t& n) {
    __m512i x0 = _mm512_xor_si512(load(p), stateVector(s));
    __m512i x1 = load(p + 64);
    __m512i x2 = load(p + 128);
    __m512i x3 = load(p + 192);
    p += 256;
    n -= 256;
    const __m512i k256 = broadcastPair(kFold256);
    for (; n >= 256; n -= 256, p += 256) {
        x0 = fold(x0, k256, load(p));
        x1 = fold(x1, k256, load(p + 64));
        x2 = fold(x2, k256, load(p + 128));
        x3 = fold(x3, k256, load(p + 192));
    }
    return finish(x0, x1, x2, x3, p, n);
}

}  // namespace

VOK_TARGET_AVX512 uint32_t crc32cFoldAvx512(uint32_t s, const uint8_t* p, size_t n) {
    if (n < kMinLength) return crc32cHwClmul(s, p, n);
    if (n >= kPassBytes + 63) {
        // Long inputs start their passes on a 64-byte boundary.
        size_t lead = (64 - (reinterpret_cast<uintptr_t>(p) & 63)) & 63;
        s = stepPieces(s, p, lead);
        p += lead;
        n -= lead;
        s = passes(s, p, n);
        if (n < kMinLength) return crc32cHwClmul(s, p, n);
    }
    s = foldOnly(s, p, n);
    return stepPieces(s, p, n);
}

}  // namespace vok::checksum
