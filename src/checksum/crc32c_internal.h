/*
 * crc32c_internal.h - CRC32-instruction steps shared by the CRC-32C kernels.
 *
 * The library's baseline includes SSE4.2, so these compile everywhere; they
 * run only in kernels chosen after the platform layer reported the CRC32
 * instruction. 32-bit builds lack the 64-bit form and take each 8-byte word
 * as two 32-bit steps, which gives the same state.
 */
#ifndef VOKDC_CHECKSUM_CRC32C_INTERNAL_H
#define VOKDC_CHECKSUM_CRC32C_INTERNAL_H

#include <nmmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vok::checksum::crc32c {

inline uint64_t load64(const uint8_t* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

inline uint32_t stepWord(uint32_t s, uint64_t w) {
#if defined(__x86_64__)
    return uint32_t(_mm_crc32_u64(s, w));
#else
    s = _mm_crc32_u32(s, uint32_t(w));
    return _mm_crc32_u32(s, uint32_t(w >> 32));
#endif
}

inline uint32_t stepWord(uint32_t s, const uint8_t* p) { return stepWord(s, load64(p)); }

// Bytes until p is 8-byte aligned (at most n).
inline size_t leadTo8(const uint8_t* p, size_t n) {
    size_t lead = (8 - (reinterpret_cast<uintptr_t>(p) & 7)) & 7;
    return lead < n ? lead : n;
}

inline uint32_t stepBytes(uint32_t s, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) s = _mm_crc32_u8(s, p[i]);
    return s;
}

// n bytes (n < 256) on one state, in pieces of 128, 64, ..., 1 bytes taken
// by the bits of n from the highest.
inline uint32_t stepPieces(uint32_t s, const uint8_t* p, size_t n) {
    for (size_t piece = 128; piece >= 8; piece >>= 1) {
        if (n & piece) {
            for (size_t i = 0; i < piece; i += 8) s = stepWord(s, p + i);
            p += piece;
        }
    }
    if (n & 4) {
        uint32_t w;
        std::memcpy(&w, p, 4);
        s = _mm_crc32_u32(s, w);
        p += 4;
    }
    if (n & 2) {
        uint16_t w;
        std::memcpy(&w, p, 2);
        s = _mm_crc32_u16(s, w);
        p += 2;
    }
    if (n & 1) s = _mm_crc32_u8(s, *p);
    return s;
}

// The three streams of one pass over blocks of len bytes (a multiple of 8,
// at least 8) at p, p + len and p + 2 len. The first starts from s, the
// others from 0; the third stops 8 bytes before the end of its block.
struct ThreeStates {
    uint32_t first;
    uint32_t second;
    uint32_t third;
};

inline ThreeStates threeStreams(uint32_t s, const uint8_t* p, size_t len) {
    const uint8_t* b = p + len;
    const uint8_t* c = p + 2 * len;
    uint32_t s1 = 0, s2 = 0;
    for (size_t i = 0; i + 8 < len; i += 8) {
        s = stepWord(s, p + i);
        s1 = stepWord(s1, b + i);
        s2 = stepWord(s2, c + i);
    }
    s = stepWord(s, p + len - 8);
    s1 = stepWord(s1, b + len - 8);
    return ThreeStates{s, s1, s2};
}

}  // namespace vok::checksum::crc32c

#endif
