/*
 * crc32_test.cpp - CRC-32: check value, agreement of every kernel with a
 * bitwise reference (all lengths and alignments that matter, inside guard
 * pages), piecewise feeding, the kernel choice and argument checks of
 * voksCRC32_8u, the folding constants, and equality with zlib's crc32.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "checksum/checksum_kernels.h"
#include "checksum/crc32_fold_consts.h"
#include "checksum/crc32_wide_choice.h"
#include "crc32_test_support.h"
#include "datagen.h"
#include "vokdc_checksum.h"
#include "vokcore_double.h"

#if defined(VOKDC_HAVE_PEERS)
#include <zlib.h>
#endif

namespace {

using vok::crctest::NamedKernel;
using vok::testing::ScopedFeatures;

// One bit at a time, straight from the definition: reflected 0xEDB88320,
// state = complement of the value.
uint32_t bitwiseCrc32(uint32_t value, const uint8_t* p, size_t n) {
    uint32_t r = ~value;
    for (size_t i = 0; i < n; ++i) {
        r ^= p[i];
        for (int k = 0; k < 8; ++k) r = (r >> 1) ^ ((r & 1u) ? 0xEDB88320u : 0u);
    }
    return ~r;
}

std::vector<NamedKernel> kernels() {
    return vok::crctest::runnable({{"table", vok::checksum::crc32Table, 0},
                                   {"fold", vok::checksum::crc32Fold, vokFeatureClmul},
                                   {"wide", vok::checksum::crc32FoldVpclmul, vok::crctest::kWideFeatures}});
}

uint32_t entryPoint(uint32_t value, const uint8_t* p, size_t n) {
    Vok32u v = value;
    EXPECT_EQ(voksCRC32_8u(p, Vok32s(n), &v), vokStatusOk);
    return v;
}

const uint8_t kDigits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

TEST(Crc32, CheckValueFromEveryKernelAndRoute) {
    for (const NamedKernel& k : kernels()) EXPECT_EQ(k.fn(0, kDigits, 9), 0xCBF43926u) << k.name;
    for (const auto& route : vok::crctest::runnableRoutes()) {
        ScopedFeatures forced(route.features);
        EXPECT_EQ(entryPoint(0, kDigits, 9), 0xCBF43926u) << route.name;
    }
}

TEST(Crc32, KernelsMatchBitwiseReferenceAtEveryAlignment) {
    vok::crctest::expectKernelsMatchReference(kernels(), bitwiseCrc32);
}

TEST(Crc32, KernelsReadOnlyTheirBytes) {
    vok::crctest::expectKernelsStayInBounds(kernels(), bitwiseCrc32);
}

// The value left by one call continues in the next, through every kernel the
// entry point can choose; the longer buffer has splits on both sides of the
// wide kernels' threshold.
TEST(Crc32, TwoPiecesEqualOneCallForEverySplit) {
    for (size_t n : {size_t(300), size_t(1500)}) {
        std::vector<uint8_t> data = vok::datagen::generate(vok::datagen::Kind::Text, n, 9);
        uint32_t whole = bitwiseCrc32(0, data.data(), n);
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

// Exactly one question without carry-less multiplication or below the wide
// threshold; the wider masks are asked only after 0x800 said present.
TEST(Crc32, EntryPointAsksForWideFeaturesOnlyWhenUseful) {
    std::vector<uint8_t> data = vok::datagen::generate(vok::datagen::Kind::Binary, 4096, 3);
    const size_t wideMin = vok::checksum::crcfold::kWideMinLength;
    struct Case {
        uint64_t features;
        size_t n;
        int questions;
    };
    const Case cases[] = {{0, 4096, 1},
                          {vokFeatureClmul, wideMin - 1, 1},
                          {vokFeatureClmul, wideMin, 2},
                          {vok::crctest::kWideFeatures, wideMin - 1, 1},
                          {vok::crctest::kWideFeatures, 4096, 2}};
    for (const Case& c : cases) {
        if ((vok::testing::realFeatures() & c.features) != c.features) continue;
        ScopedFeatures forced(c.features);
        vok::testing::resetQueryCounts();
        EXPECT_EQ(entryPoint(0, data.data(), c.n), bitwiseCrc32(0, data.data(), c.n));
        EXPECT_EQ(vok::testing::featureQueries(), c.questions)
            << "features 0x" << std::hex << c.features << std::dec << " n=" << c.n;
    }
}

TEST(Crc32, ArgumentChecksInOrderAndChecksumUntouched) {
    struct Case {
        const Vok8u* src;
        Vok32s len;
        bool nullChecksum;
        VokStatus want;
    };
    const Case cases[] = {
        {nullptr, 9, false, vokStatusNullPointer},  {kDigits, 9, true, vokStatusNullPointer},
        {nullptr, 0, false, vokStatusNullPointer},  {nullptr, -1, true, vokStatusNullPointer},
        {kDigits, 0, false, vokStatusBadSize},      {kDigits, -1, false, vokStatusBadSize},
        {kDigits, INT_MIN, false, vokStatusBadSize},
    };
    for (const Case& c : cases) {
        Vok32u v = 0x5EED5EEDu;
        EXPECT_EQ(voksCRC32_8u(c.src, c.len, c.nullChecksum ? nullptr : &v), c.want) << "len " << c.len;
        EXPECT_EQ(v, 0x5EED5EEDu);
    }
}

// Each folding constant, derived independently: the reflected CRC register
// (zero start, no complement) of a lone x^0 bit followed by j zero bytes is
// the reflection of x^(8j + 32) mod P.
TEST(Crc32, FoldConstantsArePowersOfX) {
    auto reflectedPower = [](unsigned k) {  // bitreflect32(x^(k - 32) mod P) << 1, k >= 64
        std::vector<uint8_t> msg((k - 64) / 8 + 1, 0);
        msg[0] = 0x80;  // x^0 of the first byte in reflected order
        uint32_t r = ~bitwiseCrc32(~0u, msg.data(), msg.size());
        return uint64_t(r) << 1;
    };
    using namespace vok::checksum::crcfold;
    struct Case {
        Pair pair;
        unsigned lo, hi;  // k of each half
    };
    const Case cases[] = {{kCrc32Fold512, 576, 512}, {kCrc32Fold256, 320, 256},
                          {kCrc32Fold128, 192, 128}, {kCrc32Reduce, 128, 96}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.pair.lo, reflectedPower(c.lo)) << c.lo;
        EXPECT_EQ(c.pair.hi, reflectedPower(c.hi)) << c.hi;
    }
    for (unsigned d : {384u, 1024u, 1536u, 2048u, 3584u, 4096u}) {
        EXPECT_EQ(reflectedFold(d).lo, reflectedPower(d + 64)) << d;
        EXPECT_EQ(reflectedFold(d).hi, reflectedPower(d)) << d;
    }
}

#if defined(VOKDC_HAVE_PEERS)
uint32_t zlibCrc32(uint32_t value, const uint8_t* p, size_t n) {
    return uint32_t(crc32(value, p, uInt(n)));
}

TEST(Crc32Peers, EqualsZlibOnEveryDataKind) {
    for (vok::datagen::Kind kind : vok::datagen::allKinds())
        for (size_t n : {size_t(1), size_t(100), size_t(4096), (size_t(1) << 20) + 3}) {
            std::vector<uint8_t> data = vok::datagen::generate(kind, n, 11);
            uint32_t want = zlibCrc32(0x0BADF00Du, data.data(), n);
            for (const NamedKernel& k : kernels())
                EXPECT_EQ(k.fn(0x0BADF00Du, data.data(), n), want)
                    << k.name << " " << vok::datagen::kindName(kind) << " n=" << n;
            EXPECT_EQ(entryPoint(0x0BADF00Du, data.data(), n), want);
        }
}

TEST(Crc32Peers, EqualsZlibOnCorpus) {
    std::string dir = vok::datagen::corpusDir();
    if (dir.empty()) GTEST_SKIP() << "VOKDC_CORPUS is not set";
    std::vector<vok::datagen::NamedInput> files = vok::datagen::readCorpus(dir);
    ASSERT_FALSE(files.empty()) << dir;
    for (const auto& f : files) {
        if (f.data.empty() || f.data.size() > size_t(INT_MAX)) continue;
        uint32_t want = zlibCrc32(0, f.data.data(), f.data.size());
        for (const auto& route : vok::crctest::runnableRoutes()) {
            ScopedFeatures forced(route.features);
            EXPECT_EQ(entryPoint(0, f.data.data(), f.data.size()), want) << route.name << " " << f.name;
        }
    }
}
#endif

}  // namespace
