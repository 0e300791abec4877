/*
 * deflate_huff_bench.cpp - throughput of the deflate Huffman writer alone, and
 * the cost of building code tables and a dynamic header per block.
 *
 * The symbols come from a small greedy parse made here, before timing, so the
 * writer is measured on realistic mixes of literals and matches. Throughput is
 * given in bytes of the original input per second. The writer is checked
 * first: its output must inflate back to the input with zlib.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "inputs.h"
#include "registry.h"
#include "vokdc_deflate.h"

#if defined(VOKDC_HAVE_PEERS)
#include <zlib.h>
#endif

namespace vok::bench {
namespace {

struct Parsed {
    std::vector<uint8_t> litLen;
    std::vector<uint16_t> dist;
    std::vector<Vok32u> litCounts = std::vector<Vok32u>(286, 0);
    std::vector<Vok32u> distCounts = std::vector<Vok32u>(30, 0);
};

int lengthCode(uint32_t length) {
    static const uint16_t start[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    int c = 0;
    while (c < 28 && start[c + 1] <= length) ++c;
    return c;
}

int distCode(uint32_t d) {
    if (d <= 4) return int(d - 1);
    int b = 31 - __builtin_clz(d - 1);
    return 2 * b + int(((d - 1) >> (b - 1)) & 1);
}

// One hash probe per position, matches of 3..258 bytes within 32 KiB.
Parsed greedyParse(const std::vector<uint8_t>& in) {
    Parsed p;
    std::vector<int64_t> head(1 << 15, -1);
    const size_t n = in.size();
    auto hashAt = [&](size_t i) {
        uint32_t v = uint32_t(in[i]) | (uint32_t(in[i + 1]) << 8) | (uint32_t(in[i + 2]) << 16);
        return (v * 2654435761u) >> 17;
    };
    size_t i = 0;
    while (i < n) {
        if (i + 3 <= n) {
            uint32_t h = hashAt(i);
            int64_t c = head[h];
            head[h] = int64_t(i);
            if (c >= 0 && i - size_t(c) <= 32768) {
                size_t len = 0, cap = n - i < 258 ? n - i : 258;
                while (len < cap && in[size_t(c) + len] == in[i + len]) ++len;
                if (len >= 3) {
                    uint32_t d = uint32_t(i - size_t(c));
                    p.litLen.push_back(uint8_t(len - 3));
                    p.dist.push_back(uint16_t(d));
                    ++p.litCounts[257 + lengthCode(uint32_t(len))];
                    ++p.distCounts[distCode(d)];
                    for (size_t q = i + 1; q < i + len && q + 3 <= n; ++q) head[hashAt(q)] = int64_t(q);
                    i += len;
                    continue;
                }
            }
        }
        p.litLen.push_back(in[i]);
        p.dist.push_back(0);
        ++p.litCounts[in[i]];
        ++i;
    }
    p.litCounts[256] = 1;
    return p;
}

struct Coded {
    std::vector<uint8_t> stream;
    bool ok = false;
};

// One final dynamic block: header, symbols, end of block, alignment.
Coded codeBlock(const Parsed& p, std::vector<uint8_t>& out) {
    VokDeflateCodeEntry lit[286], dist[30];
    Coded c;
    if (voksDeflateLZ77FastestGenHuffTable_8u(p.litCounts.data(), p.distCounts.data(), lit, dist) != vokStatusOk)
        return c;
    Vok32u headerBytes = 0, headerBits = 0;
    out.resize(300 + (16 + 48 * p.litLen.size()) / 8);
    voksDeflateLZ77FastestGenHeader_8u(lit, dist, out.data(), &headerBytes, &headerBits);
    Vok32u index = headerBits / 8;
    Vok16u pending = Vok16u(headerBits % 8 ? out[index] & ((1u << (headerBits % 8)) - 1) : 0);
    Vok32u pendingCount = headerBits % 8;
    voksDeflateHuff_8u(p.litLen.data(), p.dist.data(), Vok32u(p.litLen.size()), &pending, &pendingCount, lit, dist,
                       out.data(), &index);
    // The end-of-block code and the alignment go through the pending pair,
    // at most 8 bits at a time so that it never holds more than 16.
    uint8_t none8 = 0;
    uint16_t none16 = 0;
    auto putBits = [&](uint32_t v, uint32_t n) {
        while (n > 0) {
            uint32_t part = n < 8 ? n : 8;
            pending = Vok16u(pending | ((v & ((1u << part) - 1)) << pendingCount));
            pendingCount += part;
            v >>= part;
            n -= part;
            voksDeflateHuff_8u(&none8, &none16, 0, &pending, &pendingCount, lit, dist, out.data(), &index);
        }
    };
    putBits(lit[256].codeOrCount, lit[256].length);
    if (pendingCount > 0) putBits(0, 8 - pendingCount);
    c.stream.assign(out.begin(), out.begin() + index);
    c.ok = true;
    return c;
}

bool inflatesBack(const Coded& c, const std::vector<uint8_t>& in) {
#if defined(VOKDC_HAVE_PEERS)
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (inflateInit2(&z, -15) != Z_OK) return false;
    std::vector<uint8_t> back(in.size() + 16);
    z.next_in = const_cast<Bytef*>(c.stream.data());
    z.avail_in = uInt(c.stream.size());
    z.next_out = back.data();
    z.avail_out = uInt(back.size());
    int rc = inflate(&z, Z_FINISH);
    size_t got = z.total_out;
    inflateEnd(&z);
    return rc == Z_STREAM_END && got == in.size() && std::memcmp(back.data(), in.data(), got) == 0;
#else
    (void)in;
    return c.ok;
#endif
}

void registerDeflateHuff(const std::vector<Input>& inputs) {
    for (const Input& input : inputs) {
        if (input.data.size() < 1024) continue;
        benchmark::RegisterBenchmark(
            benchmarkName("deflate-huff", "vok", input).c_str(), [&input](benchmark::State& state) {
                Parsed p = greedyParse(input.data);
                std::vector<uint8_t> out;
                if (!inflatesBack(codeBlock(p, out), input.data)) {
                    state.SkipWithError("the coded block does not inflate to the input");
                    return;
                }
                VokDeflateCodeEntry lit[286], dist[30];
                voksDeflateLZ77FastestGenHuffTable_8u(p.litCounts.data(), p.distCounts.data(), lit, dist);
                for (auto _ : state) {
                    Vok16u pending = 0;
                    Vok32u pendingCount = 0, index = 0;
                    voksDeflateHuff_8u(p.litLen.data(), p.dist.data(), Vok32u(p.litLen.size()), &pending,
                                       &pendingCount, lit, dist, out.data(), &index);
                    benchmark::DoNotOptimize(index);
                    benchmark::ClobberMemory();
                }
                reportThroughput(state, input.data.size(), input.data.size());
            });
        // Tables and header for the counts of the whole input, as one
        // block's set-up; reported per input byte like the writer.
        benchmark::RegisterBenchmark(
            benchmarkName("deflate-tables-header", "vok", input).c_str(), [&input](benchmark::State& state) {
                Parsed p = greedyParse(input.data);
                VokDeflateCodeEntry lit[286], dist[30];
                uint8_t header[286];
                for (auto _ : state) {
                    Vok32u bytes = 0, bits = 0;
                    voksDeflateLZ77FastestGenHuffTable_8u(p.litCounts.data(), p.distCounts.data(), lit, dist);
                    voksDeflateLZ77FastestGenHeader_8u(lit, dist, header, &bytes, &bits);
                    benchmark::DoNotOptimize(bytes);
                    benchmark::ClobberMemory();
                }
                reportThroughput(state, input.data.size(), input.data.size());
            });
    }
}

}  // namespace

VOKDC_BENCH_FAMILY("deflate-huff", &registerDeflateHuff);

}  // namespace vok::bench
