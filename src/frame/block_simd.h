/*
 * block_simd.h - the straight-line pieces shared by the vector block kernels.
 *
 * Blocks below 256 bytes, and the remainders of the bulk loops, are done in
 * pieces of 128, 64, 32, 16, 8, 4, 2 and 1 bytes chosen by the bits of the
 * length, each piece with unaligned loads and stores. Fills work from a
 * 32-bit pattern word "as it lies in memory from p", so one set of helpers
 * serves byte fills (four equal bytes) and 32-bit word fills at any phase.
 */
#ifndef VOKDC_FRAME_BLOCK_SIMD_H
#define VOKDC_FRAME_BLOCK_SIMD_H

#include <immintrin.h>
#include <stdint.h>
#include <string.h>

namespace vok::block {

inline __m256i load32(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline __m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store32(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
inline void store32a(uint8_t* p, __m256i v) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), v); }
inline void store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

template <typename T>
inline T loadScalar(const uint8_t* p) {
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}
template <typename T>
inline void storeScalar(uint8_t* p, T v) {
    memcpy(p, &v, sizeof v);
}

// Bytes from p to the next multiple of a (a power of two); 0 when aligned.
inline uint32_t bytesToAlign(const void* p, uint32_t a) {
    return static_cast<uint32_t>(-reinterpret_cast<uintptr_t>(p)) & (a - 1);
}

// The pattern word as it lies from a position offset bytes further on.
inline uint32_t phaseWord(uint32_t word, uintptr_t offset) {
    unsigned r = 8u * static_cast<unsigned>(offset & 3);
    return r == 0 ? word : (word >> r) | (word << (32 - r));
}

inline __m256i broadcast(uint32_t word) { return _mm256_set1_epi32(static_cast<int>(word)); }

// Copies k whole 32-byte vectors (k <= 4), all loads before the stores.
template <int k>
inline void copyVectors(const uint8_t* s, uint8_t* d) {
    __m256i v[k];
    for (int i = 0; i < k; ++i) v[i] = load32(s + 32 * i);
    for (int i = 0; i < k; ++i) store32(d + 32 * i, v[i]);
}

// n < 256 bytes from the start upward. Each piece is loaded before it is
// stored, which also makes this a correct move when d is below s.
inline void copySmallUp(const uint8_t* s, uint8_t* d, uint32_t n) {
    if (n & 128) { copyVectors<4>(s, d); s += 128; d += 128; }
    if (n & 64) { copyVectors<2>(s, d); s += 64; d += 64; }
    if (n & 32) { copyVectors<1>(s, d); s += 32; d += 32; }
    if (n & 16) { store16(d, load16(s)); s += 16; d += 16; }
    if (n & 8) { storeScalar(d, loadScalar<uint64_t>(s)); s += 8; d += 8; }
    if (n & 4) { storeScalar(d, loadScalar<uint32_t>(s)); s += 4; d += 4; }
    if (n & 2) { storeScalar(d, loadScalar<uint16_t>(s)); s += 2; d += 2; }
    if (n & 1) *d = *s;
}

// n < 256 bytes ending at sEnd / dEnd, from the end downward: a correct
// move when d is above s.
inline void copySmallDown(const uint8_t* sEnd, uint8_t* dEnd, uint32_t n) {
    if (n & 128) { sEnd -= 128; dEnd -= 128; copyVectors<4>(sEnd, dEnd); }
    if (n & 64) { sEnd -= 64; dEnd -= 64; copyVectors<2>(sEnd, dEnd); }
    if (n & 32) { sEnd -= 32; dEnd -= 32; copyVectors<1>(sEnd, dEnd); }
    if (n & 16) { sEnd -= 16; dEnd -= 16; store16(dEnd, load16(sEnd)); }
    if (n & 8) { sEnd -= 8; dEnd -= 8; storeScalar(dEnd, loadScalar<uint64_t>(sEnd)); }
    if (n & 4) { sEnd -= 4; dEnd -= 4; storeScalar(dEnd, loadScalar<uint32_t>(sEnd)); }
    if (n & 2) { sEnd -= 2; dEnd -= 2; storeScalar(dEnd, loadScalar<uint16_t>(sEnd)); }
    if (n & 1) dEnd[-1] = sEnd[-1];
}

// n < 256 bytes of the pattern word (as it lies from d) from the start. The
// pieces of 4 bytes and more keep the pattern's phase; only the 2- and
// 1-byte pieces need to pick their bytes from it.
inline void fillSmall(uint8_t* d, uint32_t n, uint32_t word) {
    const __m256i v = broadcast(word);
    if (n & 128) { store32(d, v); store32(d + 32, v); store32(d + 64, v); store32(d + 96, v); d += 128; }
    if (n & 64) { store32(d, v); store32(d + 32, v); d += 64; }
    if (n & 32) { store32(d, v); d += 32; }
    if (n & 16) { store16(d, _mm256_castsi256_si128(v)); d += 16; }
    if (n & 8) { storeScalar(d, (uint64_t(word) << 32) | word); d += 8; }
    if (n & 4) { storeScalar(d, word); d += 4; }
    if (n & 2) { storeScalar(d, static_cast<uint16_t>(word)); d += 2; word >>= 16; }
    if (n & 1) *d = static_cast<uint8_t>(word);
}

// Eight aligned 32-byte stores of v at d (32-byte aligned).
inline void store256a(uint8_t* d, __m256i v) {
    store32a(d, v); store32a(d + 32, v); store32a(d + 64, v); store32a(d + 96, v);
    store32a(d + 128, v); store32a(d + 160, v); store32a(d + 192, v); store32a(d + 224, v);
}

}  // namespace vok::block

#endif
