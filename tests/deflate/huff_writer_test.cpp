// Tests of voksDeflateHuff_8u: the pending pair, symbol and extra-bit
// layout, byte-exact agreement with a bit-at-a-time reference on both paths
// (every distance, long literal codes), the exact number of bytes written,
// and streams that zlib inflates.
#include <gtest/gtest.h>

#include <vector>

#include "datagen.h"
#include "huff_test_util.h"
#include "vokdc.h"

namespace {

using huff_test::Entries;
using huff_test::RefBits;

// Tables whose codes name their symbols: every literal/length symbol is the
// 9-bit value of its number, every distance code the 5-bit value of its.
struct NamingTables {
    std::vector<VokDeflateCodeEntry> lit = std::vector<VokDeflateCodeEntry>(286);
    std::vector<VokDeflateCodeEntry> dist = std::vector<VokDeflateCodeEntry>(30);
    NamingTables() {
        for (int s = 0; s < 286; ++s) lit[s] = VokDeflateCodeEntry{uint16_t(s), 9};
        for (int s = 0; s < 30; ++s) dist[s] = VokDeflateCodeEntry{uint16_t(s), 5};
    }
};

struct WriteResult {
    std::vector<uint8_t> bytes;  // the destination after the index, guard bytes included
    Vok32u written = 0;
    Vok16u pendingBits = 0;
    Vok32u pendingCount = 0;
};

constexpr uint8_t kGuard = 0xA5;

// Writes the entries in calls of the given sizes, starting at index 3 of a
// guarded buffer with the given pending pair.
WriteResult writeInCalls(const Entries& e, const std::vector<size_t>& calls, const VokDeflateCodeEntry* lit,
                         const VokDeflateCodeEntry* dist, Vok16u pendingBits = 0, Vok32u pendingCount = 0) {
    const Vok32u start = 3;
    std::vector<uint8_t> buf(start + (16 + 48 * e.size()) / 8 + 64, kGuard);
    WriteResult r;
    r.pendingBits = pendingBits;
    r.pendingCount = pendingCount;
    Vok32u index = start;
    size_t from = 0;
    for (size_t n : calls) {
        EXPECT_EQ(voksDeflateHuff_8u(e.litLen.data() + from, e.dist.data() + from, Vok32u(n), &r.pendingBits,
                                     &r.pendingCount, lit, dist, buf.data(), &index),
                  vokStatusOk);
        EXPECT_LT(r.pendingCount, 8u);
        from += n;
    }
    EXPECT_EQ(from, e.size());
    for (Vok32u i = 0; i < start; ++i) EXPECT_EQ(buf[i], kGuard) << "byte before the index written";
    r.written = index - start;
    r.bytes.assign(buf.begin() + start, buf.end());
    return r;
}

// The reference result for the same entries and starting pending pair.
RefBits reference(const Entries& e, const VokDeflateCodeEntry* lit, const VokDeflateCodeEntry* dist,
                  Vok16u pendingBits, Vok32u pendingCount) {
    RefBits ref;
    ref.put(pendingBits, int(pendingCount));
    ref.entries(e, 0, e.size(), lit, dist);
    return ref;
}

void expectMatchesReference(const WriteResult& r, const RefBits& ref) {
    std::vector<uint8_t> want = ref.bytes();
    ASSERT_EQ(r.written, want.size());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), r.bytes.begin())) << "bytes differ from the reference";
    for (size_t i = r.written; i < r.bytes.size(); ++i) ASSERT_EQ(r.bytes[i], kGuard) << "written past the index";
    EXPECT_EQ(r.pendingCount, ref.restCount());
    EXPECT_EQ(r.pendingBits & ((1u << r.pendingCount) - 1), ref.restValue());
}

