/*
 * crc32_fold_consts.h - folding constants of the carry-less-multiplication
 * kernels, with their derivation.
 *
 * CRC-32 and the bzip2 CRC share the polynomial P = x^32 + 0x04C11DB7; they
 * differ in bit order. Every constant is a power of x modulo P:
 *
 *  - Most-significant-bit-first lanes (bzip2): a 16-byte lane, byte-reversed,
 *    is the polynomial H*x^64 + L of its two 64-bit halves. Moving it forward
 *    by D bits multiplies it by x^D, so L is multiplied by x^D mod P and H by
 *    x^(D+64) mod P: the pair (low, high) is (x^D, x^(D+64)) mod P.
 *  - Reflected lanes (CRC-32): the carry-less product of two reflected
 *    operands comes out one bit position off, and the product of a 64-bit
 *    half with a 32-bit remainder lands 32 positions further on. So the
 *    33-bit constant that multiplies a half by x^k is stored as
 *    bitreflect32(x^(k-32) mod P) << 1 (reflectedK(k)). The first half (low
 *    quadword) moves by D + 64 bits, the second by D.
 *  - Reduction of a 16-byte lane to 8 bytes: the first 64 bits are split into
 *    two 32-bit pieces that are multiplied by x^96 and x^64 and added to the
 *    other 64 bits.
 *
 * The pairs for 128, 256 and 512 bits and for the reduction are written out
 * below and checked at compile time against this derivation; the folds of
 * the 64-byte-vector kernels come straight from it.
 */
#ifndef VOKDC_CHECKSUM_CRC32_FOLD_CONSTS_H
#define VOKDC_CHECKSUM_CRC32_FOLD_CONSTS_H

#include <cstdint>

namespace vok::checksum::crcfold {

struct Pair {
    uint64_t lo, hi;
};

constexpr bool operator==(const Pair& a, const Pair& b) { return a.lo == b.lo && a.hi == b.hi; }

// x^k mod P, most significant bit first (bit i = coefficient of x^i).
constexpr uint32_t xPowMod(unsigned k) {
    uint64_t r = 1;
    for (unsigned i = 0; i < k; ++i) {
        r <<= 1;
        if (r >> 32) r ^= 0x104C11DB7ull;
    }
    return uint32_t(r);
}

constexpr uint32_t bitReflect32(uint32_t v) {
    uint32_t r = 0;
    for (int i = 0; i < 32; ++i) r |= ((v >> i) & 1u) << (31 - i);
    return r;
}

// Reflected 33-bit constant that multiplies a reflected half by x^k.
constexpr uint64_t reflectedK(unsigned k) { return uint64_t(bitReflect32(xPowMod(k - 32))) << 1; }

// Pair that moves a lane forward by d bits.
constexpr Pair reflectedFold(unsigned d) { return {reflectedK(d + 64), reflectedK(d)}; }
constexpr Pair msbFold(unsigned d) { return {xPowMod(d), xPowMod(d + 64)}; }

// Pairs for the reduction of 16 bytes to 8 (the first 64 bits in two 32-bit
// pieces, times x^96 and x^64). A reflected 32-bit piece's product lands 32
// positions lower than a half's, hence reflectedK(128) and reflectedK(96).
constexpr Pair reflectedReduce() { return {reflectedK(128), reflectedK(96)}; }
constexpr Pair msbReduce() { return {xPowMod(64), xPowMod(96)}; }

// CRC-32 (reflected).
inline constexpr Pair kCrc32Fold512{0x154442BD4ull, 0x1C6E41596ull};
inline constexpr Pair kCrc32Fold256{0xF1DA05AAull, 0x15A546366ull};
inline constexpr Pair kCrc32Fold128{0x1751997D0ull, 0xCCAA009Eull};
inline constexpr Pair kCrc32Reduce{0xCCAA009Eull, 0x163CD6124ull};
static_assert(kCrc32Fold512 == reflectedFold(512));
static_assert(kCrc32Fold256 == reflectedFold(256));
static_assert(kCrc32Fold128 == reflectedFold(128));
static_assert(kCrc32Reduce == reflectedReduce());

// bzip2 CRC (most significant bit first).
inline constexpr Pair kBz2Fold512{0xE6228B11ull, 0x8833794Cull};
inline constexpr Pair kBz2Fold256{0x75BE46B7ull, 0x569700E5ull};
inline constexpr Pair kBz2Fold128{0xE8A45605ull, 0xC5B9CD4Cull};
inline constexpr Pair kBz2Reduce{0x490D678Dull, 0xF200AA66ull};
static_assert(kBz2Fold512 == msbFold(512));
static_assert(kBz2Fold256 == msbFold(256));
static_assert(kBz2Fold128 == msbFold(128));
static_assert(kBz2Reduce == msbReduce());

}  // namespace vok::checksum::crcfold

#endif
