/*
 * inflate_build_test.cpp - voksInflateBuildHuffTable: argument and length
 * checks, the choice of layout, entry contents, and round trips of random
 * complete code sets through both layouts.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "inflate/inflate_tables.h"
#include "inflate_test_util.h"
#include "vokdc.h"

namespace {

using vok::testing::BodyEncoder;
using vok::testing::runBody;

std::vector<uint16_t> concat(std::vector<uint16_t> a, const std::vector<uint16_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Complete set of n codes with lengths 1, 2, ..., n-1, n-1.
std::vector<uint16_t> chain(uint32_t n) {
    std::vector<uint16_t> l;
    for (uint32_t i = 1; i < n; ++i) l.push_back(static_cast<uint16_t>(i));
    l.push_back(static_cast<uint16_t>(n - 1));
    return l;
}

// A complete literal/length set: every byte and the end of block, 257
// codes, with its longest code exactly maxLen (9..15).
std::vector<uint16_t> litSet(uint32_t maxLen) {
    // 255 codes of 8 bits leave 1/256 for 2 codes; split it into a chain
    // that ends at maxLen: 9, 10, ..., maxLen, maxLen.
    std::vector<uint16_t> l(255, 8);
    for (uint32_t len = 9; len <= maxLen; ++len) l.push_back(static_cast<uint16_t>(len));
    l.push_back(static_cast<uint16_t>(maxLen));
    return l;  // 255 + (maxLen - 8) + 1 symbols, >= 257 for maxLen >= 9
}

VokInflateContext freshContext() {
    VokInflateContext ctx;
    std::memset(&ctx, 0xA5, sizeof ctx);
    ctx.window = nullptr;
    ctx.windowSize = 0;
    return ctx;
}

TEST(InflateBuild, ArgumentChecksComeFirstAndWriteNothing) {
    std::vector<uint16_t> lengths(400, 8);
    VokInflateContext ctx = freshContext();
    VokInflateContext before = ctx;
    EXPECT_EQ(voksInflateBuildHuffTable(nullptr, 289, 0, &ctx), vokStatusNullPointer);
    EXPECT_EQ(voksInflateBuildHuffTable(lengths.data(), 288, 30, nullptr), vokStatusNullPointer);
    EXPECT_EQ(voksInflateBuildHuffTable(lengths.data(), 289, 0, &ctx), vokStatusBadSize);
    EXPECT_EQ(voksInflateBuildHuffTable(lengths.data(), 257, 31, &ctx), vokStatusBadSize);
    EXPECT_EQ(std::memcmp(&ctx, &before, sizeof ctx), 0);
}

struct LengthCase {
    const char* name;
    std::vector<uint16_t> lit;
    std::vector<uint16_t> dist;
    VokStatus status;
    Vok32u kind;  // expected tableKind on success
};

TEST(InflateBuild, LengthChecksAndLayoutChoice) {
    std::vector<uint16_t> only256(257, 0);
    only256[256] = 1;
    std::vector<uint16_t> single2(257, 0);
    single2[256] = 2;
    std::vector<uint16_t> over16 = litSet(9);
    over16[3] = 16;
    std::vector<uint16_t> no256at11 = litSet(11);
    no256at11.push_back(0);
    std::swap(no256at11[256], no256at11.back());
    std::vector<uint16_t> no256at12 = litSet(12);
    no256at12.push_back(0);
    std::swap(no256at12[256], no256at12.back());
    // Complete sets of only 256 lengths: longest 9 bits (single-level) and
    // 12 bits (two-level).
    std::vector<uint16_t> complete256(253, 8);
    complete256.insert(complete256.begin(), 7);
    complete256.push_back(9);
    complete256.push_back(9);
    std::vector<uint16_t> complete256long(4, 7);
    complete256long.resize(251, 8);
    for (uint16_t l : {9, 10, 11, 12, 12}) complete256long.push_back(l);

    const std::vector<LengthCase> cases = {
        {"all literal/length lengths zero", std::vector<uint16_t>(288, 0), {5, 5}, vokStatusDataError, 0},
        {"a length of 16", over16, {1, 1}, vokStatusDataError, 0},
        {"a distance length of 16", litSet(9), {1, 16}, vokStatusDataError, 0},
        {"only symbol 256, length 1", only256, {}, vokStatusOk, vokInflateTableSingleLevel},
        {"a single code of length 2", single2, {}, vokStatusDataError, 0},
        {"lengths 1, 1, 1", {1, 1, 1}, {}, vokStatusDataError, 0},
        {"incomplete literal/length set", {2, 2, 2}, {}, vokStatusDataError, 0},
        {"no distance codes", litSet(9), std::vector<uint16_t>(30, 0), vokStatusOk, vokInflateTableSingleLevel},
        {"distCount 0", litSet(9), {}, vokStatusOk, vokInflateTableSingleLevel},
        {"one distance code of length 1", litSet(9), {0, 0, 1}, vokStatusOk, vokInflateTableSingleLevel},
        {"over-subscribed distances", litSet(9), {1, 1, 1}, vokStatusDataError, 0},
        {"incomplete distances", litSet(9), {2, 2}, vokStatusDataError, 0},
        {"longest 11 and 10 bits", litSet(11), chain(11), vokStatusOk, vokInflateTableSingleLevel},
        {"longest literal/length 12 bits", litSet(12), chain(11), vokStatusOk, vokInflateTableTwoLevel},
        {"longest distance 11 bits", litSet(11), chain(12), vokStatusOk, vokInflateTableTwoLevel},
        {"longest 15 bits", litSet(15), chain(16), vokStatusOk, vokInflateTableTwoLevel},
        {"single-level, 256 lengths", complete256, {1, 1}, vokStatusDataError, 0},
        {"two-level, 256 lengths", complete256long, {1, 1}, vokStatusOk, vokInflateTableTwoLevel},
        {"single-level, no end of block", no256at11, {1, 1}, vokStatusDataError, 0},
        {"two-level, no end of block", no256at12, {1, 1}, vokStatusOk, vokInflateTableTwoLevel},
    };
    for (const LengthCase& c : cases) {
        SCOPED_TRACE(c.name);
        VokInflateContext ctx = freshContext();
        VokInflateContext before = ctx;
        std::vector<uint16_t> all = concat(c.lit, c.dist);
        all.push_back(0);  // never read past the counts
        VokStatus st = voksInflateBuildHuffTable(all.data(), static_cast<Vok32u>(c.lit.size()),
                                                 static_cast<Vok32u>(c.dist.size()), &ctx);
        ASSERT_EQ(st, c.status);
        if (st != vokStatusOk) {
            EXPECT_EQ(ctx.tableKind, before.tableKind);
            continue;
        }
        EXPECT_EQ(ctx.tableKind, c.kind);
        EXPECT_EQ(ctx.window, nullptr);
        EXPECT_EQ(ctx.resumeStep, before.resumeStep);
        if (c.kind == vokInflateTableSingleLevel) {
            uint32_t maxLit = 0, maxDist = 0;
            for (uint16_t l : c.lit) maxLit = std::max<uint32_t>(maxLit, l);
            for (uint16_t l : c.dist) maxDist = std::max<uint32_t>(maxDist, l);
            EXPECT_EQ(ctx.litLenBits, maxLit);
            EXPECT_EQ(ctx.distBits, maxDist);
        }
    }
}

TEST(InflateBuild, TwoLevelFoldsExtraBitsThatFitTheFirstLevel) {
    // The fixed code's literal/length lengths with a distance set whose
    // longest code is 11 bits: two-level, symbols 256..279 have 7-bit codes.
    std::vector<uint16_t> lit = vok::testing::fixedLengths();
    lit.resize(288);
    std::vector<uint16_t> all = concat(lit, chain(12));
    VokInflateContext ctx = freshContext();
    ASSERT_EQ(voksInflateBuildHuffTable(all.data(), 288, 12, &ctx), vokStatusOk);
    ASSERT_EQ(ctx.tableKind, vokInflateTableTwoLevel);
    const Vok8u* value = ctx.tables;
    const Vok8u* info = ctx.tables + 0x600;
    // Symbol 272 has code 16 of 7 bits and 2 extra bits: folded into 9 bits.
    uint32_t r272 = 0;
    for (int b = 0; b < 7; ++b)
        if (16 & (1 << b)) r272 |= 1u << (6 - b);
    int seen = 0;
    for (uint32_t i = 0; i < 1024; ++i) {
        if ((i & 127) != r272) continue;
        EXPECT_EQ(info[i], 0x89) << i;
        EXPECT_EQ(value[i], 28 + (i >> 7 & 3)) << i;  // lengths 31..34
        ++seen;
    }
    EXPECT_EQ(seen, 8);
    // Symbol 280 has code 0xC0 of 8 bits and 4 extra bits: 12 > 10, not folded.
    uint32_t r280 = 0x03;  // 0xC0 reversed in 8 bits
    for (uint32_t i = r280; i < 1024; i += 256) {
        EXPECT_EQ(info[i], 0xC8);
        EXPECT_EQ(value[i], 112);
    }
    // Literal 0 has code 0x30 of 8 bits.
    EXPECT_EQ(info[0x0C], 8);
    EXPECT_EQ(value[0x0C], 0);
}

// Encodes a random body over the given lengths and decodes it through the
// table built from them: whole, then one byte in and one byte out at a time.
void roundTrip(const std::vector<uint16_t>& lit, const std::vector<uint16_t>& dist, uint64_t seed,
               Vok32u expectKind) {
    std::vector<uint16_t> all = concat(lit, dist);
    VokInflateContext ctx = freshContext();
    ASSERT_EQ(voksInflateBuildHuffTable(all.data(), static_cast<Vok32u>(lit.size()),
                                        static_cast<Vok32u>(dist.size()), &ctx),
              vokStatusOk);
    ASSERT_EQ(ctx.tableKind, expectKind);
    BodyEncoder enc(lit, dist);
    vok::datagen::Rng rng(seed);
    std::vector<uint32_t> litSyms, lenOk;
    for (uint32_t s = 0; s < 256; ++s)
        if (lit[s]) litSyms.push_back(s);
    for (int i = 0; i < 4000; ++i) {
        if (enc.output().empty() || rng.below(3) == 0 || litSyms.empty()) {
            if (litSyms.empty()) break;
            enc.literal(static_cast<uint8_t>(litSyms[rng.below(litSyms.size())]));
            continue;
        }
        uint32_t length = 3 + static_cast<uint32_t>(rng.below(256));
        uint32_t distance = 1 + static_cast<uint32_t>(rng.below(std::min<size_t>(enc.output().size(), 32768)));
        if (enc.usable(length, distance)) enc.match(length, distance);
    }
    enc.end();
    std::vector<uint8_t> stream = enc.bytes();
    const std::vector<uint8_t>& expect = enc.output();
    ctx.window = nullptr;
    ctx.windowSize = 0;
    for (auto [inStep, outStep] : {std::pair<size_t, size_t>{0, 0}, {1, 1}, {7, 300}, {50, 3}}) {
        SCOPED_TRACE(testing::Message() << "pieces " << inStep << "/" << outStep);
        vok::testing::BodyRun r = runBody(ctx, stream, expect.size(), inStep, outStep);
        ASSERT_EQ(r.status, vokStatusOk);
        ASSERT_EQ(r.position, vokInflateAtBlockEnd);
        ASSERT_EQ(r.out, expect);
        // Every bit up to the end-of-block code was used, no more.
        EXPECT_EQ(r.srcUsed * 8 - r.bitCount, enc.bits().bits());
    }
}

TEST(InflateBuild, RandomCompleteSetsRoundTripThroughBothLayouts) {
    vok::datagen::Rng rng(77);
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        bool two = round % 2 == 0;
        std::vector<uint16_t> lit = vok::testing::randomCompleteLengths(two ? 286 : 270, two ? 15 : 11, two, rng);
        if (lit.size() < 257) continue;
        if (!two && rng.below(2)) lit.resize(288, 0);
        std::vector<uint16_t> dist =
            vok::testing::randomCompleteLengths(2 + rng.below(29), two ? 15 : 10, two, rng);
        uint32_t maxLit = 0, maxDist = 0;
        for (uint16_t l : lit) maxLit = std::max<uint32_t>(maxLit, l);
        for (uint16_t l : dist) maxDist = std::max<uint32_t>(maxDist, l);
        // The end of block must be coded: take the shortest length for it.
        if (lit[256] == 0) continue;
        Vok32u kind = (maxLit <= 11 && maxDist <= 10) ? vokInflateTableSingleLevel : vokInflateTableTwoLevel;
        roundTrip(lit, dist, 1000 + round, kind);
    }
}

TEST(InflateBuild, EveryEntryIsRewrittenAndUncoveredPatternsAreInvalid) {
    // A full table first, then an incomplete one over it: the patterns the
    // new set leaves uncovered must not decode as the earlier table's codes.
    for (uint32_t maxLen : {11u, 15u}) {
        SCOPED_TRACE(maxLen);
        std::vector<uint16_t> lit = litSet(maxLen);  // has length symbol 257
        Vok32u litCount = static_cast<Vok32u>(lit.size());
        VokInflateContext ctx = freshContext();
        std::vector<uint16_t> full = concat(lit, chain(maxLen == 11 ? 11 : 16));
        ASSERT_EQ(voksInflateBuildHuffTable(full.data(), litCount, static_cast<Vok32u>(full.size() - litCount), &ctx),
                  vokStatusOk);
        std::vector<uint16_t> one = concat(lit, {1});  // a single distance code, "0"
        ASSERT_EQ(voksInflateBuildHuffTable(one.data(), litCount, 1, &ctx), vokStatusOk);
        EXPECT_EQ(ctx.tableKind, maxLen == 11 ? vokInflateTableSingleLevel : vokInflateTableTwoLevel);
        for (uint32_t distBit : {0u, 1u}) {
            BodyEncoder enc(lit, {1});
            enc.literal('q');
            enc.symbol(257);
            enc.bits().put(distBit, 1);
            enc.end();
            vok::testing::BodyRun r = runBody(ctx, enc.bytes(), 64);
            if (distBit == 0) {
                EXPECT_EQ(r.status, vokStatusOk);
                EXPECT_EQ(r.out, std::vector<uint8_t>({'q', 'q', 'q', 'q'}));
            } else {
                EXPECT_EQ(r.status, vokStatusDataError);
            }
        }
    }
    // The single code of length 1: "0" ends the block, "1" is no code.
    VokInflateContext ctx = freshContext();
    std::vector<uint16_t> only256(257, 0);
    only256[256] = 1;
    ASSERT_EQ(voksInflateBuildHuffTable(only256.data(), 257, 0, &ctx), vokStatusOk);
    EXPECT_EQ(runBody(ctx, {0x00}, 8).status, vokStatusOk);
    EXPECT_EQ(runBody(ctx, {0x01}, 8).status, vokStatusDataError);
}

// The run-time build of the two-level table writes exactly the bytes of the
// writer that makes the built-in fixed table, for complete sets of every
// shape (codes of 1 to 15 bits, 286 to 288 literal/length lengths, 1 to 30
// distance lengths) and for the incomplete sets the checks accept.
TEST(InflateBuild, TwoLevelTablesMatchTheReferenceWriter) {
    using vok::inflate::CodeSet;
    vok::datagen::Rng rng(4242);
    auto histogram = [](const uint16_t* lengths, size_t n) {
        CodeSet set;
        for (size_t i = 0; i < n; ++i) {
            set.count[lengths[i]]++;
            set.maxLen = std::max<uint32_t>(set.maxLen, lengths[i]);
        }
        set.count[0] = 0;
        vok::inflate::assignFirstCodes(set);
        return set;
    };
    int twoLevel = 0;
    auto check = [&](const std::vector<uint16_t>& lit, const std::vector<uint16_t>& dist) {
        std::vector<uint16_t> all = concat(lit, dist);
        VokInflateContext ctx = freshContext();
        const Vok32u nLit = static_cast<Vok32u>(lit.size()), nDist = static_cast<Vok32u>(dist.size());
        ASSERT_EQ(voksInflateBuildHuffTable(all.data(), nLit, nDist, &ctx), vokStatusOk);
        if (ctx.tableKind != vokInflateTableTwoLevel) return;
        ++twoLevel;
        std::vector<Vok8u> expect(vok::inflate::kTwoLevelBytes, 0x5A);
        ASSERT_TRUE(vok::inflate::TwoLevelWriter(expect.data())
                        .write(all.data(), nLit, nDist, histogram(all.data(), nLit),
                               histogram(all.data() + nLit, nDist)));
        ASSERT_EQ(std::memcmp(ctx.tables, expect.data(), expect.size()), 0);
    };
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        const uint32_t litMax = 10 + rng.below(6), distMax = 1 + rng.below(15);
        std::vector<uint16_t> lit = vok::testing::randomCompleteLengths(257 + rng.below(32), litMax, round % 3 != 0, rng);
        if (lit.size() < 257) continue;
        std::vector<uint16_t> dist = vok::testing::randomCompleteLengths(2 + rng.below(29), distMax, round % 2 == 0, rng);
        if (dist.size() > 30) dist.resize(30);
        if (!vok::inflate::isComplete(histogram(dist.data(), dist.size()))) continue;
        switch (round % 5) {
            case 1: dist.assign(rng.below(4), 0); break;            // no distance code
            case 2: dist.assign(1 + rng.below(29), 0); dist[rng.below(dist.size())] = 1; break;  // one code
            default: break;
        }
        check(lit, dist);
        if (HasFatalFailure()) return;
    }
    // The single literal/length code of length 1, beside a long distance set.
    std::vector<uint16_t> only256(257, 0);
    only256[256] = 1;
    check(only256, chain(15));
    EXPECT_GT(twoLevel, 100);
}

TEST(InflateBuild, Symbols286And287DecodeAsInvalid) {
    for (uint32_t maxLen : {11u, 13u}) {
        // The two last length symbols of the set hand their codes to 286, 287.
        std::vector<uint16_t> lit = litSet(maxLen);
        size_t last = lit.size() - 1;
        lit.resize(288, 0);
        std::swap(lit[287], lit[last]);
        std::swap(lit[286], lit[last - 1]);
        std::vector<uint16_t> all = concat(lit, {1, 1});
        VokInflateContext ctx = freshContext();
        ASSERT_EQ(voksInflateBuildHuffTable(all.data(), 288, 2, &ctx), vokStatusOk);
        for (uint32_t sym : {286u, 287u}) {
            BodyEncoder enc(lit, {1, 1});
            enc.literal('a');
            enc.symbol(sym);
            enc.end();
            EXPECT_EQ(runBody(ctx, enc.bytes(), 8).status, vokStatusDataError) << sym << " max " << maxLen;
        }
    }
}

}  // namespace
