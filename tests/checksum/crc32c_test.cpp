/*
 * crc32c_test.cpp - voksCRC32C_8u and its kernels.
 *
 * Every kernel is compared with a bit-at-a-time model for all short lengths
 * at every source alignment and for lengths on both sides of each pass size
 * (the partial-pass and tail boundaries of the interleaved kernels, the
 * pass and fold boundaries of the wide kernel). The entry point is driven
 * through each kernel by forcing the platform layer's answers, and compared
 * with ISA-L's crc32_iscsi, which keeps the same raw register.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "checksum/checksum_kernels.h"
#include "checksum/crc32c_wide.h"
#include "datagen.h"
#include "placed_copy.h"
#include "vokcore.h"
#include "vokcore_double.h"
#include "vokdc_checksum.h"

#ifdef VOKDC_HAVE_PEERS
#include <isa-l.h>
#endif

namespace {

using vok::testing::ScopedFeatures;
using Kernel = uint32_t (*)(uint32_t, const uint8_t*, size_t);

uint32_t model(uint32_t r, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        r ^= p[i];
        for (int k = 0; k < 8; ++k) r = (r >> 1) ^ ((r & 1u) ? 0x82F63B78u : 0u);
    }
    return r;
}

struct KernelCase {
    const char* name;
    Kernel fn;
    uint64_t needs;  // features the kernel executes
};

constexpr uint64_t kInstr = vokFeatureCrc32Instruction;
constexpr uint64_t kClmul = vokFeatureCrc32Instruction | vokFeatureClmul;
constexpr uint64_t kWide = kClmul | vokFeatureAvx | vokFeatureAvx2 | vokFeatureVpclmul | vokFeatureAvx512;

const KernelCase kKernels[] = {
    {"table", vok::checksum::crc32cTable, 0},
    {"hw_table", vok::checksum::crc32cHwTable, kInstr},
    {"hw_clmul", vok::checksum::crc32cHwClmul, kClmul},
    {"fold_avx512", vok::checksum::crc32cFoldAvx512, kWide},
};

void PrintTo(const KernelCase& k, std::ostream* os) { *os << k.name; }

bool available(uint64_t needs) { return (vok::testing::realFeatures() & needs) == needs; }

const uint32_t kStarts[] = {0xFFFFFFFFu, 0u, 0x9E3779B9u};

using vok::testing::PlacedCopy;

class Crc32cKernels : public ::testing::TestWithParam<KernelCase> {
protected:
    void SetUp() override {
        if (!available(GetParam().needs)) GTEST_SKIP() << "processor lacks " << GetParam().name;
    }
};

TEST_P(Crc32cKernels, MatchModelForShortLengthsAtEveryAlignment) {
    Kernel fn = GetParam().fn;
    std::vector<uint8_t> data = vok::datagen::generate(vok::datagen::Kind::Random, 300, 3);
    for (size_t offset = 0; offset < 16; ++offset) {
        for (size_t n = 0; n <= 300; ++n) {
            PlacedCopy in(data, offset, n);
            for (uint32_t start : kStarts)
                ASSERT_EQ(fn(start, in.data(), n), model(start, in.data(), n))
                    << "n=" << n << " offset=" << offset << " start=" << std::hex << start;
        }
    }
}

TEST_P(Crc32cKernels, MatchModelAroundPassBoundaries) {
    Kernel fn = GetParam().fn;
    // Pass and tail boundaries of the interleaved kernels (216, 432, 864,
    // 1728 and 24, 3072 bytes), of the wide kernel's folding (256, 512 and
    // passes of 2048 + 3 * 320 bytes), and multi-pass lengths.
    std::vector<size_t> lengths = {7,    8,    23,   24,   215,  216,  431,   432,   863,   864,
                                   1727, 1728, 1729, 2591, 3071, 3072, 3073,  3455,  5183,  6143,
                                   6144, 6145, 511,  512,  513,  767,  768,   2999,  3008,  3009,
                                   6016, 6017, 9216, 9225, 9279, 40000, 65536, 65543, 100000};
    std::vector<uint8_t> data = vok::datagen::generate(vok::datagen::Kind::Random, 100000, 5);
    for (size_t offset = 0; offset < 64; ++offset) {
        // Every alignment for the named short lengths, a spread of them for
        // the long ones.
        for (size_t n : lengths) {
            if (n > 4096 && offset % 7 != 0) continue;
            PlacedCopy in(data, offset, n);
            ASSERT_EQ(fn(0xFFFFFFFFu, in.data(), n), model(0xFFFFFFFFu, in.data(), n)) << "n=" << n << " offset=" << offset;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(All, Crc32cKernels, ::testing::ValuesIn(kKernels),
                         [](const ::testing::TestParamInfo<KernelCase>& info) { return std::string(info.param.name); });

// Feature sets that make the entry point choose each kernel.
struct ForcedCase {
    const char* name;
    uint64_t features;
};

const ForcedCase kForced[] = {
    {"table", 0},
    {"hw_table", kInstr},
    {"hw_clmul", kClmul},
    {"hw_clmul_without_avx512", kClmul | vokFeatureAvx | vokFeatureAvx2 | vokFeatureVpclmul},
    {"fold_avx512", kWide},
};

TEST(Crc32cEntry, CheckValue) {
    const char* digits = "123456789";
    for (const ForcedCase& f : kForced) {
        if (!available(f.features)) continue;
        ScopedFeatures forced(f.features);
        Vok32u v = 0xFFFFFFFFu;
        ASSERT_EQ(voksCRC32C_8u(reinterpret_cast<const Vok8u*>(digits), 9, &v), vokStatusOk);
        EXPECT_EQ(v, 0x1CF96D7Cu) << f.name;
        EXPECT_EQ(~v, 0xE3069283u);
    }
}

TEST(Crc32cEntry, EveryKernelThroughTheEntryPoint) {
    std::vector<uint8_t> data = vok::datagen::generate(vok::datagen::Kind::Binary, 50000, 8);
    for (const ForcedCase& f : kForced) {
        if (!available(f.features)) continue;
        ScopedFeatures forced(f.features);
        for (size_t n : {1, 8, 24, 216, 1000, 3072, 7000, 50000}) {
            Vok32u v = 0x12345678u;
            vok::testing::resetQueryCounts();
            ASSERT_EQ(voksCRC32C_8u(data.data(), Vok32u(n), &v), vokStatusOk);
            EXPECT_GE(vok::testing::featureQueries(), 1) << "the choice is made on every call";
            EXPECT_EQ(v, model(0x12345678u, data.data(), n)) << f.name << " n=" << n;
        }
    }
}

TEST(Crc32cEntry, TwoPiecesEqualOneCallForEverySplit) {
    std::vector<uint8_t> data = vok::datagen::generate(vok::datagen::Kind::Text, 4000, 4);
    for (const ForcedCase& f : kForced) {
        if (!available(f.features)) continue;
        ScopedFeatures forced(f.features);
        Vok32u whole = 0xFFFFFFFFu;
        ASSERT_EQ(voksCRC32C_8u(data.data(), Vok32u(data.size()), &whole), vokStatusOk);
        ASSERT_EQ(whole, model(0xFFFFFFFFu, data.data(), data.size()));
        for (size_t split = 1; split < data.size(); split += (split < 600 ? 1 : 13)) {
            Vok32u v = 0xFFFFFFFFu;
            ASSERT_EQ(voksCRC32C_8u(data.data(), Vok32u(split), &v), vokStatusOk);
            ASSERT_EQ(voksCRC32C_8u(data.data() + split, Vok32u(data.size() - split), &v), vokStatusOk);
            ASSERT_EQ(v, whole) << f.name << " split=" << split;
        }
    }
}

TEST(Crc32cEntry, ArgumentOrder) {
    uint8_t byte = 1;
    Vok32u v = 0xABCDEF01u;
    // Null pointers are reported before the length.
    EXPECT_EQ(voksCRC32C_8u(nullptr, 0, &v), vokStatusNullPointer);
    EXPECT_EQ(voksCRC32C_8u(&byte, 0, nullptr), vokStatusNullPointer);
    EXPECT_EQ(voksCRC32C_8u(nullptr, 1, nullptr), vokStatusNullPointer);
    EXPECT_EQ(v, 0xABCDEF01u);
    // Length 0 is refused and leaves the checksum as it was.
    EXPECT_EQ(voksCRC32C_8u(&byte, 0, &v), vokStatusBadSize);
    EXPECT_EQ(v, 0xABCDEF01u);
    EXPECT_EQ(voksCRC32C_8u(&byte, 1, &v), vokStatusOk);
    EXPECT_EQ(v, model(0xABCDEF01u, &byte, 1));
}

#ifdef VOKDC_HAVE_PEERS

// ISA-L takes and returns the raw register, as we do; it takes an int length
// and a non-const buffer.
uint32_t isalCrc32c(uint32_t start, const std::vector<uint8_t>& d) {
    std::vector<uint8_t> copy(d);
    uint32_t r = start;
    size_t pos = 0;
    while (pos < copy.size()) {
        size_t step = copy.size() - pos < (1u << 30) ? copy.size() - pos : (1u << 30);
        r = crc32_iscsi(copy.data() + pos, int(step), r);
        pos += step;
    }
    return r;
}

void expectSameAsIsal(const std::vector<uint8_t>& d, const std::string& what) {
    if (d.empty()) return;
    uint32_t expect = isalCrc32c(0xFFFFFFFFu, d);
    for (const ForcedCase& f : kForced) {
        if (!available(f.features)) continue;
        ScopedFeatures forced(f.features);
        Vok32u v = 0xFFFFFFFFu;
        ASSERT_EQ(voksCRC32C_8u(d.data(), Vok32u(d.size()), &v), vokStatusOk);
        EXPECT_EQ(v, expect) << what << " via " << f.name;
    }
}

TEST(Crc32cPeers, SameAsIsalOnGeneratedData) {
    for (vok::datagen::Kind kind : vok::datagen::allKinds()) {
        for (size_t size : {size_t(1), size_t(4095), size_t(65536), size_t(1 << 20) + 13}) {
            std::vector<uint8_t> d = vok::datagen::generate(kind, size, 31);
            expectSameAsIsal(d, std::string(vok::datagen::kindName(kind)) + "/" + std::to_string(size));
        }
    }
}

TEST(Crc32cPeers, SameAsIsalOnCorpus) {
    std::string dir = vok::datagen::corpusDir();
    if (dir.empty()) GTEST_SKIP() << "VOKDC_CORPUS is not set";
    std::vector<vok::datagen::NamedInput> files = vok::datagen::readCorpus(dir);
    ASSERT_FALSE(files.empty()) << "no files in " << dir;
    for (const vok::datagen::NamedInput& f : files) expectSameAsIsal(f.data, f.name);
}

#endif  // VOKDC_HAVE_PEERS

}  // namespace