TEST(DeflateHuffWriter, NullPointersWriteNothing) {
    NamingTables t;
    uint8_t ll[1] = {65};
    uint16_t d[1] = {0};
    Vok16u bits = 0x1FFF;
    Vok32u count = 13;
    uint8_t dst[16] = {};
    Vok32u index = 0;
    for (int which = 0; which < 8; ++which) {
        VokStatus s = voksDeflateHuff_8u(which == 0 ? nullptr : ll, which == 1 ? nullptr : d, 1,
                                         which == 2 ? nullptr : &bits, which == 3 ? nullptr : &count,
                                         which == 4 ? nullptr : t.lit.data(), which == 5 ? nullptr : t.dist.data(),
                                         which == 6 ? nullptr : dst, which == 7 ? nullptr : &index);
        EXPECT_EQ(s, vokStatusNullPointer) << "pointer " << which;
    }
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(bits, 0x1FFF);
    EXPECT_EQ(count, 13u);
    for (uint8_t b : dst) EXPECT_EQ(b, 0);
}

TEST(DeflateHuffWriter, CountZeroMovesOnlyWholePendingBytes) {
    NamingTables t;
    struct Case {
        Vok16u bits;
        Vok32u count;
        std::vector<uint8_t> bytes;
        Vok16u restBits;
        Vok32u restCount;
    };
    const Case cases[] = {
        {0x1ABC, 13, {0xBC}, 0x1A, 5},
        {0x5A, 7, {}, 0x5A, 7},
        {0xBEEF, 16, {0xEF, 0xBE}, 0, 0},
        {0x0000, 0, {}, 0, 0},
        // Bits above the count are not part of the pending value.
        {0xFF81, 8, {0x81}, 0, 0},
    };
    for (const Case& c : cases) {
        uint8_t dst[8];
        std::fill(std::begin(dst), std::end(dst), kGuard);
        Vok16u bits = c.bits;
        Vok32u count = c.count;
        Vok32u index = 2;
        uint8_t none8 = 0;
        uint16_t none16 = 0;
        ASSERT_EQ(voksDeflateHuff_8u(&none8, &none16, 0, &bits, &count, t.lit.data(), t.dist.data(), dst, &index),
                  vokStatusOk);
        EXPECT_EQ(index, 2 + c.bytes.size()) << "count " << c.count;
        for (size_t i = 0; i < c.bytes.size(); ++i) EXPECT_EQ(dst[2 + i], c.bytes[i]);
        for (size_t i = 2 + c.bytes.size(); i < 8; ++i) EXPECT_EQ(dst[i], kGuard);
        EXPECT_EQ(dst[0], kGuard);
        EXPECT_EQ(count, c.restCount);
        EXPECT_EQ(bits & ((1u << count) - 1), c.restBits);
    }
}

// One entry decoded back from the bits of the naming tables.
struct Decoded {
    int symbol;
    uint32_t lengthExtra;
    int distCode;
    uint32_t distExtra;
};

TEST(DeflateHuffWriter, SymbolsAndExtraBitsOfMatches) {
    struct Case {
        uint32_t length, distance;
        int symbol, lengthBits;
        uint32_t lengthExtra;
        int distCode, distBits;
        uint32_t distExtra;
    };
    const Case cases[] = {
        {3, 1, 257, 0, 0, 0, 0, 0},           {258, 256, 285, 0, 0, 15, 6, 63},
        {10, 257, 264, 0, 0, 16, 7, 0},       {11, 32768, 265, 1, 0, 29, 13, 8191},
        {257, 4, 284, 5, 30, 3, 0, 0},        {227, 5, 284, 5, 0, 4, 1, 0},
        {18, 24577, 268, 1, 1, 29, 13, 0},    {130, 129, 280, 4, 15, 14, 6, 0},
        {131, 24576, 281, 5, 0, 28, 13, 8191}};
    NamingTables t;
    for (const Case& c : cases) {
        // Alone (direct path) and repeated 2048 times (joined-table path),
        // with a literal before each match.
        for (size_t repeat : {size_t(1), size_t(2048)}) {
            Entries e;
            for (size_t i = 0; i < repeat; ++i) {
                e.literal(uint8_t(i * 7));
                e.match(c.length, c.distance);
            }
            WriteResult r = writeInCalls(e, {e.size()}, t.lit.data(), t.dist.data());
            int entryBits = 9 + 9 + c.lengthBits + 5 + c.distBits;
            ASSERT_EQ(r.written * 8 + r.pendingCount, size_t(entryBits) * repeat)
                << "length " << c.length << " distance " << c.distance;
            std::vector<uint8_t> all(r.bytes.begin(), r.bytes.begin() + r.written);
            all.push_back(uint8_t(r.pendingBits & ((1u << r.pendingCount) - 1)));
            huff_test::BitReader rd(all.data(), all.size());
            for (size_t i = 0; i < repeat; ++i) {
                ASSERT_EQ(int(rd.get(9)), int(uint8_t(i * 7)));
                Decoded got{int(rd.get(9)), 0, 0, 0};
                got.lengthExtra = rd.get(c.lengthBits);
                got.distCode = int(rd.get(5));
                got.distExtra = rd.get(c.distBits);
                ASSERT_EQ(got.symbol, c.symbol) << "length " << c.length;
                ASSERT_EQ(got.lengthExtra, c.lengthExtra) << "length " << c.length;
                ASSERT_EQ(got.distCode, c.distCode) << "distance " << c.distance;
                ASSERT_EQ(got.distExtra, c.distExtra) << "distance " << c.distance;
            }
        }
    }
}

