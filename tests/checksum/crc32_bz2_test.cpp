/*
 * crc32_bz2_test.cpp - the bzip2 CRC: check value, agreement of every kernel
 * with a bitwise reference (all lengths and alignments that matter, inside
 * guard pages), piecewise feeding, the kernel choice and argument checks of
 * voksCRC32_BZ2_8u, and the folding constants. No peer in the build exposes
 * this CRC on its own, so the bitwise reference and the check value stand in.
 */
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "checksum/checksum_kernels.h"
#include "checksum/crc32_fold_consts.h"
#include "checksum/crc32_wide_choice.h"
#include "crc32_test_support.h"
#include "datagen.h"
#include "vokdc_checksum.h"
#include "vokcore_double.h"

namespace {

using vok::crctest::NamedKernel;
using vok::testing::ScopedFeatures;

// One bit at a time: 0x04C11DB7 most significant bit first, state =
// complement of the value.
uint32_t bitwiseBz2(uint32_t value, const uint8_t* p, size_t n) {
    uint32_t r = ~value;
    for (size_t i = 0; i < n; ++i) {
        r ^= uint32_t(p[i]) << 24;
        for (int k = 0; k < 8; ++k) r = (r << 1) ^ ((r & 0x80000000u) ? 0x04C11DB7u : 0u);
    }
    return ~r;
}

std::vector<NamedKernel> kernels() {
    return vok::crctest::runnable(
        {{"table", vok::checksum::crc32Bz2Table, 0},
         {"fold", vok::checksum::crc32Bz2Fold, vokFeatureClmul},
         {"wide", vok::checksum::crc32Bz2FoldVpclmul, vok::crctest::kWideFeatures}});
}

uint32_t entryPoint(uint32_t value, const uint8_t* p, size_t n) {
    Vok32u v = value;
    EXPECT_EQ(voksCRC32_BZ2_8u(p, Vok32s(n), &v), vokStatusOk);
    return v;
}

const uint8_t kDigits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

TEST(Crc32Bz2, CheckValueFromEveryKernelAndRoute) {
    for (const NamedKernel& k : kernels()) EXPECT_EQ(k.fn(0, kDigits, 9), 0xFC891918u) << k.name;
    for (const auto& route : vok::crctest::runnableRoutes()) {
        ScopedFeatures forced(route.features);
        EXPECT_EQ(entryPoint(0, kDigits, 9), 0xFC891918u) << route.name;
        // The digits in two calls.
        EXPECT_EQ(entryPoint(entryPoint(0, kDigits, 4), kDigits + 4, 5), 0xFC891918u) << route.name;
    }
}

TEST(Crc32Bz2, KernelsMatchBitwiseReferenceAtEveryAlignment) {
    vok::crctest::expectKernelsMatchReference(kernels(), bitwiseBz2);
}

TEST(Crc32Bz2, KernelsReadOnlyTheirBytes) {
    vok::crctest::expectKernelsStayInBounds(kernels(), bitwiseBz2);
}

TEST(Crc32Bz2, TwoPiecesEqualOneCallForEverySplit) {
    for (size_t n : {size_t(300), size_t(1500)}) {
        std::vector<uint8_t> data = vok::datagen::generate(vok::datagen::Kind::Log, n, 4);
        uint32_t whole = bitwiseBz2(0, data.data(), n);
        for (const auto& route : vok::crctest::runnableRoutes()) {
            ScopedFeatures forced(route.features);
            ASSERT_EQ(entryPoint(0, data.data(), n), whole) << route.name;
            for (size_t split = 1; split < n; ++split) {
                uint32_t v = entryPoint(0, data.data(), split);
                ASSERT_EQ(entryPoint(v, data.data() + split, n - split), whole)
                    << route.name << " split " << split << " of " << n;
            }
        }
    }
}

TEST(Crc32Bz2, EntryPointAsksForWideFeaturesOnlyWhenUseful) {
    std::vector<uint8_t> data = vok::datagen::generate(vok::datagen::Kind::Runs, 4096, 3);
    const size_t wideMin = vok::checksum::crcfold::kWideMinLength;
    struct Case {
        uint64_t features;
        size_t n;
        int questions;
    };
    const Case cases[] = {{0, 4096, 1},
                          {vokFeatureClmul, wideMin - 1, 1},
                          {vokFeatureClmul, wideMin, 2},
                          {vok::crctest::kWideFeatures, 4096, 2}};
    for (const Case& c : cases) {
        if ((vok::testing::realFeatures() & c.features) != c.features) continue;
        ScopedFeatures forced(c.features);
        vok::testing::resetQueryCounts();
        EXPECT_EQ(entryPoint(0, data.data(), c.n), bitwiseBz2(0, data.data(), c.n));
        EXPECT_EQ(vok::testing::featureQueries(), c.questions)
            << "features 0x" << std::hex << c.features << std::dec << " n=" << c.n;
    }
}

TEST(Crc32Bz2, ArgumentChecksInOrderAndChecksumUntouched) {
    struct Case {
        const Vok8u* src;
        Vok32s len;
        bool nullChecksum;
        VokStatus want;
    };
    const Case cases[] = {
        {nullptr, 9, false, vokStatusNullPointer}, {kDigits, 9, true, vokStatusNullPointer},
        {nullptr, 0, false, vokStatusNullPointer}, {kDigits, 0, true, vokStatusNullPointer},
        {kDigits, 0, false, vokStatusBadSize},     {kDigits, -7, false, vokStatusBadSize},
        {kDigits, INT_MIN, false, vokStatusBadSize},
    };
    for (const Case& c : cases) {
        Vok32u v = 0x5EED5EEDu;
        EXPECT_EQ(voksCRC32_BZ2_8u(c.src, c.len, c.nullChecksum ? nullptr : &v), c.want)
            << "len " << c.len;
        EXPECT_EQ(v, 0x5EED5EEDu);
    }
}

// Each folding constant, derived independently: the register (zero start, no
// complement) after a byte 0x01 and j zero bytes is x^(8j + 32) mod P.
TEST(Crc32Bz2, FoldConstantsArePowersOfX) {
    auto power = [](unsigned k) {  // x^k mod P, k >= 32, k a multiple of 8
        std::vector<uint8_t> msg((k - 32) / 8 + 1, 0);
        msg[0] = 0x01;
        return uint64_t(~bitwiseBz2(~0u, msg.data(), msg.size()));
    };
    using namespace vok::checksum::crcfold;
    struct Case {
        Pair pair;
        unsigned lo, hi;
    };
    const Case cases[] = {{kBz2Fold512, 512, 576}, {kBz2Fold256, 256, 320},
                          {kBz2Fold128, 128, 192}, {kBz2Reduce, 64, 96}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.pair.lo, power(c.lo)) << c.lo;
        EXPECT_EQ(c.pair.hi, power(c.hi)) << c.hi;
    }
    for (unsigned d : {384u, 1024u, 1536u, 2048u, 3584u, 4096u}) {
        EXPECT_EQ(msbFold(d).lo, power(d)) << d;
        EXPECT_EQ(msbFold(d).hi, power(d + 64)) << d;
    }
}

}  // namespace
