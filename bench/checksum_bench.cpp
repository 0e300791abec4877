/*
 * checksum_bench.cpp - throughput of the four checksums.
 *
 * For every input: our exported function ("vok"), each peer that computes the
 * same checksum, and each of our kernels on its own ("vok-..."), the latter
 * only when the processor has the kernel's features. Before timing, every
 * implementation's result is compared with a plain byte-table reference, so a
 * wrong kernel shows up as an error instead of a fast number.
 */
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "checksum_catalog.h"
#include "inputs.h"
#include "registry.h"
#include "vokcore.h"
#include "vokdc_checksum.h"

#if defined(VOKDC_HAVE_PEERS)
#include <isa-l/crc.h>
#include <libdeflate.h>
#include <zlib.h>
#endif

namespace vok::bench {
namespace {

using catalog::ChecksumFn;

// --- References: one byte per step, tables built from the polynomials. ----

std::array<uint32_t, 256> reflectedTable(uint32_t poly) {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i;
        for (int k = 0; k < 8; ++k) r = (r >> 1) ^ ((r & 1) ? poly : 0);
        t[i] = r;
    }
    return t;
}

std::array<uint32_t, 256> msbFirstTable(uint32_t poly) {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i << 24;
        for (int k = 0; k < 8; ++k) r = (r << 1) ^ ((r & 0x80000000u) ? poly : 0);
        t[i] = r;
    }
    return t;
}

uint32_t refAdler32(uint32_t v, const uint8_t* p, size_t n) {
    uint32_t a = (v & 0xFFFF) % 65521, b = (v >> 16) % 65521;
    while (n > 0) {
        size_t chunk = n < 5552 ? n : 5552;  // no 32-bit overflow before reducing
        for (size_t i = 0; i < chunk; ++i) {
            a += p[i];
            b += a;
        }
        a %= 65521;
        b %= 65521;
        p += chunk;
        n -= chunk;
    }
    return a | b << 16;
}

uint32_t refCrc32(uint32_t v, const uint8_t* p, size_t n) {
    static const auto t = reflectedTable(0xEDB88320u);
    uint32_t r = ~v;
    for (size_t i = 0; i < n; ++i) r = (r >> 8) ^ t[(r ^ p[i]) & 0xFF];
    return ~r;
}

uint32_t refCrc32c(uint32_t r, const uint8_t* p, size_t n) {
    static const auto t = reflectedTable(0x82F63B78u);
    for (size_t i = 0; i < n; ++i) r = (r >> 8) ^ t[(r ^ p[i]) & 0xFF];
    return r;
}

uint32_t refCrc32Bz2(uint32_t v, const uint8_t* p, size_t n) {
    static const auto t = msbFirstTable(0x04C11DB7u);
    uint32_t r = ~v;
    for (size_t i = 0; i < n; ++i) r = (r << 8) ^ t[(r >> 24) ^ p[i]];
    return ~r;
}

// --- Our exported functions, in the kernels' value-in/value-out form. ------

uint32_t vokAdler32(uint32_t v, const uint8_t* p, size_t n) {
    Vok32u c = v;
    voksAdler32_8u(p, static_cast<Vok32s>(n), &c);
    return c;
}
uint32_t vokCrc32(uint32_t v, const uint8_t* p, size_t n) {
    Vok32u c = v;
    voksCRC32_8u(p, static_cast<Vok32s>(n), &c);
    return c;
}
uint32_t vokCrc32c(uint32_t v, const uint8_t* p, size_t n) {
    Vok32u c = v;
    voksCRC32C_8u(p, static_cast<Vok32u>(n), &c);
    return c;
}
uint32_t vokCrc32Bz2(uint32_t v, const uint8_t* p, size_t n) {
    Vok32u c = v;
    voksCRC32_BZ2_8u(p, static_cast<Vok32s>(n), &c);
    return c;
}

// --- Peers. ---------------------------------------------------------------

