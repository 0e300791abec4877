// The code-length builder's fast form against its literal sorted-list form:
// for any counts, symbol count and limit, the same lengths from the same
// offset, including counts full of ties, zeros beside ones, counts near the
// top of the 32-bit range and distributions that need many rebuilds (up to
// thousands of offsets); and the canonical codes against a plain per-length
// assignment.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "datagen.h"
#include "deflate/huff_build.h"
#include "huff_test_util.h"

namespace {

// The literal rule: rebuild by the list form at offsets 0, 1, ... until the
// longest length is within the limit.
int listReference(const std::vector<int32_t>& counts, int limit, std::vector<uint16_t>& lengths) {
    lengths.assign(counts.size(), 0);
    int longest = 0;
    for (int32_t k = 0; k <= vok::deflate::kLastFlattening; ++k) {
        longest = vok::deflate::buildLengthsByList(counts.data(), int(counts.size()), k, lengths.data());
        if (longest <= limit) break;
    }
    return longest;
}

TEST(DeflateHuffBuild, FastFormGivesTheListFormsLengths) {
    vok::datagen::Rng rng(77);
    const int limits[] = {7, 9, 15};
    for (int round = 0; round < 120; ++round) {
        int n = int(1 + rng.below(286));
        int limit = limits[round % 3];
        if ((1 << limit) < n) limit = 15;
        std::vector<int32_t> counts(static_cast<size_t>(n));
        int shape = int(rng.below(5));
        for (auto& c : counts) {
            switch (shape) {
                case 0: c = int32_t(rng.below(4)); break;                        // ties everywhere
                case 1: c = int32_t(rng.below(1u << rng.below(24))); break;      // skewed
                case 2: c = rng.below(3) ? 0 : int32_t(rng.below(50000)); break; // sparse
                case 3: c = int32_t(1000 + rng.below(10)); break;                // nearly flat
                default: c = int32_t(rng.below(1u << (rng.below(31)))); break;   // up to 2^30
            }
        }
        std::vector<uint16_t> want, got(static_cast<size_t>(n));
        int wantLongest = listReference(counts, limit, want);
        int gotLongest = vok::deflate::buildLimitedLengths(counts.data(), n, limit, got.data());
        SCOPED_TRACE(::testing::Message() << "round " << round << ", n " << n << ", shape " << shape);
        EXPECT_EQ(gotLongest, wantLongest);
        ASSERT_EQ(got, want);
    }
}

// Count shapes that steer the fast form onto each of its paths: few or many
// nonzero counts (insertion or radix sort, one to four digits), zeros and
// ones side by side (the offset-0 order), sums above 32 bits, counts beyond
// the range where no weight saturates (the list form is used then), and
// skewed counts that need rebuilds with growing offsets.
TEST(DeflateHuffBuild, CountShapesGiveTheListFormsLengths) {
    using Gen = std::function<int32_t(vok::datagen::Rng&, int)>;
    constexpr int32_t kTop = INT32_MAX - vok::deflate::kLastFlattening;  // last count of the fast form
    struct Shape {
        const char* name;
        Gen count;
    };
    const Shape shapes[] = {
        {"zeros and ones", [](vok::datagen::Rng& r, int) { return int32_t(r.below(2)); }},
        {"mostly zeros, a few ones and twos",
         [](vok::datagen::Rng& r, int) { return r.below(8) ? 0 : int32_t(1 + r.below(2)); }},
        {"block of 16384 symbols",
         [](vok::datagen::Rng& r, int) { return r.below(3) == 0 ? 0 : int32_t(r.below(1u << r.below(15))); }},
        {"one byte wide", [](vok::datagen::Rng& r, int) { return int32_t(r.below(256)); }},
        {"three bytes wide", [](vok::datagen::Rng& r, int) { return int32_t(r.below(1u << 24)); }},
        {"ties of large counts",
         [](vok::datagen::Rng& r, int) { return int32_t(0x10000 * (1 + r.below(3)) + r.below(2)); }},
        {"sums above 32 bits", [](vok::datagen::Rng& r, int) { return int32_t((1u << 28) + r.below(1u << 27)); }},
        {"top of the fast range", [=](vok::datagen::Rng& r, int) { return kTop - int32_t(r.below(3)); }},
        {"just past the fast range",
         [=](vok::datagen::Rng& r, int i) { return i == 0 ? kTop + 1 : int32_t(r.below(1000)); }},
        {"saturating", [](vok::datagen::Rng& r, int) { return INT32_MAX - int32_t(r.below(5000)); }},
        {"negative as signed",
         [](vok::datagen::Rng& r, int) { return r.below(4) ? int32_t(r.below(3)) : int32_t(0x80000000u + r.below(9)); }},
        {"fibonacci", [](vok::datagen::Rng& r, int i) {
             int64_t a = 1, b = 1;
             for (int j = 0; j < i % 26; ++j) {
                 int64_t t = a + b;
                 a = b;
                 b = t;
             }
             return r.below(4) == 0 ? 0 : int32_t(a);
         }},
    };
    const int sizes[] = {3, 19, 30, 31, 100, 286};
    const int limits[] = {7, 9, 15};
    vok::datagen::Rng rng(5150);
    for (const Shape& shape : shapes) {
        for (int n : sizes) {
            for (int limit : limits) {
                if ((1 << limit) < n) continue;
                std::vector<int32_t> counts(static_cast<size_t>(n));
                for (int i = 0; i < n; ++i) counts[size_t(i)] = shape.count(rng, i);
                std::vector<uint16_t> want, got(static_cast<size_t>(n));
                int wantLongest = listReference(counts, limit, want);
                int gotLongest = vok::deflate::buildLimitedLengths(counts.data(), n, limit, got.data());
                SCOPED_TRACE(::testing::Message() << shape.name << ", n " << n << ", limit " << limit);
                EXPECT_EQ(gotLongest, wantLongest);
                ASSERT_EQ(got, want);
            }
        }
    }
}

TEST(DeflateHuffBuild, CodesNeedingManyOffsetsGiveTheListFormsLengths) {
    // Counts growing geometrically, scaled, with zeros and ties among them:
    // the code fits only after tens to thousands of offsets, where the fast
    // form skips the offsets whose builds would repeat the one before.
    vok::datagen::Rng rng(4242);
    const int sizes[] = {19, 30, 30, 45, 286};
    const int limits[] = {7, 9, 9, 9, 15};
    for (int round = 0; round < 60; ++round) {
        int n = sizes[round % 5];
        int limit = limits[round % 5];
        double ratio = 1.2 + 0.1 * double(rng.below(8));
        double scale = double(1 + rng.below(400));
        std::vector<int32_t> counts(static_cast<size_t>(n));
        double c = 1;
        for (auto& x : counts) {
            c = c * ratio * scale > 1e9 ? c : c * ratio;  // counts stay below 2^30
            int kind = int(rng.below(6));
            x = kind == 0 ? 0 : kind == 1 ? int32_t(rng.below(3)) : int32_t(c * scale) + int32_t(rng.below(2));
        }
        std::vector<uint16_t> want, got(static_cast<size_t>(n));
        int wantLongest = listReference(counts, limit, want);
        int gotLongest = vok::deflate::buildLimitedLengths(counts.data(), n, limit, got.data());
        SCOPED_TRACE(::testing::Message() << "round " << round << ", n " << n << ", ratio " << ratio);
        EXPECT_EQ(gotLongest, wantLongest);
        ASSERT_EQ(got, want);
    }
}

// The list form at every offset from k up to the last one that a build at k
// claims to repeat (all of them for small sets, three for large ones) gives
// the build's lengths; returns whether the claimed span is longer than k.
bool expectSameBuilds(const std::vector<int32_t>& counts, int32_t k) {
    int n = int(counts.size());
    std::vector<uint16_t> built(counts.size()), list(counts.size());
    int32_t same = 0;
    int longest = vok::deflate::buildTrackedAtOffset(counts.data(), n, k, built.data(), &same);
    SCOPED_TRACE(::testing::Message() << "n " << n << ", k " << k << ", same " << same);
    EXPECT_GE(same, k);
    EXPECT_EQ(vok::deflate::buildLengthsByList(counts.data(), n, k, list.data()), longest);
    EXPECT_EQ(list, built);
    int32_t last = std::min<int32_t>(same, k + (n > 64 ? 4095 : 64));
    int32_t step = n > 64 ? std::max<int32_t>(1, (last - k) / 2) : 1;
    for (int32_t at = k + 1; at <= last; at = at + step > last && at < last ? last : at + step) {
        EXPECT_EQ(vok::deflate::buildLengthsByList(counts.data(), n, at, list.data()), longest) << "offset " << at;
        EXPECT_EQ(list, built) << "offset " << at;
        if (list != built) break;
    }
    return same > k;
}

TEST(DeflateHuffBuild, OffsetsWithTheSameBuildGiveTheSameLengths) {
    // At offset 2 a joined entry is pushed onto the front group by a test of
    // weights that does not hold at offset 3.
    expectSameBuilds({5, 1, 6, 5, 1, 5}, 2);

    vok::datagen::Rng rng(808);
    int spans = 0;
    for (int round = 0; round < 1000; ++round) {
        int n = round % 4 == 0 ? 286 : int(3 + rng.below(40));
        std::vector<int32_t> counts(static_cast<size_t>(n));
        int shape = round % 3;
        for (auto& c : counts) {
            switch (shape) {
                case 0: c = rng.below(4) == 0 ? 0 : int32_t(rng.below(1u << rng.below(16))); break;
                case 1: c = int32_t(rng.below(6)); break;
                default: c = int32_t(1000 * (1 + rng.below(5)) + rng.below(3)); break;
            }
        }
        // Small counts tie with one another at small offsets.
        int32_t k = int32_t(1 + rng.below(round % 2 ? 6 : 200));
        SCOPED_TRACE(::testing::Message() << "round " << round);
        spans += expectSameBuilds(counts, k);
        if (::testing::Test::HasFailure()) break;
    }
    EXPECT_GT(spans, 100);  // many builds repeat over some offsets
}

TEST(DeflateHuffBuild, DoublingCountsUseEveryOffset) {
    // Counts doubling from symbol to symbol cannot be brought within 15 bits;
    // both forms run through every offset and end with the same lengths.
    std::vector<int32_t> counts(286, 0);
    for (int i = 0; i <= 30; ++i) counts[size_t(i)] = int32_t(1u << i) - (i == 31);
    std::vector<uint16_t> want, got(286);
    int wantLongest = listReference(counts, 15, want);
    EXPECT_GT(wantLongest, 15);
    EXPECT_EQ(vok::deflate::buildLimitedLengths(counts.data(), 286, 15, got.data()), wantLongest);
    EXPECT_EQ(got, want);
}

TEST(DeflateHuffBuild, CanonicalCodesFollowThePerLengthRule) {
    // Lengths of built codes, some then cleared to 0 (symbols without a code,
    // as in the code-length code of a header).
    vok::datagen::Rng rng(99);
    for (int round = 0; round < 40; ++round) {
        int n = round % 2 ? 286 : int(1 + rng.below(30));
        std::vector<int32_t> counts(static_cast<size_t>(n));
        for (auto& c : counts) c = int32_t(rng.below(1u << rng.below(20)));
        std::vector<uint16_t> lengths(static_cast<size_t>(n));
        ASSERT_LE(vok::deflate::buildLimitedLengths(counts.data(), n, 15, lengths.data()), 15);
        if (round % 4 >= 2) {
            for (auto& l : lengths) l = rng.below(3) ? l : 0;
        }
        std::vector<int> asInt(lengths.begin(), lengths.end());
        std::vector<VokDeflateCodeEntry> want = huff_test::canonicalFromLengths(asInt);
        std::vector<VokDeflateCodeEntry> got(static_cast<size_t>(n), VokDeflateCodeEntry{0x5A5A, 0x5A5A});
        vok::deflate::assignCanonicalCodes(lengths.data(), n, got.data());
        SCOPED_TRACE(::testing::Message() << "round " << round << ", n " << n);
        for (int s = 0; s < n; ++s) {
            ASSERT_EQ(got[size_t(s)].length, want[size_t(s)].length) << "symbol " << s;
            ASSERT_EQ(got[size_t(s)].codeOrCount, want[size_t(s)].codeOrCount) << "symbol " << s;
        }
    }
}

}  // namespace
