/*
 * fastest_internal.h - what the single-candidate deflate path shares: the
 * position hashes (the same functions as the matcher's two modes), the view
 * of a call's source and window by offset, and match measurement.
 *
 * Internal to the deflate family. Offsets count from the first source byte of
 * a call (offset 0 = the position at entry); an offset below 0 lies in the
 * caller's window. Position differences are taken in unsigned 32-bit
 * arithmetic so that stale or hostile table entries can never overflow or
 * name a byte outside the window.
 */
#ifndef VOKDC_DEFLATE_FASTEST_INTERNAL_H
#define VOKDC_DEFLATE_FASTEST_INTERNAL_H

#include <nmmintrin.h>
#include <stdint.h>
#include <string.h>

#include "vokdc_deflate.h"

namespace vok::deflate::fastest {

// The floor of table entries: the window move never lowers an entry below
// it. Entries below 0 name no byte of a stream and are never candidates.
inline constexpr int32_t kNoPosition = -32768;
inline constexpr uint32_t kMaxMatch = 258;
inline constexpr uint32_t kMinMatch = 4;

inline uint32_t load32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// Chained-mode hash: CRC-32C of the little-endian word at p from a zero
// register, no final complement, masked to the table.
inline uint32_t hashWord(const uint8_t* p, uint32_t mask) { return _mm_crc32_u32(0u, load32(p)) & mask; }

// One step of the rolling 3-byte hash of the single-probe mode.
inline uint32_t hashRoll(uint32_t h, uint8_t next, uint32_t mask) { return ((h << 5) ^ next) & mask; }

inline bool isPowerOfTwoIn(int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi && (v & (v - 1)) == 0; }

// Equal leading bytes of a and b, at most cap; reads a[0..cap) and b[0..cap)
// only: the first 16 bytes, then 32 per step while a whole step fits, then
// 16, and the last bytes with one 16-byte comparison that overlaps those
// already known equal (byte by byte only when cap is below 16).
inline uint32_t commonPrefix(const uint8_t* a, const uint8_t* b, uint32_t cap) {
    auto eqMask = [](const uint8_t* x, const uint8_t* y) {
        return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(y)));
    };
    uint32_t n = 0;
    if (cap >= 16) {
        // Most matches end within their first 16 bytes.
        const uint32_t eq = uint32_t(_mm_movemask_epi8(eqMask(a, b)));
        if (eq != 0xFFFFu) return uint32_t(__builtin_ctz(~eq));
        n = 16;
    }
    while (n + 32 <= cap) {
        const __m128i lo = eqMask(a + n, b + n);
        const __m128i hi = eqMask(a + n + 16, b + n + 16);
        if (_mm_movemask_epi8(_mm_and_si128(lo, hi)) != 0xFFFF) {
            const uint32_t eq = uint32_t(_mm_movemask_epi8(lo)) | (uint32_t(_mm_movemask_epi8(hi)) << 16);
            return n + uint32_t(__builtin_ctz(~eq));
        }
        n += 32;
    }
    if (n + 16 <= cap) {
        const uint32_t eq = uint32_t(_mm_movemask_epi8(eqMask(a + n, b + n)));
        if (eq != 0xFFFFu) return n + uint32_t(__builtin_ctz(~eq));
        n += 16;
    }
    if (n == cap) return n;
    if (cap >= 16) {
        // Bytes before n are equal, so the first difference in the last 16
        // lies at n or later.
        const uint32_t eq = uint32_t(_mm_movemask_epi8(eqMask(a + cap - 16, b + cap - 16)));
        return eq == 0xFFFFu ? cap : cap - 16 + uint32_t(__builtin_ctz(~eq));
    }
    while (n < cap && a[n] == b[n]) ++n;
    return n;
}

// Byte-by-byte variant for the end of the room, where speed does not matter.
inline uint32_t commonPrefixBytes(const uint8_t* a, const uint8_t* b, uint32_t cap) {
    uint32_t n = 0;
    while (n < cap && a[n] == b[n]) ++n;
    return n;
}

// A call's source and the history before it.
struct SourceView {
    const uint8_t* src;  // offset 0
    const uint8_t* win;  // end of the history: offset 0 of the window
    uint32_t start;      // stream position of offset 0
    uint32_t windowMask; // windowSize - 1

    // Distance from offset i back to the position held by a table entry, or
    // 0 when the entry is no candidate: below 0 (a stream starts at position
    // 0, so no byte lies there: the floor, the entries that a window move
    // pushed below it, or a hostile value), at or above the position of i,
    // or windowSize or more bytes back.
    uint32_t candidateDistance(int32_t i, int32_t entry) const {
        if (entry < 0) return 0;
        uint32_t d = start + uint32_t(i) - uint32_t(entry);
        return d - 1u < windowMask ? d : 0;
    }

    // Equal leading bytes of offsets i and i - d, at most cap (offset i + cap
    // lies within the source). A candidate in a window apart from the source
    // is compared up to the window's end and then on from the source's start.
    template <bool kBytewise>
    uint32_t measure(int32_t i, uint32_t d, uint32_t cap) const {
        const uint8_t* a = src + i;
        int32_t j = i - int32_t(d);
        auto cmp = [](const uint8_t* x, const uint8_t* y, uint32_t c) {
            return kBytewise ? commonPrefixBytes(x, y, c) : commonPrefix(x, y, c);
        };
        if (j >= 0 || win == src) return cmp(a, a - d, cap);
        uint32_t inWindow = uint32_t(-j);
        if (cap <= inWindow) return cmp(a, win + j, cap);
        uint32_t n = cmp(a, win + j, inWindow);
        if (n < inWindow) return n;
        return n + cmp(a + n, src, cap - n);
    }
};

}  // namespace vok::deflate::fastest

#endif
