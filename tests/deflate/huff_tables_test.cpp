// Tests of voksDeflateLZ77FastestGenHuffTable_8u and
// voksDeflateLZ77FastestGenHeader_8u: complete canonical codes within their
// limits, optimal lengths when no limit binds, the run-length coding of the
// header, its exact size, and dynamic-code streams that zlib inflates.
#include <gtest/gtest.h>

#include <functional>
#include <queue>
#include <vector>

#include "datagen.h"
#include "huff_test_util.h"
#include "vokdc.h"

namespace {

using Table = std::vector<VokDeflateCodeEntry>;

// Both tables and the status of one call. The status starts as an error, so a result that was
// never filled in cannot pass for a good one.
struct Built {
    Table lit = Table(286);
    Table dist = Table(30);
    VokStatus status = vokStatusError;
};

// The status is returned and not asserted, because one test wants the call to fail and still looks
// at the tables.
Built build(const std::vector<Vok32u>& litCounts, const std::vector<Vok32u>& distCounts) {
    Built b;
    b.status = voksDeflateLZ77FastestGenHuffTable_8u(litCounts.data(), distCounts.data(), b.lit.data(), b.dist.data());
    return b;
}

int longest(const Table& t) {
    int m = 0;
    for (const auto& e : t) m = std::max(m, int(e.length));
    return m;
}

// Every symbol has a code, the code is complete (Kraft sum exactly 1) and
// canonical: ordered by (length, symbol), each code follows from the last.
::testing::AssertionResult completeCanonical(const Table& t, int limit) {
    // The sum is kept in whole units of 2^-limit to avoid fractions. With a limit of 9, a 5-bit
    // code adds 1 << 4 = 16, and a complete code adds up to 512.
    uint64_t kraft = 0;
    std::vector<int> order(t.size());
    for (size_t s = 0; s < t.size(); ++s) {
        int len = t[s].length;
        // The range check must come before the shift below, which would be negative for a length
        // over the limit.
        if (len < 1 || len > limit) return ::testing::AssertionFailure() << "symbol " << s << " has length " << len;
        kraft += uint64_t(1) << (limit - len);
        order[s] = int(s);
    }
    if (kraft != (uint64_t(1) << limit)) return ::testing::AssertionFailure() << "Kraft sum is not 1";
    // The order starts by symbol, and the stable sort keeps it so among equal lengths, which is
    // the order canonical codes are given out in.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return t[a].length < t[b].length; });
    uint32_t expect = 0;
    int prevLen = t[order[0]].length;
    for (size_t i = 0; i < order.size(); ++i) {
        int len = t[order[i]].length;
        // The next code is the last plus one, widened by zeros when the length grows. Lengths 1,
        // 2, 2 give 0, then (0 + 1) << 1 = 10 binary, then 11.
        if (i > 0) expect = (expect + 1) << (len - prevLen);
        prevLen = len;
        // Tables hold codes with their bits reversed, ready for a stream filled from the low bit,
        // so they are turned back before comparing.
        uint32_t code = huff_test::reversed(t[order[i]].codeOrCount, len);
        // The second test is needed because reversed looks only at the low len bits and would miss
        // stray bits above them.
        if (code != expect || (t[order[i]].codeOrCount >> len) != 0)
            return ::testing::AssertionFailure() << "symbol " << order[i] << " has a non-canonical code";
    }
    return ::testing::AssertionSuccess();
}

// Cost and depth of a plain Huffman code over the weights (0 taken as 1).
struct Plain {
    // Total code bits over all weights, without extra bits. It is 64 bits wide because the counts
    // under test come close to 2^31 each.
    uint64_t cost = 0;
    int depth = 0;
};
// Merges the two lightest nodes until one is left. Each merge puts one more bit on every leaf
// below it, so adding the merged weight to the cost gives the sum of weight times length: weights
// 1, 1, 2 merge to 2 and then 4, cost 6, which is 1*2 + 1*2 + 2*1. Counts must not be empty, as
// the last node is read at the end.
Plain plainHuffman(const std::vector<Vok32u>& counts) {
    using Node = std::pair<uint64_t, int>;  // weight, depth of the subtree
    // Pairs compare by weight first and depth second, so among equal weights the shallower subtree
    // is merged first, which keeps the tree flat.
    std::priority_queue<Node, std::vector<Node>, std::greater<Node>> q;
    for (Vok32u c : counts) q.push({c == 0 ? 1 : c, 0});
    Plain p;
    while (q.size() > 1) {
        Node a = q.top();
        q.pop();
        Node b = q.top();
        q.pop();
        p.cost += a.first + b.first;
        q.push({a.first + b.first, std::max(a.second, b.second) + 1});
    }
    p.depth = q.top().second;
    return p;
}

// Takes a zero count as 1, just as plainHuffman does. The two costs could not be compared
// otherwise, since every symbol gets a code here.
uint64_t costOf(const Table& t, const std::vector<Vok32u>& counts) {
    uint64_t c = 0;
    for (size_t s = 0; s < t.size(); ++s) c += uint64_t(counts[s] == 0 ? 1 : counts[s]) * t[s].length;
    return c;
}

TEST(DeflateHuffTables, NullPointers) {
    std::vector<Vok32u> lc(286), dc(30);
    Table lit(286), dist(30);
    EXPECT_EQ(voksDeflateLZ77FastestGenHuffTable_8u(nullptr, dc.data(), lit.data(), dist.data()), vokStatusNullPointer);
    EXPECT_EQ(voksDeflateLZ77FastestGenHuffTable_8u(lc.data(), nullptr, lit.data(), dist.data()), vokStatusNullPointer);
    EXPECT_EQ(voksDeflateLZ77FastestGenHuffTable_8u(lc.data(), dc.data(), nullptr, dist.data()), vokStatusNullPointer);
    EXPECT_EQ(voksDeflateLZ77FastestGenHuffTable_8u(lc.data(), dc.data(), lit.data(), nullptr), vokStatusNullPointer);
    // The table started as zeros, so lengths still at 0 show that the failed calls wrote nothing
    // to it.
    for (const auto& e : lit) EXPECT_EQ(e.length, 0);

    uint8_t header[286] = {};
    // The value 7 marks both outputs, and the checks at the end expect it unchanged after every
    // failed call.
    Vok32u bytes = 7, bits = 7;
    EXPECT_EQ(voksDeflateLZ77FastestGenHeader_8u(nullptr, dist.data(), header, &bytes, &bits), vokStatusNullPointer);
    EXPECT_EQ(voksDeflateLZ77FastestGenHeader_8u(lit.data(), nullptr, header, &bytes, &bits), vokStatusNullPointer);
    EXPECT_EQ(voksDeflateLZ77FastestGenHeader_8u(lit.data(), dist.data(), nullptr, &bytes, &bits), vokStatusNullPointer);
    EXPECT_EQ(voksDeflateLZ77FastestGenHeader_8u(lit.data(), dist.data(), header, nullptr, &bits), vokStatusNullPointer);
    EXPECT_EQ(voksDeflateLZ77FastestGenHeader_8u(lit.data(), dist.data(), header, &bytes, nullptr), vokStatusNullPointer);
    EXPECT_EQ(bytes, 7u);
    EXPECT_EQ(bits, 7u);
    for (uint8_t b : header) EXPECT_EQ(b, 0);
}

TEST(DeflateHuffTables, AllZeroCountsGiveEveryoneACode) {
    Built b = build(std::vector<Vok32u>(286, 0), std::vector<Vok32u>(30, 0));
    ASSERT_EQ(b.status, vokStatusOk);
    EXPECT_TRUE(completeCanonical(b.lit, 15));
    EXPECT_TRUE(completeCanonical(b.dist, 9));
    // 286 equal weights: 226 codes of 8 bits and 60 of 9; 30: 2 of 4, 28 of 5.
    int litBy[16] = {}, distBy[16] = {};
    // The mask keeps the index inside the 16 counters even if a length is out of range.
    for (const auto& e : b.lit) ++litBy[e.length & 15];
    for (const auto& e : b.dist) ++distBy[e.length & 15];
    // These counts fill the code exactly: 226 codes of 8 bits and 60 of 9 take 226 + 30 = 256 of
    // the 256 8-bit slots. For distances, 2 + 28 / 2 = 16 of 16.
    EXPECT_EQ(litBy[8], 226);
    EXPECT_EQ(litBy[9], 60);
    EXPECT_EQ(distBy[4], 2);
    EXPECT_EQ(distBy[5], 28);
}

// With zero taken as 1, the other 285 symbols weigh 285 together, far below 1000000. The literal
// therefore joins the tree only at the last merge and sits one bit below the root.
TEST(DeflateHuffTables, OneDominantLiteralGetsOneBit) {
    std::vector<Vok32u> lc(286, 0), dc(30, 0);
    lc['e'] = 1000000;
    Built b = build(lc, dc);
    ASSERT_EQ(b.status, vokStatusOk);
    EXPECT_EQ(b.lit['e'].length, 1);
    EXPECT_TRUE(completeCanonical(b.lit, 15));
}

TEST(DeflateHuffTables, SkewedDistancesAreFlattenedIntoNineBits) {
    std::vector<Vok32u> lc(286, 3), dc(30, 0);
    // The first 22 distance counts are Fibonacci numbers 1, 1, 2, 3, 5 and so on, the classic
    // weights for a deep Huffman tree, as each merge only just reaches the next weight. The other
    // eight stay 0.
    Vok32u a = 1, b = 1;
    for (int i = 0; i < 22; ++i) {
        dc[i] = a;
        Vok32u n = a + b;
        a = b;
        b = n;
    }
    // Makes sure the input really goes over the limit of 9. With a shallower tree the test would
    // pass without any flattening.
    ASSERT_GT(plainHuffman(dc).depth, 9);
    Built t = build(lc, dc);
    EXPECT_EQ(t.status, vokStatusOk);
    EXPECT_LE(longest(t.dist), 9);
    EXPECT_TRUE(completeCanonical(t.dist, 9));
    EXPECT_TRUE(completeCanonical(t.lit, 15));
}

TEST(DeflateHuffTables, UnreachableLimitFailsButStillWritesBothTables) {
    // Counts doubling from symbol to symbol up to 2^30 keep a deep chain even
    // with the largest flattening offset.
    std::vector<Vok32u> lc(286, 0), dc(30, 10);
    // Symbols 0 to 30 get 1, 2, 4 up to 2^30, each more than the sum of those before it, so an
    // unlimited tree becomes a chain.
    for (int i = 0; i <= 30; ++i) lc[i] = Vok32u(1) << i;
    Built b = build(lc, dc);
    // A failure status here does not mean empty output: the literal table holds its overlong
    // lengths, and the distance table is still a complete code. The checks below fix both parts of
    // that behaviour.
    EXPECT_EQ(b.status, vokStatusFailure);
    EXPECT_GT(longest(b.lit), 15);
    for (const auto& e : b.lit) EXPECT_GE(e.length, 1);
    EXPECT_TRUE(completeCanonical(b.dist, 9));
}

// Goes through four shapes of counts, 15 rounds each. Validity is checked for all of them,
// equality with the plain Huffman cost only for the flat shape, where no length limit comes into
// play.
TEST(DeflateHuffTables, RandomCountsGiveOptimalOrLimitedCompleteCodes) {
    vok::datagen::Rng rng(2024);
    for (int round = 0; round < 60; ++round) {
        std::vector<Vok32u> lc(286), dc(30);
        int shape = round % 4;
        for (auto& c : lc) {
            switch (shape) {
                case 0: c = Vok32u(100 + rng.below(900)); break;                      // flat
                // The upper bound is itself a random power of two, so small counts are common and
                // large ones rare.
                case 1: c = Vok32u(rng.below(1u << rng.below(20))); break;            // skewed
                case 2: c = rng.below(10) == 0 ? Vok32u(rng.below(100000)) : 0; break;  // sparse
                // A few counts just under 2^31 among tiny ones. Three of them already add up to
                // more than 32 bits can hold, so this shape also exercises large weight sums.
                default: c = rng.below(50) == 0 ? 0x7FFFFFF0u - Vok32u(rng.below(16)) : Vok32u(rng.below(5)); break;
            }
        }
        // Distance counts are flat only in the flat shape. The other three share one skewed form
        // with bounds up to 2^13.
        for (auto& c : dc) c = shape == 0 ? Vok32u(100 + rng.below(900)) : Vok32u(rng.below(1u << rng.below(14)));
        Built b = build(lc, dc);
        SCOPED_TRACE(::testing::Message() << "round " << round);
        ASSERT_EQ(b.status, vokStatusOk);
        EXPECT_TRUE(completeCanonical(b.lit, 15));
        EXPECT_TRUE(completeCanonical(b.dist, 9));
        // No limit binds for the flat counts: the lengths are optimal.
        if (shape == 0) {
            // Only the costs are compared, not the lengths, because ties allow different length
            // sets with the same optimal cost.
            EXPECT_EQ(costOf(b.lit, lc), plainHuffman(lc).cost);
            EXPECT_EQ(costOf(b.dist, dc), plainHuffman(dc).cost);
        }
        // A limited code is never better than the plain one.
        EXPECT_GE(costOf(b.lit, lc), plainHuffman(lc).cost);
    }
}

// --- Dynamic header -------------------------------------------------------

struct Header {
    // The bytes hold the header rounded up to whole bytes, while nbits gives its exact length. The
    // block's symbols follow directly after the last bit, so the bit count is the one that matters
    // in a stream.
    std::vector<uint8_t> bytes;
    Vok32u nbytes = 0, nbits = 0;
};

// Writes the header into a buffer of exactly its size (found by a first call
// into a guarded buffer, which must show no byte written past the size).
Header headerOf(const Table& lit, const Table& dist) {
    // Room for the largest header of 286 bytes plus 32 more, all set to a pattern that shows any
    // write past the reported size.
    std::vector<uint8_t> guarded(286 + 32, 0xA5);
    Header h;
    EXPECT_EQ(voksDeflateLZ77FastestGenHeader_8u(lit.data(), dist.data(), guarded.data(), &h.nbytes, &h.nbits),
              vokStatusOk);
    // Bits round up to whole bytes: 20 bits need (20 + 7) / 8 = 3.
    EXPECT_EQ(h.nbytes, (h.nbits + 7) / 8);
    EXPECT_LE(h.nbytes, 286u);
    for (size_t i = h.nbytes; i < guarded.size(); ++i) EXPECT_EQ(guarded[i], 0xA5) << "byte " << i << " written";
    // With a whole number of bytes there are no unused bits, and the shift by 0 would test the
    // entire last byte.
    if (h.nbits % 8) {
        EXPECT_EQ(guarded[h.nbytes - 1] >> (h.nbits % 8), 0) << "unused high bits not 0";
    }
    // The second buffer starts as zeros where the first held the pattern, so equal bytes also show
    // that the output does not depend on what the buffer held before.
    h.bytes.assign(h.nbytes, 0);
    Vok32u bytes2 = 0, bits2 = 0;
    EXPECT_EQ(voksDeflateLZ77FastestGenHeader_8u(lit.data(), dist.data(), h.bytes.data(), &bytes2, &bits2),
              vokStatusOk);
    EXPECT_EQ(bytes2, h.nbytes);
    EXPECT_EQ(bits2, h.nbits);
    EXPECT_TRUE(std::equal(h.bytes.begin(), h.bytes.end(), guarded.begin()));
    return h;
}

// The header read back declares exactly the tables' lengths.
void expectDeclares(const Header& h, const Table& lit, const Table& dist, huff_test::ParsedHeader* out = nullptr) {
    huff_test::ParsedHeader p = huff_test::parseHeader(h.bytes.data(), h.bytes.size());
    // The value 5 is a final bit of 1 plus type 2 shifted up by one. The library writes these bits
    // itself, and StreamBuilder replaces them with the block's own.
    EXPECT_EQ(p.first17 & 7u, 5u) << "BFINAL 1, BTYPE 2";
    EXPECT_EQ(p.hlit, 286);
    EXPECT_EQ(p.hdist, 30);
    EXPECT_EQ(p.bits, h.nbits);
    // Must stop the function when it fails, because the loops below index all 286 + 30 lengths.
    ASSERT_EQ(p.lengths.size(), 316u);
    for (int s = 0; s < 286; ++s) ASSERT_EQ(p.lengths[s], lit[s].length) << "literal/length " << s;
    for (int s = 0; s < 30; ++s) ASSERT_EQ(p.lengths[286 + s], dist[s].length) << "distance " << s;
    // The code-length code is complete and within 7 bits.
    uint32_t kraft = 0;
    for (int l : p.clLengths) {
        EXPECT_LE(l, 7);
        // A length of 0 means the symbol is unused and takes no share. The others are summed in
        // units of 2^-7, so a complete code gives 128.
        if (l) kraft += 1u << (7 - l);
    }
    EXPECT_EQ(kraft, 128u);
    // Reached only if the assertions above held. After a failed one the caller's header keeps its
    // default, empty contents.
    if (out) *out = p;
}

TEST(DeflateHuffHeader, TablesFromZeroCountsStartWith7661) {
    Built b = build(std::vector<Vok32u>(286, 0), std::vector<Vok32u>(30, 0));
    ASSERT_EQ(b.status, vokStatusOk);
    Header h = headerOf(b.lit, b.dist);
    huff_test::ParsedHeader p;
    expectDeclares(h, b.lit, b.dist, &p);
    // The low 13 bits are fixed here: 5 + (29 << 3) + (29 << 8) = 5 + 232 + 7424 = 7661, with 29
    // standing for 286 - 257 and for 30 - 1. The number of code-length lengths less 4 sits above
    // them, hence the factor 8192 = 1 << 13.
    EXPECT_EQ(p.first17, 7661u + uint32_t(p.hclen - 4) * 8192u);
    // Lengths 8, 9, 4 and 5 and the repeat symbol: the last sent code-length
    // length is among 8, 9, 4, 5 in the fixed order, so 6 to 12 are sent.
    EXPECT_GE(p.hclen, 6);
    EXPECT_LE(p.hclen, 12);
    // Recounts the size from the parsed parts: 17 fixed bits, 3 for each code-length length sent,
    // then every symbol's code with its extra bits, which are 2 for symbol 16, 3 for 17 and 7 for
    // 18.
    EXPECT_EQ(h.nbits, 17 + 3 * Vok32u(p.hclen) + [&] {
        Vok32u n = 0;
        huff_test::ParsedHeader q = p;
        std::vector<int> cl(q.clLengths, q.clLengths + 19);
        for (size_t i = 0; i < q.symbols.size(); ++i) {
            int s = q.symbols[i];
            n += Vok32u(cl[s]) + (s == 16 ? 2 : s == 17 ? 3 : s == 18 ? 7 : 0);
        }
        return n;
    }());
}

// Literal/length lengths: a run under test, then a filler without repeats.
Table runThenFiller(const std::vector<int>& run) {
    Table t(286);
    for (size_t s = 0; s < 286; ++s) {
        // The filler alternates 11 at odd and 12 at even symbols, so it never forms a run. The
        // runs under test use other lengths and therefore end where the filler starts.
        int len = s < run.size() ? run[s] : (s % 2 ? 11 : 12);
        // The code field stays 0 in these tables, since a header declares only lengths and the
        // checks compare nothing else.
        t[s] = VokDeflateCodeEntry{0, uint16_t(len)};
    }
    return t;
}

TEST(DeflateHuffHeader, RunLengthCodingOfLengths) {
    using Syms = std::vector<std::pair<int, int>>;  // symbol, extra value
    auto rep = [](int value, int n) { return std::vector<int>(size_t(n), value); };
    struct Case {
        const char* name;
        std::vector<int> run;
        Syms expect;
    };
    // Symbol 16 with extra value 3 repeats the previous length 6 times, so 139 equal lengths are
    // one plain 8 and 23 repeats: 1 + 23 * 6 = 139.
    std::vector<Syms::value_type> sixteens(23, {16, 3});
    Syms s139 = {{8, 0}};
    s139.insert(s139.end(), sixteens.begin(), sixteens.end());
    // The cases sit at the edges of the run symbols. Symbol 16 covers 3 to 6 repeats, 17 covers 3
    // to 10 zeros, 18 covers 11 to 138, and a rest below 3 is written plainly. Eight sevens become
    // one plain, a repeat of 6 and one more plain, while 141 zeros split into 138 and 3.
    const Case cases[] = {
        {"139 equal lengths", rep(8, 139), s139},
        {"one repeat", rep(7, 2), {{7, 0}, {7, 0}}},
        {"two repeats", rep(7, 3), {{7, 0}, {7, 0}, {7, 0}}},
        {"three repeats", rep(7, 4), {{7, 0}, {16, 0}}},
        {"seven repeats", rep(7, 8), {{7, 0}, {16, 3}, {7, 0}}},
        {"nine repeats", rep(7, 10), {{7, 0}, {16, 3}, {16, 0}}},
        {"1 zero", rep(0, 1), {{0, 0}}},
        {"2 zeros", rep(0, 2), {{0, 0}, {0, 0}}},
        {"3 zeros", rep(0, 3), {{17, 0}}},
        {"10 zeros", rep(0, 10), {{17, 7}}},
        {"11 zeros", rep(0, 11), {{18, 0}}},
        {"138 zeros", rep(0, 138), {{18, 127}}},
        {"139 zeros", rep(0, 139), {{18, 127}, {0, 0}}},
        {"141 zeros", rep(0, 141), {{18, 127}, {17, 0}}},
        {"zeros end a run", {5, 5, 0, 0, 0, 5, 5, 5, 5}, {{5, 0}, {5, 0}, {17, 0}, {5, 0}, {16, 0}}},
    };
    Table dist(30);
    for (int s = 0; s < 30; ++s) dist[s] = VokDeflateCodeEntry{0, uint16_t(5)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Table lit = runThenFiller(c.run);
        Header h = headerOf(lit, dist);
        huff_test::ParsedHeader p;
        expectDeclares(h, lit, dist, &p);
        // Guards the indexing below if fewer symbols came back than the case expects.
        ASSERT_GE(p.symbols.size(), c.expect.size());
        for (size_t i = 0; i < c.expect.size(); ++i) {
            EXPECT_EQ(p.symbols[i], c.expect[i].first) << "symbol " << i;
            EXPECT_EQ(p.extras[i], c.expect[i].second) << "symbol " << i;
        }
        // The filler follows as plain lengths.
        EXPECT_EQ(p.symbols[c.expect.size()], c.run.size() % 2 ? 11 : 12);
    }
}

TEST(DeflateHuffHeader, RunsStopAtTheEndOfTheLiteralLengthSet) {
    // Three zeros end the literal/length lengths and three begin the
    // distance lengths: two runs of three, not one of six.
    Table lit = runThenFiller({});
    // Clears the last three of the 286 lengths, which sit directly before the distance lengths in
    // the header.
    for (int s = 283; s < 286; ++s) lit[s].length = 0;
    Table dist(30);
    for (int s = 0; s < 30; ++s) dist[s] = VokDeflateCodeEntry{0, uint16_t(s < 3 ? 0 : 5)};
    Header h = headerOf(lit, dist);
    huff_test::ParsedHeader p;
    expectDeclares(h, lit, dist, &p);
    int zeroRuns = 0;
    for (size_t i = 0; i < p.symbols.size(); ++i) {
        if (p.symbols[i] == 17) {
            // An extra value of 0 means a run of exactly three. A run joined across the border
            // would show up as a single symbol 17 with extra value 3.
            EXPECT_EQ(p.extras[i], 0);
            ++zeroRuns;
        }
    }
    EXPECT_EQ(zeroRuns, 2);
}

TEST(DeflateHuffHeader, LongestHeadersFitTheirBound) {
    vok::datagen::Rng rng(7);
    for (int round = 0; round < 30; ++round) {
        Table lit(286), dist(30);
        // Neighbours always differ, so no run forms and every length costs a
        // full code; flat random lengths make that code long.
        int prev = -1;
        for (auto* t : {&lit, &dist}) {
            for (auto& e : *t) {
                int len;
                // Draws again until the length differs from its neighbour. The starting value -1
                // equals no length, so the first draw is always taken.
                do len = int(rng.below(16)); while (len == prev);
                e = VokDeflateCodeEntry{0, uint16_t(len)};
                prev = len;
            }
            prev = -1;
        }
        Header h = headerOf(lit, dist);
        // The bound is the sum of the largest parts: 17 fixed bits, 19 lengths of 3 bits and 316
        // codes of 7 bits, 17 + 57 + 2212 = 2286, which rounds up to 286 bytes.
        EXPECT_LE(h.nbits, 2286u);
        expectDeclares(h, lit, dist);
    }
}

// --- Streams with dynamic codes -------------------------------------------

#if defined(VOKDC_HAVE_PEERS)

// A stream of blocks of at most blockEntries entries, each with codes built
// from its own counts (every third block with the fixed codes), its header
// from the library, and its symbols written in random-sized calls.
std::vector<uint8_t> dynamicStream(const std::vector<uint8_t>& data, const huff_test::Entries& e, size_t blockEntries,
                                   uint64_t seed) {
    vok::datagen::Rng rng(seed);
    Table fixedLit, fixedDist;
    huff_test::fixedTables(fixedLit, fixedDist);
    // Six bytes per entry match the worst case of 48 bits that StreamBuilder::symbols asserts room
    // for. The rest leaves space for headers and end-of-block codes.
    huff_test::StreamBuilder out(1024 + e.size() * 6 + data.size() / 4);
    size_t from = 0;
    int block = 0;
    // The body runs at least once, so an input without entries still gives one final block that
    // zlib can end on.
    do {
        size_t to = std::min(e.size(), from + blockEntries);
        bool final = to == e.size();
        Table lit = fixedLit, dist = fixedDist;
        // Blocks 2, 5, 8 and so on keep the fixed codes, so streams with enough blocks switch
        // between both kinds in the middle of a byte.
        if (block % 3 != 2) {
            std::vector<Vok32u> lc, dc;
            huff_test::countSymbols(e, from, to, lc, dc);
            EXPECT_EQ(voksDeflateLZ77FastestGenHuffTable_8u(lc.data(), dc.data(), lit.data(), dist.data()),
                      vokStatusOk);
            out.dynamicHeader(final, lit.data(), dist.data());
        } else {
            // A fixed block has no tables to send: its whole header is the final bit and the
            // two-bit type 1.
            out.bits(final ? 1u : 0u, 1);
            out.bits(1, 2);
        }
        for (size_t at = from; at < to;) {
            // The draw may be 0. That round writes nothing, as symbols returns early on an empty
            // range, and the loop draws again.
            size_t n = std::min(to - at, size_t(rng.below(5000)));
            out.symbols(e, at, at + n, lit.data(), dist.data());
            at += n;
        }
        // The end-of-block code comes from the same table as the symbols before it, whether fixed
        // or built. countSymbols gives it a count of 1 for that purpose.
        out.bits(lit[256].codeOrCount, lit[256].length);
        from = to;
        ++block;
    } while (from < e.size());
    return out.take();
}

TEST(DeflateHuffInterop, DynamicCodeStreamsInflateWithZlib) {
    for (auto kind : vok::datagen::allKinds()) {
        for (size_t size : {size_t(0), size_t(5), size_t(4000), size_t(400000)}) {
            std::vector<uint8_t> data = vok::datagen::generate(kind, size, 21);
            SCOPED_TRACE(::testing::Message() << vok::datagen::kindName(kind) << " " << size);
            huff_test::Entries parsed = huff_test::greedyParse(data.data(), data.size());
            EXPECT_TRUE(huff_test::inflatesTo(dynamicStream(data, parsed, 16384, size), data));
            // A block limit of 2^20 entries is above the largest size of 400000 bytes, so
            // everything goes into one block. The 16384 limit above splits large inputs with few
            // matches into many.
            EXPECT_TRUE(huff_test::inflatesTo(dynamicStream(data, parsed, 1u << 20, size + 1), data));
        }
    }
}

TEST(DeflateHuffInterop, CorpusInflatesWithZlib) {
    auto corpus = vok::datagen::readCorpus(vok::datagen::corpusDir());
    if (corpus.empty()) GTEST_SKIP() << "VOKDC_CORPUS not set";
    for (const auto& f : corpus) {
        SCOPED_TRACE(f.name);
        huff_test::Entries parsed = huff_test::greedyParse(f.data.data(), f.data.size());
        EXPECT_TRUE(huff_test::inflatesTo(dynamicStream(f.data, parsed, 32768, 5), f.data));
        // Without any match all distance counts are 0, so this run covers blocks whose distance
        // code is declared but not used.
        huff_test::Entries literals;
        for (uint8_t b : f.data) literals.literal(b);
        EXPECT_TRUE(huff_test::inflatesTo(dynamicStream(f.data, literals, 65536, 6), f.data));
    }
}

#endif

}  // namespace