// Random valid entries: literals, and matches of any length and distance.
// The share of literals (1/8 to 7/8) follows the seed, so that runs of
// literals of every length occur.
Entries randomEntries(size_t n, uint64_t seed) {
    vok::datagen::Rng rng(seed);
    const uint64_t literalEighths = (seed % 4) * 2 + 1;
    Entries e;
    for (size_t i = 0; i < n; ++i) {
        if (rng.below(8) < literalEighths) {
            e.literal(uint8_t(rng.next()));
        } else {
            uint32_t d = rng.below(2) ? uint32_t(1 + rng.below(256)) : uint32_t(1 + rng.below(32768));
            e.match(uint32_t(3 + rng.below(256)), d);
        }
    }
    return e;
}

// Code tables from random counts, built by the library.
void randomTables(uint64_t seed, std::vector<VokDeflateCodeEntry>& lit, std::vector<VokDeflateCodeEntry>& dist) {
    vok::datagen::Rng rng(seed);
    std::vector<Vok32u> lc(286), dc(30);
    for (auto& c : lc) c = uint32_t(rng.below(4) == 0 ? 0 : rng.below(1u << rng.below(16)));
    for (auto& c : dc) c = uint32_t(rng.below(1u << rng.below(12)));
    lit.resize(286);
    dist.resize(30);
    ASSERT_EQ(voksDeflateLZ77FastestGenHuffTable_8u(lc.data(), dc.data(), lit.data(), dist.data()), vokStatusOk);
}

TEST(DeflateHuffWriter, BothPathsMatchTheReferenceForAnySplit) {
    std::vector<VokDeflateCodeEntry> lit, dist;
    huff_test::fixedTables(lit, dist);
    for (uint64_t seed = 1; seed <= 8; ++seed) {
        if (seed > 1) randomTables(seed * 77, lit, dist);
        Entries e = randomEntries(5000, seed);
        vok::datagen::Rng rng(seed * 1000);
        Vok32u pendingCount = Vok32u(rng.below(17));
        Vok16u pendingBits = Vok16u(rng.next() & ((1u << pendingCount) - 1));
        RefBits ref = reference(e, lit.data(), dist.data(), pendingBits, pendingCount);

        std::vector<std::vector<size_t>> splits = {
            {5000}, {2047, 1, 2952}, {2048, 2952}, {1, 4999}, {0, 2500, 0, 2500}, {4999, 1}};
        std::vector<size_t> pieces;
        for (size_t left = 5000; left > 0;) {
            size_t n = std::min<size_t>(left, rng.below(3000));
            pieces.push_back(n);
            left -= n;
        }
        splits.push_back(pieces);
        for (const auto& s : splits) {
            SCOPED_TRACE(::testing::Message() << "seed " << seed << ", " << s.size() << " calls, first " << s[0]);
            expectMatchesReference(writeInCalls(e, s, lit.data(), dist.data(), pendingBits, pendingCount), ref);
        }
    }
}

