/*
 * crc32_tables.h - constant byte tables of the CRC-32 and bzip2 CRC kernels.
 *
 * All tables are computed by the compiler (constexpr), so they live in
 * read-only data and nothing is initialised at run time.
 *
 * The CRC-32 tables are in the reflected form of 0xEDB88320: slice k holds the
 * effect of a byte followed by k zero bytes, so eight slices take in eight
 * bytes per step. The bzip2 CRC (0x04C11DB7, most significant bit first) has
 * its plain byte table and the byte-swapped slices: in a byte-swapped state the
 * most-significant-bit-first update has exactly the shape of the reflected one,
 * so both table kernels share one slicing loop (crc32_slice.h).
 */
#ifndef VOKDC_CHECKSUM_CRC32_TABLES_H
#define VOKDC_CHECKSUM_CRC32_TABLES_H

#include <cstdint>

namespace vok::checksum::crc32tab {

struct ByteTable {
    uint32_t e[256];
};

// Eight tables for taking in eight bytes per step.
struct Slices {
    ByteTable t[8];
};

constexpr uint32_t bswap32(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// Byte table of a reflected polynomial: entry i is the state after feeding
// byte i into a zero state.
constexpr ByteTable reflectedByteTable(uint32_t poly) {
    ByteTable t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i;
        for (int k = 0; k < 8; ++k) r = (r >> 1) ^ ((r & 1u) ? poly : 0u);
        t.e[i] = r;
    }
    return t;
}

// Byte table of a most-significant-bit-first polynomial.
constexpr ByteTable msbByteTable(uint32_t poly) {
    ByteTable t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i << 24;
        for (int k = 0; k < 8; ++k) r = (r << 1) ^ ((r & 0x80000000u) ? poly : 0u);
        t.e[i] = r;
    }
    return t;
}

// Slices of a reflected (or byte-swapped) byte table:
// t[k][i] = (t[k-1][i] >> 8) ^ t[0][t[k-1][i] & 0xFF].
constexpr Slices reflectedSlices(const ByteTable& t0) {
    Slices s{};
    s.t[0] = t0;
    for (int k = 1; k < 8; ++k)
        for (int i = 0; i < 256; ++i) {
            uint32_t prev = s.t[k - 1].e[i];
            s.t[k].e[i] = (prev >> 8) ^ t0.e[prev & 0xFF];
        }
    return s;
}

// Slices of a most-significant-bit-first byte table:
// t[k][i] = (t[k-1][i] << 8) ^ t[0][t[k-1][i] >> 24].
constexpr Slices msbSlices(const ByteTable& t0) {
    Slices s{};
    s.t[0] = t0;
    for (int k = 1; k < 8; ++k)
        for (int i = 0; i < 256; ++i) {
            uint32_t prev = s.t[k - 1].e[i];
            s.t[k].e[i] = (prev << 8) ^ t0.e[prev >> 24];
        }
    return s;
}

constexpr Slices byteSwapped(const Slices& in) {
    Slices s{};
    for (int k = 0; k < 8; ++k)
        for (int i = 0; i < 256; ++i) s.t[k].e[i] = bswap32(in.t[k].e[i]);
    return s;
}

inline constexpr uint32_t kCrc32Poly = 0xEDB88320u;  // reflected
inline constexpr uint32_t kBz2Poly = 0x04C11DB7u;    // most significant bit first

// CRC-32: slicing-by-8 tables; slice 0 also serves the folding kernel's byte steps.
inline constexpr Slices kCrc32 = reflectedSlices(reflectedByteTable(kCrc32Poly));

// bzip2 CRC: the plain byte table (folding kernel) and the byte-swapped
// slicing-by-8 tables (table kernel).
inline constexpr ByteTable kBz2Byte = msbByteTable(kBz2Poly);
inline constexpr Slices kBz2Swapped = byteSwapped(msbSlices(kBz2Byte));

// Spot checks against well-known table entries.
static_assert(kCrc32.t[0].e[1] == 0x77073096u && kCrc32.t[0].e[255] == 0x2D02EF8Du);
static_assert(kBz2Byte.e[1] == 0x04C11DB7u && kBz2Byte.e[255] == 0xB1F740B4u);
// Swapping commutes with building the slices in the swapped domain.
static_assert(reflectedSlices(byteSwapped(msbSlices(kBz2Byte)).t[0]).t[7].e[77] ==
              kBz2Swapped.t[7].e[77]);

}  // namespace vok::checksum::crc32tab

#endif
