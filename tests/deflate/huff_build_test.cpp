// The code-length builder's fast form against its literal sorted-list form:
// for any counts, symbol count and limit, the same lengths from the same
// offset, including counts full of ties, zeros beside ones, counts near the
// top of the 32-bit range and distributions that need many rebuilds; and the
// canonical codes against a plain per-length assignment.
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
