/*
 * lz77_expand.h - test helper: turns the matcher's literal/length and
 * distance arrays back into bytes, checking every entry on the way, and
 * recounts the deflate symbols the arrays stand for.
 */
#ifndef VOKDC_TESTS_DEFLATE_LZ77_EXPAND_H
#define VOKDC_TESTS_DEFLATE_LZ77_EXPAND_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vok::testing {

// Smallest length of each deflate length code 0..28, smallest distance of
// each distance code 0..29 (RFC 1951, section 3.2.5).
inline int lengthCodeOf(int length) {
    static const int base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    int c = 28;
    while (base[c] > length) --c;
    return c;
}

inline int distanceCodeOf(int distance) {
    static const int base[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                 33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    int c = 29;
    while (base[c] > distance) --c;
    return c;
}

// Everything the matcher wrote over a stream, appended call after call.
struct Lz77Entries {
    std::vector<uint8_t> litLen;
    std::vector<uint16_t> dist;

    void append(const uint8_t* l, const uint16_t* d, size_t n) {
        litLen.insert(litLen.end(), l, l + n);
        dist.insert(dist.end(), d, d + n);
    }
    size_t size() const { return litLen.size(); }
};

struct Lz77Limits {
    int minLength = 3;        // 4 for the chained modes
    int maxDistance = 32767;  // windowSize - 1
};

// Expands the entries after `history` (bytes the stream had before them,
// which matches may reach into). Returns "" and the bytes in *out, or a
// description of the first bad entry.
inline std::string lz77Expand(const Lz77Entries& e, const Lz77Limits& lim, std::vector<uint8_t>* out,
                              const std::vector<uint8_t>& history = {}) {
    std::vector<uint8_t>& o = *out;
    o = history;
    for (size_t k = 0; k < e.size(); ++k) {
        unsigned d = e.dist[k];
        if (d == 0) {
            o.push_back(e.litLen[k]);
            continue;
        }
        int length = e.litLen[k] + 3;
        if (length < lim.minLength)
            return "entry " + std::to_string(k) + ": length " + std::to_string(length) + " below the minimum";
        if (int(d) > lim.maxDistance)
            return "entry " + std::to_string(k) + ": distance " + std::to_string(d) + " beyond the window";
        if (d > o.size())
            return "entry " + std::to_string(k) + ": distance " + std::to_string(d) + " before the stream";
        size_t from = o.size() - d;
        for (int n = 0; n < length; ++n) o.push_back(o[from + size_t(n)]);
    }
    o.erase(o.begin(), o.begin() + std::ptrdiff_t(history.size()));
    return "";
}

// Symbol counts of the entries: literal/length symbols 0..285 and distance
// codes 0..29, modulo 65,536 as the matcher keeps them.
struct Lz77Counts {
    std::vector<uint16_t> litLen = std::vector<uint16_t>(286, 0);
    std::vector<uint16_t> dist = std::vector<uint16_t>(30, 0);
};

inline Lz77Counts lz77Recount(const Lz77Entries& e) {
    Lz77Counts c;
    for (size_t k = 0; k < e.size(); ++k) {
        if (e.dist[k] == 0) {
            ++c.litLen[e.litLen[k]];
        } else {
            ++c.litLen[size_t(257 + lengthCodeOf(e.litLen[k] + 3))];
            ++c.dist[size_t(distanceCodeOf(e.dist[k]))];
        }
    }
    return c;
}

}  // namespace vok::testing

#endif
