// Temporary bit-at-a-time kernels so the tree builds; each is replaced by its
// real kernel file.
#include "checksum_kernels.h"

namespace vok::checksum {
namespace {
uint32_t reflected(uint32_t r, uint32_t poly, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        r ^= p[i];
        for (int k = 0; k < 8; ++k) r = (r >> 1) ^ ((r & 1) ? poly : 0);
    }
    return r;
}
// Works most significant bit first, unlike reflected(): the byte enters at bits 24-31 and bit 31
// decides the XOR, so the polynomial is not bit-reversed here.
uint32_t bz2(uint32_t v, const uint8_t* p, size_t n) {
    uint32_t r = ~v;
    for (size_t i = 0; i < n; ++i) {
        r ^= uint32_t(p[i]) << 24;
        for (int k = 0; k < 8; ++k) r = (r << 1) ^ ((r & 0x80000000u) ? 0x04C11DB7u : 0);
    }
    return ~r;
}
}  // namespace
// The inversions on entry and return cancel between calls, so a result passed back as v continues
// the checksum over the next piece. v = 0 starts from an all-ones register, and n = 0 returns v
// unchanged.
uint32_t crc32Table(uint32_t v, const uint8_t* p, size_t n) { return ~reflected(~v, 0xEDB88320u, p, n); }
uint32_t crc32Fold(uint32_t v, const uint8_t* p, size_t n) { return ~reflected(~v, 0xEDB88320u, p, n); }
uint32_t crc32FoldVpclmul(uint32_t v, const uint8_t* p, size_t n) { return ~reflected(~v, 0xEDB88320u, p, n); }
uint32_t crc32Bz2Table(uint32_t v, const uint8_t* p, size_t n) { return bz2(v, p, n); }
uint32_t crc32Bz2Fold(uint32_t v, const uint8_t* p, size_t n) { return bz2(v, p, n); }
uint32_t crc32Bz2FoldVpclmul(uint32_t v, const uint8_t* p, size_t n) { return bz2(v, p, n); }
}  // namespace vok::checksum
