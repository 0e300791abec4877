/*
 * crc32c_tables.h - constant tables of the CRC-32C kernels, computed by the
 * compiler.
 *
 * Bit convention (reflected): in a 32-bit register bit i holds the
 * coefficient of x^(31-i); in a 64-bit word loaded little-endian from the
 * data, bit k holds x^(63-k). A carry-less product of a 32-bit register with
 * a 33-bit shift constant K(n) (below) then lands directly in the bit order
 * of a 64-bit data word, so shifting a state forward is one product.
 */
#ifndef VOKDC_CHECKSUM_CRC32C_TABLES_H
#define VOKDC_CHECKSUM_CRC32C_TABLES_H

#include <array>
#include <cstddef>
#include <cstdint>

namespace vok::checksum::crc32c {

inline constexpr uint32_t kPoly = 0x82F63B78u;  // reflected Castagnoli polynomial

// Slicing-by-4 tables: t[0] is the byte table, t[k][i] the effect of byte i
// followed by k zero bytes.
struct SliceTables {
    uint32_t t[4][256];
};

constexpr SliceTables makeSliceTables() {
    SliceTables s{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i;
        for (int k = 0; k < 8; ++k) r = (r >> 1) ^ ((r & 1u) ? kPoly : 0u);
        s.t[0][i] = r;
    }
    for (int k = 1; k < 4; ++k)
        for (uint32_t i = 0; i < 256; ++i)
            s.t[k][i] = (s.t[k - 1][i] >> 8) ^ s.t[0][s.t[k - 1][i] & 0xFFu];
    return s;
}

inline constexpr SliceTables kSlice = makeSliceTables();

// Multiplies a reflected residue by x (one bit further along the message).
constexpr uint32_t timesX(uint32_t r) { return (r >> 1) ^ ((r & 1u) ? kPoly : 0u); }

// K(n) for n bytes: x^(8n - 32) mod P, bit-reflected over 33 bits. A state s
// followed by n bytes contributes clmul(s, K(n)) to the 64-bit data word
// that ends those n bytes. n must be at least 4.
constexpr uint64_t shiftConstant(size_t n) {
    uint32_t r = 0x80000000u;  // x^0
    for (size_t i = 0; i < 8 * n - 32; ++i) r = timesX(r);
    return uint64_t(r) << 1;
}

// Carry-less product of a 32-bit value with a constant of at most 33 bits,
// in plain integer arithmetic (for building tables).
constexpr uint64_t clmulSmall(uint32_t a, uint64_t k) {
    uint64_t p = 0;
    for (int i = 0; i < 32; ++i)
        if ((a >> i) & 1u) p ^= k << i;
    return p;
}

// Recombination constants of the three-way kernel with carry-less products:
// entry u - 1 (u = 1 ... 128) serves blocks of L = 8u bytes and holds
// {K(2L), K(L)}, the shifts of the first and second stream. Built
// incrementally (64 and 128 multiplications by x per entry) so that the
// compile-time evaluation stays small.
struct ShiftPair {
    uint64_t k2L;
    uint64_t kL;
};

inline constexpr size_t kClmulPairs = 128;

constexpr std::array<ShiftPair, kClmulPairs> makeClmulPairs() {
    std::array<ShiftPair, kClmulPairs> out{};
    uint32_t rL = 0x80000000u;   // x^(8L - 32), for L = 8u
    uint32_t r2L = 0x80000000u;  // x^(16L - 32)
    for (int i = 0; i < 32; ++i) rL = timesX(rL);    // u = 1: x^32
    for (int i = 0; i < 96; ++i) r2L = timesX(r2L);  // u = 1: x^96
    for (size_t u = 1; u <= kClmulPairs; ++u) {
        out[u - 1] = ShiftPair{uint64_t(r2L) << 1, uint64_t(rL) << 1};
        for (int i = 0; i < 64; ++i) rL = timesX(rL);
        for (int i = 0; i < 128; ++i) r2L = timesX(r2L);
    }
    return out;
}

inline constexpr std::array<ShiftPair, kClmulPairs> kClmulPairsTable = makeClmulPairs();

// The first two shift constants are known values; the incremental table
// agrees with the direct definition at both ends.
static_assert(shiftConstant(8) == 0x105EC76F0ull && shiftConstant(16) == 0x14CD00BD6ull);
static_assert(kClmulPairsTable[0].kL == shiftConstant(8) && kClmulPairsTable[0].k2L == shiftConstant(16));
static_assert(kClmulPairsTable[kClmulPairs - 1].kL == shiftConstant(8 * kClmulPairs) &&
              kClmulPairsTable[kClmulPairs - 1].k2L == shiftConstant(16 * kClmulPairs));

// Shift tables of the three-way kernel without carry-less multiplication:
// t[j][v] = clmul(v, K(72 << j)) for the distances 72, 144, 288, 576 and
// 1152 bytes. The product of a whole state is the XOR of the four byte
// products shifted by 0, 8, 16 and 24 bits.
inline constexpr int kShiftDistances = 5;

struct ShiftTables {
    uint64_t t[kShiftDistances][256];
};

constexpr ShiftTables makeShiftTables() {
    ShiftTables s{};
    uint32_t r = 0x80000000u;
    for (int i = 0; i < 8 * 72 - 32; ++i) r = timesX(r);  // x^(8*72 - 32)
    for (int j = 0; j < kShiftDistances; ++j) {
        uint64_t k = uint64_t(r) << 1;
        for (uint32_t v = 0; v < 256; ++v) s.t[j][v] = clmulSmall(v, k);
        // From x^(8d - 32) to x^(16d - 32): d*8 more multiplications.
        int d = 72 << j;
        for (int i = 0; i < 8 * d; ++i) r = timesX(r);
    }
    return s;
}

inline constexpr ShiftTables kShift = makeShiftTables();

// Index into kShift.t for a distance of 72 << j bytes.
constexpr int shiftIndex(size_t bytes) {
    int j = 0;
    while ((size_t(72) << j) < bytes) ++j;
    return j;
}

}  // namespace vok::checksum::crc32c

#endif
