// Temporary bit-at-a-time kernels so the tree builds; each is replaced by its
// real kernel file.
#include "checksum_kernels.h"

namespace vok::checksum {
namespace {
// Works least significant bit first: each byte enters at the low end and each 1 bit shifted out
// XORs in poly, so poly must be bit-reversed. The register is neither inverted on entry nor on
// return.
uint32_t reflected(uint32_t r, uint32_t poly, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        r ^= p[i];
        for (int k = 0; k < 8; ++k) r = (r >> 1) ^ ((r & 1) ? poly : 0);
    }
    return r;
}
uint32_t adler(uint32_t v, const uint8_t* p, size_t n) {
    uint64_t a = v & 0xFFFF, b = v >> 16;
    for (size_t i = 0; i < n; ++i) {
        a += p[i];
        b += a;
        // Reducing a after it went into b is harmless, as b is reduced too. From v = 1, the byte
        // 97 gives a = b = 98, hence 0x00620062.
        a %= 65521;
        b %= 65521;
    }
    return uint32_t(a % 65521) | uint32_t(b % 65521) << 16;
}
}  // namespace
uint32_t adler32Avx(uint32_t v, const uint8_t* p, size_t n) { return adler(v, p, n); }
uint32_t adler32Avx2(uint32_t v, const uint8_t* p, size_t n) { return adler(v, p, n); }
uint32_t crc32cTable(uint32_t s, const uint8_t* p, size_t n) { return reflected(s, 0x82F63B78u, p, n); }
uint32_t crc32cHwTable(uint32_t s, const uint8_t* p, size_t n) { return reflected(s, 0x82F63B78u, p, n); }
uint32_t crc32cHwClmul(uint32_t s, const uint8_t* p, size_t n) { return reflected(s, 0x82F63B78u, p, n); }
}  // namespace vok::checksum
