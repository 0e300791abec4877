// huff_test_util.h - helpers of the Huffman writer and table tests: a tiny
// greedy LZ77 parse, the fixed deflate codes, a bit-at-a-time reference
// coder, a reader of dynamic headers, a deflate stream assembled from the
// library's stages, and raw inflation with zlib.
#ifndef VOKDC_TESTS_DEFLATE_HUFF_TEST_UTIL_H
#define VOKDC_TESTS_DEFLATE_HUFF_TEST_UTIL_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "vokdc.h"

#if defined(VOKDC_HAVE_PEERS)
#include <zlib.h>
#endif

namespace huff_test {

// Matcher-style output: one (byte, distance) pair per literal or match.
struct Entries {
    // The two vectors run in parallel and always grow together. A distance of 0 marks a literal,
    // which is unambiguous because real distances start at 1.
    std::vector<uint8_t> litLen;
    std::vector<uint16_t> dist;
    size_t size() const { return litLen.size(); }
    void literal(uint8_t b) {
        litLen.push_back(b);
        dist.push_back(0);
    }
    void match(uint32_t length, uint32_t distance) {
        // Lengths 3 to 258 become 0 to 255 and just fit a byte. Readers of the entry add the 3
        // back.
        litLen.push_back(uint8_t(length - 3));
        dist.push_back(uint16_t(distance));
    }
};

// Length symbols 257.. and distance codes, as small independent lookups.
inline constexpr uint16_t kLenStart[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
// Number of extra bits after each length code. Code 8 starts at 11 and has 1 bit, so it covers 11
// and 12.
inline constexpr uint8_t kLenBits[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                         2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// First distance of each code. The last one starts at 24577 and has 13 extra bits, so it ends at
// 24577 + 8191 = 32768.
inline constexpr uint16_t kDistStart[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                            33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                            1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
inline constexpr uint8_t kDistBits[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                          6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

inline int lengthCodeOf(uint32_t length) {
    // By its start and 5 extra bits code 27 would also reach 258, but deflate gives that length
    // its own code 28 without extra bits. The search below therefore stops at 27.
    if (length == 258) return 28;
    int c = 0;
    while (c + 1 < 28 && kLenStart[c + 1] <= length) ++c;
    return c;
}
// Finds the last code whose start is not above the distance: 6 gives code 4, which covers 5 and 6.
// The distance must be at least 1.
inline int distCodeOf(uint32_t distance) {
    int c = 0;
    while (c + 1 < 30 && kDistStart[c + 1] <= distance) ++c;
    return c;
}

// A greedy parse with one hash probe per position and a 3-byte hash, enough
// to give realistic mixes of literals, lengths and distances.
inline Entries greedyParse(const uint8_t* data, size_t n, size_t maxDistance = 32768) {
    Entries e;
    std::vector<int64_t> head(1 << 15, -1);
    // Reads three bytes from p, so callers must make sure that p + 3 <= n.
    auto hashAt = [&](size_t p) {
        uint32_t v = uint32_t(data[p]) | (uint32_t(data[p + 1]) << 8) | (uint32_t(data[p + 2]) << 16);
        // Multiplying and keeping the top 15 bits gives an index for the 1 << 15 heads.
        return (v * 2654435761u) >> 17;
    };
    size_t p = 0;
    while (p < n) {
        if (p + 3 <= n) {
            uint32_t h = hashAt(p);
            int64_t c = head[h];
            // The slot is overwritten even if the old candidate fails, so it holds the latest
            // position with this hash.
            head[h] = int64_t(p);
            if (c >= 0 && p - size_t(c) <= maxDistance) {
                size_t len = 0;
                // The length stops at the format's limit of 258 and at the end of the data. The
                // source may run into the bytes being matched: five equal bytes give one literal
                // and a match of length 4 at distance 1.
                size_t cap = std::min<size_t>(258, n - p);
                while (len < cap && data[size_t(c) + len] == data[p + len]) ++len;
                // Different bytes can share a hash, so a candidate may match fewer than 3 bytes.
                // The position then becomes a literal.
                if (len >= 3) {
                    e.match(uint32_t(len), uint32_t(p - size_t(c)));
                    // Positions inside the match are entered as well, so later data can refer to
                    // them.
                    for (size_t q = p + 1; q < p + len && q + 3 <= n; ++q) head[hashAt(q)] = int64_t(q);
                    p += len;
                    continue;
                }
            }
        }
        e.literal(data[p]);
        ++p;
    }
    return e;
}

// Counts per symbol of a run of entries; the end-of-block symbol once.
inline void countSymbols(const Entries& e, size_t from, size_t to, std::vector<uint32_t>& lit,
                         std::vector<uint32_t>& dist) {
    lit.assign(286, 0);
    dist.assign(30, 0);
    for (size_t i = from; i < to; ++i) {
        if (e.dist[i] == 0) {
            ++lit[e.litLen[i]];
        } else {
            // A stored byte of 7 is length 10, whose code is 7, so symbol 264 is counted.
            ++lit[257 + lengthCodeOf(e.litLen[i] + 3u)];
            ++dist[distCodeOf(e.dist[i])];
        }
    }
    lit[256] = 1;
}

// Deflate sends Huffman codes from their top bit while the stream fills from the low bit, so
// tables keep codes reversed: 110 with n = 3 becomes 011.
inline uint32_t reversed(uint32_t code, int n) {
    uint32_t r = 0;
    for (int i = 0; i < n; ++i) r |= ((code >> i) & 1u) << (n - 1 - i);
    return r;
}

// Canonical codes (reversed) for the given lengths, by the deflate rule.
inline std::vector<VokDeflateCodeEntry> canonicalFromLengths(const std::vector<int>& lengths) {
    int blCount[32] = {};
    for (int l : lengths) blCount[l]++;
    // Symbols of length 0 have no code, and counting them would push the first codes up.
    blCount[0] = 0;
    uint32_t next[32] = {};
    uint32_t code = 0;
    // The first code of each length follows from the counts of the shorter ones. Lengths 1, 2, 2
    // give first codes 0 for one bit and (0 + 1) << 1 = 2 for two, so the codes are 0, 10 and 11.
    for (int bits = 1; bits < 32; ++bits) {
        code = (code + uint32_t(blCount[bits - 1])) << 1;
        next[bits] = code;
    }
    std::vector<VokDeflateCodeEntry> t(lengths.size());
    for (size_t s = 0; s < lengths.size(); ++s) {
        int l = lengths[s];
        t[s].length = uint16_t(l);
        t[s].codeOrCount = l ? uint16_t(reversed(next[l]++, l)) : 0;
    }
    return t;
}

inline void fixedTables(std::vector<VokDeflateCodeEntry>& lit, std::vector<VokDeflateCodeEntry>& dist) {
    // All 288 symbols are needed to work out the codes, although 286 and 287 are never sent. With
    // only 150 of the 152 codes of 8 bits, the 9-bit codes would start at 396 and not 400. The two
    // are cut off afterwards.
    std::vector<int> ll(288);
    for (int s = 0; s < 288; ++s) ll[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    lit = canonicalFromLengths(ll);
    lit.resize(286);
    dist = canonicalFromLengths(std::vector<int>(30, 5));
}

// Bit-at-a-time reference of what the writer must emit.
struct RefBits {
    std::vector<uint8_t> bits;  // one bit per element
    void put(uint32_t v, int n) {
        for (int i = 0; i < n; ++i) bits.push_back(uint8_t((v >> i) & 1u));
    }
    void code(const VokDeflateCodeEntry& e) { put(e.codeOrCount, e.length); }
    void entries(const Entries& e, size_t from, size_t to, const VokDeflateCodeEntry* lit,
                 const VokDeflateCodeEntry* dist) {
        for (size_t i = from; i < to; ++i) {
            if (e.dist[i] == 0) {
                code(lit[e.litLen[i]]);
                continue;
            }
            uint32_t length = e.litLen[i] + 3u;
            int lc = lengthCodeOf(length);
            code(lit[257 + lc]);
            // Extra bits follow their code directly, length before distance. Length 12 uses code
            // 8, which starts at 11, so a 1 is put in one bit.
            put(length - kLenStart[lc], kLenBits[lc]);
            int dc = distCodeOf(e.dist[i]);
            code(dist[dc]);
            put(e.dist[i] - kDistStart[dc], kDistBits[dc]);
        }
    }
    // The whole bytes of the bits so far and the pending remainder.
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out(bits.size() / 8, 0);
        for (size_t i = 0; i < out.size() * 8; ++i) out[i / 8] |= uint8_t(bits[i] << (i % 8));
        return out;
    }
    uint32_t restCount() const { return uint32_t(bits.size() % 8); }
    uint16_t restValue() const {
        // Collects the bits after the last whole byte, first one lowest, the form in which the
        // writer keeps its pending pair.
        uint16_t v = 0;
        size_t base = bits.size() / 8 * 8;
        for (size_t i = base; i < bits.size(); ++i) v |= uint16_t(bits[i] << (i - base));
        return v;
    }
};

// Least-significant-first reader over bytes.
struct BitReader {
    const uint8_t* data;
    size_t sizeBits;
    size_t pos = 0;
    BitReader(const uint8_t* d, size_t nbytes) : data(d), sizeBits(nbytes * 8) {}
    uint32_t get(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++pos) {
            if (pos >= sizeBits) {
                // A read past the end records a test failure and returns the bits found so far, so
                // the callers go on without touching memory beyond the data.
                ADD_FAILURE() << "read past the end of the bits";
                return v;
            }
            v |= uint32_t((data[pos / 8] >> (pos % 8)) & 1u) << i;
        }
        return v;
    }
    // Decodes one symbol of a table of reversed codes by matching bit by bit.
    int decode(const VokDeflateCodeEntry* table, int n) {
        uint32_t v = 0;
        for (int len = 1; len <= 15; ++len) {
            // Codes are stored reversed, so the first bit read is the lowest one and each new bit
            // goes on top. No code of a valid table is a prefix of another, so the first match is
            // the right one.
            v |= get(1) << (len - 1);
            for (int s = 0; s < n; ++s)
                if (table[s].length == len && table[s].codeOrCount == v) return s;
        }
        ADD_FAILURE() << "no code matches";
        return -1;
    }
};

// A dynamic header read back: its fields, the code-length symbols with their
// extra values, and the 316 lengths they stand for.
struct ParsedHeader {
    uint32_t first17 = 0;
    int hlit = 0, hdist = 0, hclen = 0;
    // Indexed by symbol, not by the order in which the lengths are sent.
    int clLengths[19] = {};
    std::vector<int> symbols, extras;
    std::vector<int> lengths;
    size_t bits = 0;
};

inline ParsedHeader parseHeader(const uint8_t* data, size_t nbytes) {
    // The order in which deflate sends code-length lengths. Trailing ones may be left out, and
    // those stay 0 in clLengths.
    static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    ParsedHeader h;
    BitReader r(data, nbytes);
    // These 17 bits are the final bit, 2 bits of type, then 5, 5 and 4 bits for the three counts,
    // stored less 257, 1 and 4.
    h.first17 = r.get(17);
    h.hlit = int((h.first17 >> 3) & 31) + 257;
    h.hdist = int((h.first17 >> 8) & 31) + 1;
    h.hclen = int((h.first17 >> 13) & 15) + 4;
    for (int i = 0; i < h.hclen; ++i) h.clLengths[order[i]] = int(r.get(3));
    std::vector<int> cl(h.clLengths, h.clLengths + 19);
    std::vector<VokDeflateCodeEntry> clCode = canonicalFromLengths(cl);
    int total = h.hlit + h.hdist;
    // Both sets are read as one sequence, as the format allows runs across their border. A last
    // run could pass the total, so tests check the number of lengths themselves.
    while (int(h.lengths.size()) < total) {
        int s = r.decode(clCode.data(), 19);
        if (s < 0) break;
        int extra = 0;
        h.symbols.push_back(s);
        if (s < 16) {
            h.lengths.push_back(s);
        } else if (s == 16) {
            extra = int(r.get(2));
            if (h.lengths.empty()) {
                ADD_FAILURE() << "repeat without a previous length";
                break;
            }
            int prev = h.lengths.back();
            for (int i = 0; i < 3 + extra; ++i) h.lengths.push_back(prev);
        } else if (s == 17) {
            extra = int(r.get(3));
            for (int i = 0; i < 3 + extra; ++i) h.lengths.push_back(0);
        } else {
            extra = int(r.get(7));
            for (int i = 0; i < 11 + extra; ++i) h.lengths.push_back(0);
        }
        h.extras.push_back(extra);
    }
    h.bits = r.pos;
    return h;
}

// A deflate stream assembled the way a caller of the library does it: its
// own bits go through the writer's pending pair (flushed with a count of 0),
// the symbols through voksDeflateHuff_8u.
class StreamBuilder {
public:
    // The size is fixed at the start because the writer stores straight into the buffer. The
    // methods assert that enough of it is left.
    explicit StreamBuilder(size_t capacity) : out_(capacity, 0) {}

    void bits(uint32_t v, int n) {
        while (n > 0) {
            // At most 8 bits are added at a time. Fewer than 8 are pending on entry, so the sum
            // stays at 15 or less and fits the 16-bit holder. A larger step could lose bits.
            int part = std::min(n, 8);
            pendingBits_ = uint16_t(pendingBits_ | ((v & ((1u << part) - 1)) << pendingCount_));
            pendingCount_ += uint32_t(part);
            v >>= part;
            n -= part;
            flush();
        }
    }

    void symbols(const Entries& e, size_t from, size_t to, const VokDeflateCodeEntry* lit,
                 const VokDeflateCodeEntry* dist) {
        size_t count = to - from;
        if (count == 0) return;
        // Reserves 48 bits per entry, the longest form: a 15-bit code with 5 extra bits, then a
        // 15-bit code with 13. The 16 bits on top leave room for the pending ones.
        ASSERT_LE(index_ + (16 + 48 * count) / 8, out_.size());
        ASSERT_EQ(voksDeflateHuff_8u(e.litLen.data() + from, e.dist.data() + from, uint32_t(count),
                                     &pendingBits_, &pendingCount_, lit, dist, out_.data(), &index_),
                  vokStatusOk);
        // The next call of bits relies on fewer than 8 pending bits.
        ASSERT_LT(pendingCount_, 8u);
    }

    // A dynamic header written by the library, with this block's own first
    // three bits in place of the header's.
    void dynamicHeader(bool final, const VokDeflateCodeEntry* lit, const VokDeflateCodeEntry* dist) {
        uint8_t header[286];
        Vok32u bytes = 0, nbits = 0;
        ASSERT_EQ(voksDeflateLZ77FastestGenHeader_8u(lit, dist, header, &bytes, &nbits), vokStatusOk);
        ASSERT_EQ(bytes, (nbits + 7) / 8);
        bits(final ? 1u : 0u, 1);
        bits(2, 2);
        BitReader r(header, bytes);
        // Drops the header's own final bit and type, as the two calls above have already written
        // this block's.
        r.get(3);
        // The header has to be moved in parts and not copied as bytes, since the block may start
        // in the middle of a byte. Using nbits leaves out the padding in the last byte.
        for (size_t left = nbits - 3; left > 0;) {
            int part = int(std::min<size_t>(left, 8));
            bits(r.get(part), part);
            left -= size_t(part);
        }
    }

    void align() {
        // Fills the last byte with zeros: 5 pending bits get 3 more, which makes bits flush the
        // byte.
        if (pendingCount_ % 8) bits(0, int(8 - pendingCount_ % 8));
    }

    std::vector<uint8_t> take() {
        align();
        return std::vector<uint8_t>(out_.begin(), out_.begin() + index_);
    }

private:
    void flush() {
        if (pendingCount_ < 8) return;
        static const uint8_t noLit[1] = {0};
        static const uint16_t noDist[1] = {0};
        static const VokDeflateCodeEntry noCode[286] = {};
        ASSERT_LE(index_ + 2, out_.size());
        ASSERT_EQ(voksDeflateHuff_8u(noLit, noDist, 0, &pendingBits_, &pendingCount_, noCode, noCode, out_.data(),
                                     &index_),
                  vokStatusOk);
    }

    std::vector<uint8_t> out_;
    Vok32u index_ = 0;
    Vok16u pendingBits_ = 0;
    Vok32u pendingCount_ = 0;
};

#if defined(VOKDC_HAVE_PEERS)
// Raw inflation with zlib; true when the stream ends and gives expected.
inline ::testing::AssertionResult inflatesTo(const std::vector<uint8_t>& stream, const std::vector<uint8_t>& expected) {
    z_stream z;
    // zlib reads the allocator fields and next_in during initialisation, and zeros select its
    // default allocator.
    std::memset(&z, 0, sizeof z);
    // Negative window bits mean raw deflate without a zlib header or checksum, here with the full
    // 32 KiB window.
    if (inflateInit2(&z, -15) != Z_OK) return ::testing::AssertionFailure() << "inflateInit2";
    // The 64 spare bytes let a stream that gives a little too much run to its end, so it is
    // reported as different output.
    std::vector<uint8_t> out(expected.size() + 64);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = uInt(stream.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    // One call with all the input and Z_FINISH is enough. Any result but Z_STREAM_END means the
    // final block was not completed.
    int rc = inflate(&z, Z_FINISH);
    size_t produced = z.total_out;
    const char* msg = z.msg;
    inflateEnd(&z);
    if (rc != Z_STREAM_END)
        return ::testing::AssertionFailure() << "inflate returned " << rc << " (" << (msg ? msg : "") << ") after "
                                             << produced << " bytes";
    out.resize(produced);
    if (out != expected) return ::testing::AssertionFailure() << "inflated bytes differ from the input";
    return ::testing::AssertionSuccess();
}
#endif

}  // namespace huff_test

#endif