TEST(DeflateHuffWriter, TwoThousandFortySevenPlusOneEqualsTwoThousandFortyEight) {
    std::vector<VokDeflateCodeEntry> lit, dist;
    randomTables(99, lit, dist);
    for (uint64_t seed : {3u, 4u}) {
        Entries e = randomEntries(2048, seed);
        WriteResult one = writeInCalls(e, {2048}, lit.data(), dist.data(), 0x15, 5);
        WriteResult two = writeInCalls(e, {2047, 1}, lit.data(), dist.data(), 0x15, 5);
        EXPECT_EQ(one.written, two.written);
        EXPECT_EQ(one.bytes, two.bytes);
        EXPECT_EQ(one.pendingCount, two.pendingCount);
        EXPECT_EQ(one.pendingBits, two.pendingBits);
        expectMatchesReference(one, reference(e, lit.data(), dist.data(), 0x15, 5));
    }
}

// Every distance 1..32768 once, each behind a literal, with lengths that
// cycle through 3..258, in one long call: each distance code's first and
// last distance and every one in between, through the long-run tables.
TEST(DeflateHuffWriter, LongRunOfEveryDistanceMatchesTheReference) {
    Entries e;
    for (uint32_t d = 1; d <= 32768; ++d) {
        e.literal(uint8_t(d * 13));
        e.match(3 + (d * 7) % 256, d);
    }
    std::vector<VokDeflateCodeEntry> lit, dist;
    for (uint64_t seed : {0u, 5u, 6u}) {
        if (seed == 0) huff_test::fixedTables(lit, dist);
        else randomTables(seed, lit, dist);
        for (Vok32u pendingCount : {0u, 7u, 16u}) {
            SCOPED_TRACE(::testing::Message() << "tables " << seed << ", pending " << pendingCount);
            Vok16u pendingBits = Vok16u(0xB6D5u & ((1u << pendingCount) - 1));
            expectMatchesReference(writeInCalls(e, {e.size()}, lit.data(), dist.data(), pendingBits, pendingCount),
                                   reference(e, lit.data(), dist.data(), pendingBits, pendingCount));
        }
    }
}

// Long runs of literals whose codes are 13, 14 or 15 bits long: four
// literals of up to 14 bits share one word with the waiting bits, 15-bit
// ones do not; runs of every length up to 9 between matches.
TEST(DeflateHuffWriter, LongLiteralRunsWithLongCodesMatchTheReference) {
    for (int longest : {13, 14, 15}) {
        std::vector<int> lengths(286, 9);
        for (int s = 0; s < 128; ++s) lengths[size_t(s)] = longest;
        std::vector<VokDeflateCodeEntry> lit = huff_test::canonicalFromLengths(lengths);
        std::vector<VokDeflateCodeEntry> dist = huff_test::canonicalFromLengths(std::vector<int>(30, 5));
        vok::datagen::Rng rng{uint64_t(longest)};
        Entries e;
        while (e.size() < 6000) {
            for (uint64_t run = rng.below(10); run > 0; --run) e.literal(uint8_t(rng.below(128)));
            if (rng.below(4) == 0)
                for (int k = 0; k < 64; ++k) e.literal(uint8_t(rng.below(128)));
            e.match(uint32_t(3 + rng.below(256)), uint32_t(1 + rng.below(32768)));
        }
        SCOPED_TRACE(::testing::Message() << longest << "-bit literal codes");
        for (Vok32u pendingCount : {1u, 7u, 16u}) {
            Vok16u pendingBits = Vok16u(0x5A3Cu & ((1u << pendingCount) - 1));
            expectMatchesReference(writeInCalls(e, {e.size()}, lit.data(), dist.data(), pendingBits, pendingCount),
                                   reference(e, lit.data(), dist.data(), pendingBits, pendingCount));
        }
    }
}

