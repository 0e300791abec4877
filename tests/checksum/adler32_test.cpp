/*
 * adler32_test.cpp - voksAdler32_8u and its kernels.
 *
 * Every kernel is compared with a byte-at-a-time model over lengths and
 * source alignments that cross its block, alignment and reduction
 * boundaries, with unreduced halves in the value passed in; the entry point
 * is driven through each kernel by forcing the platform layer's answers, and
 * compared with zlib's adler32 on generated and corpus data.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "checksum/adler32_internal.h"
#include "checksum/checksum_kernels.h"
#include "datagen.h"
#include "placed_copy.h"
#include "vokcore.h"
#include "vokcore_double.h"
#include "vokdc_checksum.h"

#ifdef VOKDC_HAVE_PEERS
#include <zlib.h>
#endif

namespace {

using vok::testing::ScopedFeatures;
using Kernel = uint32_t (*)(uint32_t, const uint8_t*, size_t);

// The model: one byte at a time, both halves reduced after every byte.
uint32_t model(uint32_t value, const uint8_t* p, size_t n) {
    uint64_t a = (value & 0xFFFFu) % 65521, b = (value >> 16) % 65521;
    for (size_t i = 0; i < n; ++i) {
        a = (a + p[i]) % 65521;
        b = (b + a) % 65521;
    }
    return uint32_t(a | b << 16);
}

struct KernelCase {
    const char* name;
    Kernel fn;
    uint64_t needs;  // features the kernel executes
};

const KernelCase kKernels[] = {
    {"avx", vok::checksum::adler32Avx, 0},
    {"avx2", vok::checksum::adler32Avx2, vokFeatureAvx2},
    {"avx512", vok::checksum::adler32Avx512, vokFeatureAvx2 | vokFeatureAvx512},
};

void PrintTo(const KernelCase& k, std::ostream* os) { *os << k.name; }

bool available(uint64_t needs) { return (vok::testing::realFeatures() & needs) == needs; }

// Starting values: the initial 1, reduced values near the top, and halves
// that are not reduced (up to 0xFFFF each).
const uint32_t kStarts[] = {1u, 0xFFF0FFF0u, 0xFFFFFFFFu, 0x0000FFFFu, 0xFFFF0000u, 0x1234ABCDu};

using vok::testing::PlacedCopy;

class Adler32Kernels : public ::testing::TestWithParam<KernelCase> {
protected:
    void SetUp() override {
        if (!available(GetParam().needs)) GTEST_SKIP() << "processor lacks " << GetParam().name;
    }
};

TEST_P(Adler32Kernels, MatchModelForShortLengthsAtEveryAlignment) {
    Kernel fn = GetParam().fn;
    std::vector<uint8_t> data = vok::datagen::generate(vok::datagen::Kind::Random, 300, 7);
    for (size_t offset = 0; offset < 16; ++offset) {
        for (size_t n = 0; n <= 300; ++n) {
            PlacedCopy in(data, offset, n);
            for (uint32_t start : kStarts)
                ASSERT_EQ(fn(start, in.data(), n), model(start, in.data(), n))
                    << "n=" << n << " offset=" << offset << " start=" << std::hex << start;
        }
    }
}

TEST_P(Adler32Kernels, MatchModelAcrossReductionIntervals) {
    Kernel fn = GetParam().fn;
    // All-0xFF bytes make the sums grow fastest within an interval.
    std::vector<uint8_t> ones(3 * 5536 + 4096, 0xFF);
    std::vector<uint8_t> mixed = vok::datagen::generate(vok::datagen::Kind::Random, ones.size(), 11);
    std::vector<size_t> lengths = {30, 31, 32, 63, 64, 65, 127, 128, 129, 5535, 5551, 5552, 5567, 11072, 11087};
    for (size_t k = 0; k <= 40; ++k) lengths.push_back(5536 + 16 * k);
    // Offsets 0 to 15 give every byte-wise lead of the 16-byte kernel (a
    // lead of 15 bytes with 0xFFFF halves and 0xFF data is the tightest case
    // for the first interval); the others vary the wider kernels' leads.
    std::vector<size_t> offsets = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 17, 31, 33, 47, 63};
    for (const std::vector<uint8_t>* src : {&ones, &mixed}) {
        for (size_t offset : offsets) {
            for (size_t n : lengths) {
                PlacedCopy in(*src, offset, n);
                for (uint32_t start : {1u, 0xFFF0FFF0u, 0xFFFFFFFFu})
                    ASSERT_EQ(fn(start, in.data(), n), model(start, in.data(), n))
                        << "n=" << n << " offset=" << offset << " start=" << std::hex << start;
            }
        }
    }
}

TEST_P(Adler32Kernels, MatchModelOnLargeBuffers) {
    Kernel fn = GetParam().fn;
    std::vector<uint8_t> data(1 << 20, 0xFF);
    std::vector<uint8_t> text = vok::datagen::generate(vok::datagen::Kind::Text, 1 << 20, 3);
    for (const std::vector<uint8_t>* src : {&data, &text}) {
        for (size_t offset : {0, 1, 17, 63}) {
            for (size_t n : {size_t(65536), size_t(65536 + 37), size_t(1 << 20) - 1}) {
                PlacedCopy in(*src, offset, n);
                ASSERT_EQ(fn(0xFFFFFFFFu, in.data(), n), model(0xFFFFFFFFu, in.data(), n)) << "n=" << n;
            }
        }
    }
}

TEST_P(Adler32Kernels, ZeroLengthReducesBothHalves) {
    uint8_t byte = 0;
    EXPECT_EQ(GetParam().fn(0xFFFFFFFFu, &byte, 0), 0x000E000Eu);
    EXPECT_EQ(GetParam().fn(0xFFF1FFF1u, &byte, 0), 0u);
    EXPECT_EQ(GetParam().fn(1u, &byte, 0), 1u);
}

INSTANTIATE_TEST_SUITE_P(All, Adler32Kernels, ::testing::ValuesIn(kKernels),
                         [](const ::testing::TestParamInfo<KernelCase>& info) { return std::string(info.param.name); });

// Feature sets that make the entry point choose each kernel.
struct ForcedCase {
    const char* name;
    uint64_t features;
};

const ForcedCase kForced[] = {
    {"none", 0},
    {"avx2", vokFeatureAvx | vokFeatureAvx2},
    {"avx512", vokFeatureAvx | vokFeatureAvx2 | vokFeatureAvx512},
};

TEST(Adler32Entry, CheckValue) {
    const char* digits = "123456789";
    for (const ForcedCase& f : kForced) {
        if (!available(f.features)) continue;
        ScopedFeatures forced(f.features);
        Vok32u v = 1;
        ASSERT_EQ(voksAdler32_8u(reinterpret_cast<const Vok8u*>(digits), 9, &v), vokStatusOk);
        EXPECT_EQ(v, 0x091E01DEu) << f.name;
    }
}

TEST(Adler32Entry, EveryKernelThroughTheEntryPoint) {
    std::vector<uint8_t> data = vok::datagen::generate(vok::datagen::Kind::Binary, 20000, 5);
    for (const ForcedCase& f : kForced) {
        if (!available(f.features)) continue;
        ScopedFeatures forced(f.features);
        for (size_t n : {1, 30, 31, 100, 1000, 5536 + 16, 20000}) {
            Vok32u v = 0xFFFFFFFFu;
            vok::testing::resetQueryCounts();
            ASSERT_EQ(voksAdler32_8u(data.data(), Vok32s(n), &v), vokStatusOk);
            EXPECT_GE(vok::testing::featureQueries(), 1) << "the choice is made on every call";
            EXPECT_EQ(v, model(0xFFFFFFFFu, data.data(), n)) << f.name << " n=" << n;
        }
    }
}

TEST(Adler32Entry, TwoPiecesEqualOneCallForEverySplit) {
    std::vector<uint8_t> data = vok::datagen::generate(vok::datagen::Kind::Text, 700, 9);
    for (const ForcedCase& f : kForced) {
        if (!available(f.features)) continue;
        ScopedFeatures forced(f.features);
        Vok32u whole = 1;
        ASSERT_EQ(voksAdler32_8u(data.data(), Vok32s(data.size()), &whole), vokStatusOk);
        ASSERT_EQ(whole, model(1, data.data(), data.size()));
        for (size_t split = 0; split <= data.size(); ++split) {
            Vok32u v = 1;
            ASSERT_EQ(voksAdler32_8u(data.data(), Vok32s(split), &v), vokStatusOk);
            ASSERT_EQ(voksAdler32_8u(data.data() + split, Vok32s(data.size() - split), &v), vokStatusOk);
            ASSERT_EQ(v, whole) << f.name << " split=" << split;
        }
    }
}

TEST(Adler32Entry, ArgumentOrder) {
    uint8_t byte = 42;
    // The checksum pointer is tested first, even when the source is null too.
    EXPECT_EQ(voksAdler32_8u(nullptr, 5, nullptr), vokStatusNullPointer);
    EXPECT_EQ(voksAdler32_8u(&byte, 1, nullptr), vokStatusNullPointer);
    // A null source resets the value to 1 whatever the length.
    for (Vok32s len : {-1, 0, 1, 1000}) {
        Vok32u v = 0xDEADBEEFu;
        EXPECT_EQ(voksAdler32_8u(nullptr, len, &v), vokStatusOk);
        EXPECT_EQ(v, 1u) << "len=" << len;
    }
    // No length is rejected; zero and negative lengths only reduce.
    for (Vok32s len : {0, -1, -100000}) {
        Vok32u v = 0xFFFFFFFFu;
        EXPECT_EQ(voksAdler32_8u(&byte, len, &v), vokStatusOk);
        EXPECT_EQ(v, 0x000E000Eu) << "len=" << len;
    }
}

#ifdef VOKDC_HAVE_PEERS

uint32_t zlibAdler(const std::vector<uint8_t>& d) {
    uLong v = adler32(0L, Z_NULL, 0);
    size_t pos = 0;
    while (pos < d.size()) {
        size_t step = d.size() - pos < (1u << 30) ? d.size() - pos : (1u << 30);
        v = adler32(v, d.data() + pos, uInt(step));
        pos += step;
    }
    return uint32_t(v);
}

void expectSameAsZlib(const std::vector<uint8_t>& d, const std::string& what) {
    for (const ForcedCase& f : kForced) {
        if (!available(f.features)) continue;
        ScopedFeatures forced(f.features);
        const Vok8u none = 0;
        Vok32u v = 1;
        ASSERT_EQ(voksAdler32_8u(d.empty() ? &none : d.data(), Vok32s(d.size()), &v), vokStatusOk);
        EXPECT_EQ(v, zlibAdler(d)) << what << " via " << f.name;
    }
}

TEST(Adler32Peers, SameAsZlibOnGeneratedData) {
    for (vok::datagen::Kind kind : vok::datagen::allKinds()) {
        for (size_t size : {size_t(1), size_t(4095), size_t(65536), size_t(1 << 20) + 13}) {
            std::vector<uint8_t> d = vok::datagen::generate(kind, size, 21);
            expectSameAsZlib(d, std::string(vok::datagen::kindName(kind)) + "/" + std::to_string(size));
        }
    }
}

TEST(Adler32Peers, SameAsZlibOnCorpus) {
    std::string dir = vok::datagen::corpusDir();
    if (dir.empty()) GTEST_SKIP() << "VOKDC_CORPUS is not set";
    std::vector<vok::datagen::NamedInput> files = vok::datagen::readCorpus(dir);
    ASSERT_FALSE(files.empty()) << "no files in " << dir;
    for (const vok::datagen::NamedInput& f : files) expectSameAsZlib(f.data, f.name);
}

#endif  // VOKDC_HAVE_PEERS

}  // namespace
