/*
 * deflate_lz77_bench.cpp - the LZ77 matcher alone at levels 1, 6 and 9, and
 * the deflate stages chained as a caller chains them (matcher, code tables,
 * dynamic header, Huffman writer; one dynamic block per 16,384 entries) beside
 * zlib's and libdeflate's whole-stream compression at the same levels.
 *
 * Throughput is in bytes of input per second; every benchmark of a whole
 * stream also reports its compressed size as the counter "bytes_out". The
 * chained stages are checked first: their stream must inflate to the input.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "inputs.h"
#include "registry.h"
#include "vokdc_deflate.h"

#if defined(VOKDC_HAVE_PEERS)
#include <libdeflate.h>
#include <zlib.h>
#endif

namespace vok::bench {
namespace {

// The largest distance deflate can express. The same constant sizes prev and is passed to the
// matcher, so the two cannot drift apart; kHash does the same for head.
constexpr Vok32s kWindow = 32768;
constexpr Vok32s kHash = 65536;
// Capacity of litLen and dist, and the room offered to each matcher call. It therefore also caps
// the number of entries in one block.
constexpr Vok32s kBlockEntries = 16384;

// The caller's side of one stream through the matcher.
struct MatchState {
    // The head table outlives a single run, so each run has to refill it before its first matcher
    // call. The count arrays below start uninitialized and are zeroed before each call.
    std::vector<Vok32s> head = std::vector<Vok32s>(size_t(kHash));
    std::vector<Vok32s> prev = std::vector<Vok32s>(size_t(kWindow));
    std::vector<Vok8u> litLen = std::vector<Vok8u>(size_t(kBlockEntries));
    std::vector<Vok16u> dist = std::vector<Vok16u>(size_t(kBlockEntries));
    VokDeflateCodeEntry litCounts[286];
    VokDeflateCodeEntry distCounts[30];
};

// Parses the whole input at a level; returns the entries written.
size_t matchAll(MatchState& m, const std::vector<uint8_t>& in, Vok32s level) {
    // Positions restart at 0 for every run, so entries left from an earlier run would look like
    // positions in this one. The fill value is -kWindow.
    std::fill(m.head.begin(), m.head.end(), -32768);
    const Vok8u* src = in.data();
    Vok32s len = Vok32s(in.size()), pos = 0;
    size_t entries = 0;
    while (len > 0) {
        std::memset(m.litCounts, 0, sizeof m.litCounts);
        std::memset(m.distCounts, 0, sizeof m.distCounts);
        // Room goes in as the free capacity and comes back as what is left: if 384 remains, the
        // call wrote 16384 - 384 = 16000 entries. The entry buffers are overwritten by the next
        // call; only the total is kept.
        Vok32s room = kBlockEntries;
        voksDeflateLZ77_8u(&src, &len, &pos, src, kWindow, m.head.data(), m.prev.data(), kHash, m.litCounts,
                           m.distCounts, m.litLen.data(), m.dist.data(), &room, level, 2);
        entries += size_t(kBlockEntries - room);
    }
    return entries;
}

// Least-significant-first bits around the writer's pending pair.
struct Bits {
    // The output is held by reference and written without a bounds check, so it must be sized for
    // the whole stream before the first put. The other three fields are also passed to the Huffman
    // writer by address, which lets both append to the same bit position.
    std::vector<uint8_t>& out;
    Vok32u index = 0;
    Vok16u pending = 0;
    Vok32u count = 0;

    // Appends the low n bits of v above the pending ones and flushes whole bytes, leaving fewer
    // than 8 bits pending. Bits of v above n must be zero, or they would be merged into the next
    // value. For example, put(1, 1) and then put(2, 2) on an empty state gives 1 | 2 << 1 = 5 with
    // count 3.
    void put(uint32_t v, uint32_t n) {  // n <= 16
        uint32_t acc = pending | (v << count);
        count += n;
        while (count >= 8) {
            out[index++] = uint8_t(acc);
            acc >>= 8;
            count -= 8;
        }
        pending = Vok16u(acc);
    }
};

// Raw deflate of the input through the stages: one dynamic block per call of
// the matcher. Returns the compressed size.
size_t deflateByStages(MatchState& m, const std::vector<uint8_t>& in, Vok32s level, std::vector<uint8_t>& out) {
    std::fill(m.head.begin(), m.head.end(), -32768);
    out.resize(in.size() + in.size() / 2 + 1024);
    Bits bits{out};
    const Vok8u* src = in.data();
    Vok32s len = Vok32s(in.size()), pos = 0;
    // The body runs at least once, so even an empty input would get a block.
    do {
        std::memset(m.litCounts, 0, sizeof m.litCounts);
        std::memset(m.distCounts, 0, sizeof m.distCounts);
        Vok32s room = kBlockEntries;
        voksDeflateLZ77_8u(&src, &len, &pos, src, kWindow, m.head.data(), m.prev.data(), kHash, m.litCounts,
                           m.distCounts, m.litLen.data(), m.dist.data(), &room, level, 2);
        Vok32u n = Vok32u(kBlockEntries - room);
        Vok32u lc[286], dc[30];
        // In the matcher's arrays codeOrCount holds a count; the table builder wants plain counts
        // and returns entries where the same field holds the code.
        for (int k = 0; k < 286; ++k) lc[k] = m.litCounts[k].codeOrCount;
        for (int k = 0; k < 30; ++k) dc[k] = m.distCounts[k].codeOrCount;
        // The end-of-block symbol is written once per block by this function, so it must have a
        // count here or it would get no code.
        lc[256] = 1;
        VokDeflateCodeEntry lit[286], dist[30];
        voksDeflateLZ77FastestGenHuffTable_8u(lc, dc, lit, dist);
        uint8_t header[320] = {};
        Vok32u headerBytes = 0, headerBits = 0;
        voksDeflateLZ77FastestGenHeader_8u(lit, dist, header, &headerBytes, &headerBits);
        // The generated header starts with a block's three bits of its own;
        // this block's final flag takes their place.
        bits.put(len == 0 ? 1u : 0u, 1);
        // Block type 2 means dynamic Huffman codes. The final flag before it depends on the
        // remaining length, which is known only once the matcher has run.
        bits.put(2, 2);
        // Copies the header from bit 3 in chunks of up to 8 bits. As b % 8 stays 3, a chunk
        // usually spans two bytes. With headerBits of 20 the chunks start at 3, 11 and 19 and take
        // 8, 8 and 1 bits; the mask removes whatever follows the last header bit.
        for (Vok32u b = 3; b < headerBits; b += 8) {
            const Vok32u k = std::min<Vok32u>(8, headerBits - b);
            const uint32_t two = uint32_t(header[b / 8]) | (uint32_t(header[b / 8 + 1]) << 8);
            bits.put((two >> (b % 8)) & ((1u << k) - 1u), k);
        }
        voksDeflateHuff_8u(m.litLen.data(), m.dist.data(), n, &bits.pending, &bits.count, lit, dist, out.data(),
                           &bits.index);
        bits.put(lit[256].codeOrCount, lit[256].length);
    } while (len > 0);
    // Pads the last byte with zeros. The preceding put left count below 8, so with 3 bits pending
    // this adds 5 and flushes one byte.
    if (bits.count > 0) bits.put(0, 8 - bits.count);
    return bits.index;
}

#if defined(VOKDC_HAVE_PEERS)
// The stream length zn is passed separately because the vector is sized for the worst case and is
// longer than the stream it holds.
bool inflatesTo(const std::vector<uint8_t>& z, size_t zn, const std::vector<uint8_t>& in) {
    z_stream s;
    std::memset(&s, 0, sizeof s);
    if (inflateInit2(&s, -15) != Z_OK) return false;
    std::vector<uint8_t> back(in.size() + 16);
    s.next_in = const_cast<Bytef*>(z.data());
    s.avail_in = uInt(zn);
    s.next_out = back.data();
    s.avail_out = uInt(back.size());
    int rc = inflate(&s, Z_FINISH);
    size_t got = s.total_out;
    inflateEnd(&s);
    return rc == Z_STREAM_END && got == in.size() && std::memcmp(back.data(), in.data(), got) == 0;
}

size_t zlibDeflate(const std::vector<uint8_t>& in, int level, std::vector<uint8_t>& out) {
    z_stream s;
    std::memset(&s, 0, sizeof s);
    deflateInit2(&s, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound reads the stream's settings, so it must follow deflateInit2. Repeated runs on
    // the same input resize to the same length, so the buffer is not reallocated.
    out.resize(deflateBound(&s, uLong(in.size())));
    s.next_in = const_cast<Bytef*>(in.data());
    s.avail_in = uInt(in.size());
    s.next_out = out.data();
    s.avail_out = uInt(out.size());
    deflate(&s, Z_FINISH);
    size_t n = s.total_out;
    deflateEnd(&s);
    return n;
}
#endif

// For each input of at least 65536 bytes and each level this registers the matcher alone and the
// chained stages, plus two peers when they are available. The lambdas refer to the inputs, which
// must remain in place until the benchmarks run.
void registerDeflateLz77(const std::vector<Input>& inputs) {
    for (const Input& input : inputs) {
        if (input.data.size() < 65536) continue;
        for (Vok32s level : {1, 6, 9}) {
            const std::string lv = std::to_string(level);
            benchmark::RegisterBenchmark(
                benchmarkName("deflate-lz77-L" + lv, "vok", input).c_str(), [&input, level](benchmark::State& state) {
                    MatchState m;
                    size_t entries = 0;
                    for (auto _ : state) {
                        entries = matchAll(m, input.data, level);
                        benchmark::DoNotOptimize(entries);
                        benchmark::ClobberMemory();
                    }
                    state.counters["entries"] = double(entries);
                    reportThroughput(state, input.data.size(), input.data.size());
                });
            benchmark::RegisterBenchmark(
                benchmarkName("deflate-stream-L" + lv, "vok", input).c_str(), [&input, level](benchmark::State& state) {
                    MatchState m;
                    std::vector<uint8_t> out;
                    // This run before timing supplies the stream to check and brings the output
                    // buffer to its full size, so the timed runs need not allocate it.
                    size_t n = deflateByStages(m, input.data, level, out);
#if defined(VOKDC_HAVE_PEERS)
                    if (!inflatesTo(out, n, input.data)) {
                        state.SkipWithError("the chained stages do not inflate to the input");
                        return;
                    }
#endif
                    for (auto _ : state) {
                        n = deflateByStages(m, input.data, level, out);
                        benchmark::DoNotOptimize(n);
                        benchmark::ClobberMemory();
                    }
                    state.counters["bytes_out"] = double(n);
                    reportThroughput(state, input.data.size(), input.data.size());
                });
#if defined(VOKDC_HAVE_PEERS)
            benchmark::RegisterBenchmark(
                benchmarkName("deflate-stream-L" + lv, "zlib", input).c_str(),
                [&input, level](benchmark::State& state) {
                    std::vector<uint8_t> out;
                    size_t n = 0;
                    for (auto _ : state) {
                        n = zlibDeflate(input.data, level, out);
                        benchmark::DoNotOptimize(n);
                    }
                    state.counters["bytes_out"] = double(n);
                    reportThroughput(state, input.data.size(), input.data.size());
                });
            benchmark::RegisterBenchmark(
                benchmarkName("deflate-stream-L" + lv, "libdeflate", input).c_str(),
                [&input, level](benchmark::State& state) {
                    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
                    std::vector<uint8_t> out(libdeflate_deflate_compress_bound(c, input.data.size()));
                    size_t n = 0;
                    for (auto _ : state) {
                        n = libdeflate_deflate_compress(c, input.data.data(), input.data.size(), out.data(),
                                                        out.size());
                        benchmark::DoNotOptimize(n);
                    }
                    libdeflate_free_compressor(c);
                    state.counters["bytes_out"] = double(n);
                    reportThroughput(state, input.data.size(), input.data.size());
                });
#endif
        }
    }
}

}  // namespace

VOKDC_BENCH_FAMILY("deflate-lz77", &registerDeflateLz77);

}  // namespace vok::bench
