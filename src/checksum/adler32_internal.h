/*
 * adler32_internal.h - pieces shared by the Adler-32 kernels.
 *
 * The vector kernels keep the two sums in 32-bit lanes and fold them into
 * the scalar pair once per reduction interval. Every sum is formed modulo
 * 2^32; since the true value of b stays below 2^32 within an interval (the
 * interval length is chosen for that, even for unreduced input halves),
 * wrapped lane arithmetic yields the exact sums.
 */
#ifndef VOKDC_CHECKSUM_ADLER32_INTERNAL_H
#define VOKDC_CHECKSUM_ADLER32_INTERNAL_H

#include <cstddef>
#include <cstdint>

namespace vok::checksum::adler {

inline constexpr uint32_t kBase = 65521;

// Bytes between two reductions: 346 blocks of 16. With a and b as large as
// 0xFFFF on entry and up to 15 alignment bytes in front, b stays below 2^32.
inline constexpr size_t kReduceBytes = 346 * 16;

struct Sums {
    uint32_t a;
    uint32_t b;
};

// Plain byte steps, no reduction.
inline Sums byteSteps(Sums s, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        s.a += p[i];
        s.b += s.a;
    }
    return s;
}

inline Sums reduce(Sums s) { return Sums{s.a % kBase, s.b % kBase}; }

inline uint32_t pack(Sums s) { return (s.a % kBase) | (s.b % kBase) << 16; }

inline Sums unpack(uint32_t value) { return Sums{value & 0xFFFFu, value >> 16}; }

}  // namespace vok::checksum::adler

namespace vok::checksum {

// 64-byte blocks on 512-bit vectors; needs AVX-512 BW (vokFeatureAvx512).
uint32_t adler32Avx512(uint32_t value, const uint8_t* p, size_t n);

}  // namespace vok::checksum

#endif
