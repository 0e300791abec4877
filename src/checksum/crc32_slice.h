/*
 * crc32_slice.h - byte steps and slicing-by-8 steps over a reflected-form
 * CRC state.
 *
 * Shared by the CRC-32 table kernel (reflected 0xEDB88320) and the bzip2 CRC
 * table kernel (whose state is kept byte-swapped, which turns its
 * most-significant-bit-first update into this same form).
 */
#ifndef VOKDC_CHECKSUM_CRC32_SLICE_H
#define VOKDC_CHECKSUM_CRC32_SLICE_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "crc32_tables.h"

namespace vok::checksum::crc32tab {

inline uint32_t loadLe32(const uint8_t* p) {
    uint32_t w;
    std::memcpy(&w, p, 4);  // x86: little-endian
    return w;
}

inline uint32_t byteStep(const ByteTable& t, uint32_t r, uint8_t b) {
    return (r >> 8) ^ t.e[(r ^ b) & 0xFFu];
}

inline uint32_t byteSteps(const ByteTable& t, uint32_t r, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) r = byteStep(t, r, p[i]);
    return r;
}

// Eight bytes: the first word meets the state, the second does not.
inline uint32_t step8(const Slices& s, uint32_t r, const uint8_t* p) {
    uint32_t u = r ^ loadLe32(p);
    uint32_t w = loadLe32(p + 4);
    return s.t[7].e[u & 0xFF] ^ s.t[6].e[(u >> 8) & 0xFF] ^ s.t[5].e[(u >> 16) & 0xFF] ^
           s.t[4].e[u >> 24] ^ s.t[3].e[w & 0xFF] ^ s.t[2].e[(w >> 8) & 0xFF] ^
           s.t[1].e[(w >> 16) & 0xFF] ^ s.t[0].e[w >> 24];
}

inline uint32_t step4(const Slices& s, uint32_t r, const uint8_t* p) {
    uint32_t u = r ^ loadLe32(p);
    return s.t[3].e[u & 0xFF] ^ s.t[2].e[(u >> 8) & 0xFF] ^ s.t[1].e[(u >> 16) & 0xFF] ^
           s.t[0].e[u >> 24];
}

// How a table kernel walks the buffer: lengths below minLength go byte by
// byte; otherwise byte steps up to an alignTo-byte boundary, 8-byte steps,
// an optional single 4-byte step, and byte steps for the rest.
struct SlicePlan {
    size_t minLength;
    uintptr_t alignTo;
    bool finalStep4;
};

inline uint32_t sliceKernel(const Slices& s, const SlicePlan& plan, uint32_t r, const uint8_t* p,
                            size_t n) {
    if (n < plan.minLength) return byteSteps(s.t[0], r, p, n);
    size_t head = size_t((plan.alignTo - (reinterpret_cast<uintptr_t>(p) & (plan.alignTo - 1))) &
                         (plan.alignTo - 1));
    r = byteSteps(s.t[0], r, p, head);
    p += head;
    n -= head;
    for (; n >= 8; n -= 8, p += 8) r = step8(s, r, p);
    if (plan.finalStep4 && n >= 4) {
        r = step4(s, r, p);
        p += 4;
        n -= 4;
    }
    return byteSteps(s.t[0], r, p, n);
}

}  // namespace vok::checksum::crc32tab

#endif
