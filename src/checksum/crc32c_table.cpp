/*
 * crc32c_table.cpp - CRC-32C by table lookup, four bytes per lookup round.
 *
 * Short inputs go byte by byte. Longer ones step bytes up to a 4-byte
 * boundary, then take 8 bytes per round as two 32-bit words (each word
 * XORed into the state and replaced by four lookups), then one more word
 * when 4 bytes remain, then bytes.
 */
#include <cstring>

#include "checksum_kernels.h"
#include "crc32c_tables.h"

namespace vok::checksum {

namespace {

using crc32c::kSlice;

inline uint32_t byteStep(uint32_t r, uint8_t b) { return (r >> 8) ^ kSlice.t[0][(r ^ b) & 0xFFu]; }

inline uint32_t wordStep(uint32_t r, const uint8_t* p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    r ^= w;
    return kSlice.t[3][r & 0xFFu] ^ kSlice.t[2][(r >> 8) & 0xFFu] ^ kSlice.t[1][(r >> 16) & 0xFFu] ^
           kSlice.t[0][r >> 24];
}

}  // namespace

uint32_t crc32cTable(uint32_t r, const uint8_t* p, size_t n) {
    if (n >= 11) {
        while ((reinterpret_cast<uintptr_t>(p) & 3) != 0) {
            r = byteStep(r, *p++);
            --n;
        }
        for (; n >= 8; n -= 8, p += 8) r = wordStep(wordStep(r, p), p + 4);
        if (n >= 4) {
            r = wordStep(r, p);
            p += 4;
            n -= 4;
        }
    }
    for (size_t i = 0; i < n; ++i) r = byteStep(r, p[i]);
    return r;
}

}  // namespace vok::checksum