// Distances above 32768 are not deflate, but a call gives the same bytes
// for them whichever path it takes: one long call equals short calls.
TEST(DeflateHuffWriter, DistancesAbove32768GiveTheSameBytesOnBothPaths) {
    std::vector<VokDeflateCodeEntry> lit, dist;
    randomTables(31, lit, dist);
    vok::datagen::Rng rng(32);
    Entries e;
    for (size_t i = 0; i < 4000; ++i) {
        if (rng.below(2)) e.literal(uint8_t(rng.next()));
        else if (rng.below(8) == 0) e.match(uint32_t(3 + rng.below(256)), uint32_t(32769 + rng.below(32767)));
        else e.match(uint32_t(3 + rng.below(256)), uint32_t(1 + rng.below(32768)));
    }
    e.match(10, 65535);
    e.match(10, 32769);
    WriteResult one = writeInCalls(e, {e.size()}, lit.data(), dist.data(), 0x2D, 6);
    WriteResult many = writeInCalls(e, {1000, 1000, 1000, 1002}, lit.data(), dist.data(), 0x2D, 6);
    EXPECT_EQ(one.written, many.written);
    EXPECT_EQ(one.bytes, many.bytes);
    EXPECT_EQ(one.pendingCount, many.pendingCount);
    EXPECT_EQ(one.pendingBits, many.pendingBits);
}

// Entries of a real parse of every generated kind, written with the fixed
// codes in one block, give the same bytes as the reference.
TEST(DeflateHuffWriter, ParsedDataMatchesTheReference) {
    std::vector<VokDeflateCodeEntry> lit, dist;
    huff_test::fixedTables(lit, dist);
    for (auto kind : vok::datagen::allKinds()) {
        std::vector<uint8_t> data = vok::datagen::generate(kind, 40000, 5);
        Entries e = huff_test::greedyParse(data.data(), data.size());
        SCOPED_TRACE(vok::datagen::kindName(kind));
        expectMatchesReference(writeInCalls(e, {e.size()}, lit.data(), dist.data(), 0x3, 3),
                               reference(e, lit.data(), dist.data(), 0x3, 3));
    }
}

#if defined(VOKDC_HAVE_PEERS)

// Fixed-code blocks: three block bits and the end-of-block code through the
// pending pair, symbols through the writer, inflated by zlib.
std::vector<uint8_t> fixedStream(const std::vector<uint8_t>& data, const Entries& e, size_t blockEntries) {
    std::vector<VokDeflateCodeEntry> lit, dist;
    huff_test::fixedTables(lit, dist);
    huff_test::StreamBuilder out(64 + e.size() * 6 + data.size() / 8);
    size_t from = 0;
    do {
        size_t to = std::min(e.size(), from + blockEntries);
        out.bits(to == e.size() ? 1u : 0u, 1);
        out.bits(1, 2);
        out.symbols(e, from, to, lit.data(), dist.data());
        out.bits(lit[256].codeOrCount, lit[256].length);
        from = to;
    } while (from < e.size());
    return out.take();
}

TEST(DeflateHuffWriterInterop, FixedCodeStreamsInflateWithZlib) {
    for (auto kind : vok::datagen::allKinds()) {
        for (size_t size : {size_t(0), size_t(1), size_t(1000), size_t(300000)}) {
            std::vector<uint8_t> data = vok::datagen::generate(kind, size, 11);
            SCOPED_TRACE(::testing::Message() << vok::datagen::kindName(kind) << " " << size);
            Entries parsed = huff_test::greedyParse(data.data(), data.size());
            EXPECT_TRUE(huff_test::inflatesTo(fixedStream(data, parsed, 1500), data));
            EXPECT_TRUE(huff_test::inflatesTo(fixedStream(data, parsed, 100000), data));
            Entries literals;
            for (uint8_t b : data) literals.literal(b);
            EXPECT_TRUE(huff_test::inflatesTo(fixedStream(data, literals, 70000), data));
        }
    }
}

#endif

}  // namespace
