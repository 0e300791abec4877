// The code-length builder's fast form against its literal sorted-list form:
// for any counts, symbol count and limit, the same lengths from the same
// offset, including counts full of ties and distributions that need many
// rebuilds.
#include <gtest/gtest.h>

#include <vector>

#include "datagen.h"
#include "deflate/huff_build.h"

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

}  // namespace
