/*
 * crc32c_hw_table.cpp - CRC-32C with the CRC32 instruction on three
 * interleaved streams, recombined by table lookups.
 *
 * Passes of three 576-byte blocks while 1728 bytes remain, then at most one
 * pass each of 288-, 144- and 72-byte blocks; what is left (under 216 bytes)
 * runs on a single state. Shifting a stream state over d bytes is a
 * carry-less product with K(d), formed here from four byte products read
 * from the table of that distance.
 */
#include "checksum_kernels.h"
#include "crc32c_internal.h"
#include "crc32c_tables.h"

namespace vok::checksum {

namespace {

using namespace crc32c;

inline uint64_t shiftBy(uint32_t x, size_t bytes) {
    const uint64_t* t = kShift.t[shiftIndex(bytes)];
    return t[x & 0xFFu] ^ (t[(x >> 8) & 0xFFu] << 8) ^ (t[(x >> 16) & 0xFFu] << 16) ^ (t[x >> 24] << 24);
}

// One pass over 3 * len bytes.
inline uint32_t pass(uint32_t s, const uint8_t* p, size_t len) {
    ThreeStates t = threeStreams(s, p, len);
    uint64_t carry = shiftBy(t.first, 2 * len) ^ shiftBy(t.second, len);
    return stepWord(t.third, load64(p + 3 * len - 8) ^ carry);
}

constexpr size_t kBlock = 576;
static_assert(shiftIndex(2 * kBlock) == kShiftDistances - 1 && shiftIndex(72) == 0);

}  // namespace

uint32_t crc32cHwTable(uint32_t s, const uint8_t* p, size_t n) {
    if (n >= 8) {
        size_t lead = leadTo8(p, n);
        s = stepBytes(s, p, lead);
        p += lead;
        n -= lead;
        for (; n >= 3 * kBlock; n -= 3 * kBlock, p += 3 * kBlock) s = pass(s, p, kBlock);
        for (size_t len = kBlock / 2; len >= 72; len /= 2) {
            if (n >= 3 * len) {
                s = pass(s, p, len);
                p += 3 * len;
                n -= 3 * len;
            }
        }
    }
    return stepPieces(s, p, n);
}

}  // namespace vok::checksum