#if defined(VOKDC_HAVE_PEERS)
uint32_t zlibAdler32(uint32_t v, const uint8_t* p, size_t n) {
    return static_cast<uint32_t>(adler32_z(v, p, n));
}
uint32_t zlibCrc32(uint32_t v, const uint8_t* p, size_t n) {
    return static_cast<uint32_t>(crc32_z(v, p, n));
}
uint32_t libdeflateAdler32(uint32_t v, const uint8_t* p, size_t n) { return libdeflate_adler32(v, p, n); }
uint32_t libdeflateCrc32(uint32_t v, const uint8_t* p, size_t n) { return libdeflate_crc32(v, p, n); }
uint32_t isalCrc32(uint32_t v, const uint8_t* p, size_t n) { return crc32_gzip_refl(v, p, n); }
uint32_t isalCrc32c(uint32_t v, const uint8_t* p, size_t n) {
    // The buffer is only read; the prototype lacks const.
    return crc32_iscsi(const_cast<unsigned char*>(p), static_cast<int>(n), v);
}
#endif

struct Implementation {
    std::string name;
    ChecksumFn fn;
};

struct Operation {
    const char* name;
    uint32_t start;  // the value a stream starts from
    ChecksumFn reference;
    std::vector<Implementation> implementations;
};

std::vector<Operation> operations() {
    std::vector<Operation> ops = {
        {"adler32", 1, &refAdler32, {{"vok", &vokAdler32}}},
        {"crc32", 0, &refCrc32, {{"vok", &vokCrc32}}},
        {"crc32c", 0xFFFFFFFFu, &refCrc32c, {{"vok", &vokCrc32c}}},
        {"crc32_bz2", 0, &refCrc32Bz2, {{"vok", &vokCrc32Bz2}}},
    };
#if defined(VOKDC_HAVE_PEERS)
    ops[0].implementations.push_back({"zlib", &zlibAdler32});
    ops[0].implementations.push_back({"libdeflate", &libdeflateAdler32});
    ops[1].implementations.push_back({"zlib", &zlibCrc32});
    ops[1].implementations.push_back({"libdeflate", &libdeflateCrc32});
    ops[1].implementations.push_back({"isal", &isalCrc32});
    ops[2].implementations.push_back({"isal", &isalCrc32c});
#endif
    for (const auto& k : catalog::kChecksumKernels) {
        if (!ownGetFeature(k.features)) continue;
        for (auto& op : ops) {
            if (std::string(op.name) == k.operation) op.implementations.push_back({k.name, k.fn});
        }
    }
    return ops;
}

// The reference value of (operation, input), computed once on first use so
// that a filtered run pays only for what it runs.
uint32_t expected(const Operation& op, const Input& input) {
    static std::map<std::pair<const char*, const Input*>, uint32_t> cache;
    auto key = std::make_pair(op.name, &input);
    auto it = cache.find(key);
    if (it == cache.end()) {
        it = cache.emplace(key, op.reference(op.start, input.data.data(), input.data.size())).first;
    }
    return it->second;
}

void registerChecksums(const std::vector<Input>& inputs) {
    static const std::vector<Operation> ops = operations();
    for (const Operation& op : ops) {
        for (const Implementation& impl : op.implementations) {
            for (const Input& input : inputs) {
                // The CRCs reject a length of 0; lengths are signed 32-bit.
                if (input.data.empty() || input.data.size() > 0x7FFFFFFF) continue;
                benchmark::RegisterBenchmark(
                    benchmarkName(op.name, impl.name, input).c_str(),
                    [&op, &impl, &input](benchmark::State& state) {
                        const uint8_t* p = input.data.data();
                        const size_t n = input.data.size();
                        if (impl.fn(op.start, p, n) != expected(op, input)) {
                            state.SkipWithError("result differs from the reference");
                            return;
                        }
                        for (auto _ : state) {
                            uint32_t v = impl.fn(op.start, p, n);
                            benchmark::DoNotOptimize(v);
                        }
                        reportThroughput(state, n, n);
                    });
            }
        }
    }
}

}  // namespace

VOKDC_BENCH_FAMILY("checksum", &registerChecksums);

}  // namespace vok::bench
