/*
 * deflate_fastest_bench.cpp - the fastest deflate mode of the codec layer
 * (dynamic codes per block, and the fixed code) against the peers' fastest
 * levels: ISA-L's isal_deflate at level 1, zlib level 1 and libdeflate
 * level 1, whole raw streams on the same inputs.
 *
 * Names are "deflate-fastest/<implementation>/<input>"; every run reports
 * its compressed size as the counter "compressed_bytes". Our streams are
 * checked to inflate back to the input with zlib before they are timed.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "deflate_fastest_encoder.h"
#include "inputs.h"
#include "registry.h"

#if defined(VOKDC_HAVE_PEERS)
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>
#endif

namespace vok::bench {
namespace {

#if defined(VOKDC_HAVE_PEERS)

// Accepts a stream only if zlib decodes it to its end and the output equals the input in length
// and content. Both modes of our encoder pass through this check, since the decoder learns from
// the stream itself whether a block uses fixed or dynamic codes.
bool rawInflatesTo(const std::vector<uint8_t>& stream, const std::vector<uint8_t>& in) {
    z_stream z;
    std::memset(&z, 0, sizeof z);
    // Window bits of -15 mean raw deflate with a 32 KiB window, matching the Raw framing requested
    // from the encoder. A stream with a zlib or gzip header would not be accepted as such here.
    if (inflateInit2(&z, -15) != Z_OK) return false;
    // The buffer is slightly larger than the input, so surplus output of up to 16 bytes is counted
    // in total_out and fails the length test.
    std::vector<uint8_t> back(in.size() + 16);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = uInt(stream.size());
    z.next_out = back.data();
    z.avail_out = uInt(back.size());
    int rc = inflate(&z, Z_FINISH);
    size_t got = z.total_out;
    inflateEnd(&z);
    return rc == Z_STREAM_END && got == in.size() && std::memcmp(back.data(), in.data(), got) == 0;
}

// Registers one benchmark of our encoder. The code argument selects the mode while name only
// labels the result, so the caller has to keep the two in step. The lambda copies code but refers
// to input, which must outlive the registration.
void registerOurs(const Input& input, codecs::FastestCode code, const char* name) {
    benchmark::RegisterBenchmark(
        benchmarkName("deflate-fastest", name, input).c_str(), [code, &input](benchmark::State& state) {
            std::vector<uint8_t> out;
            out.reserve(input.data.size() + input.data.size() / 8 + 1024);
            // This untimed run both verifies the stream and touches the output buffer before
            // measuring starts. An encoder error short-circuits the test, so a failed stream is
            // never handed to zlib.
            if (codecs::deflateFastestCompress(input.data.data(), input.data.size(), code,
                                               codecs::DeflateFraming::Raw, out) != codecs::CodecStatus::Ok ||
                !rawInflatesTo(out, input.data)) {
                state.SkipWithError("the stream does not inflate to the input");
                return;
            }
            for (auto _ : state) {
                // The stream is discarded but its capacity kept; the size reported after the loop
                // is that of the last iteration.
                out.clear();
                codecs::deflateFastestCompress(input.data.data(), input.data.size(), code,
                                               codecs::DeflateFraming::Raw, out);
                benchmark::DoNotOptimize(out.data());
            }
            state.counters["compressed_bytes"] = double(out.size());
            reportThroughput(state, input.data.size(), input.data.size());
        });
}

// Registers five benchmarks per input of at least 4096 bytes: our two modes and three peers at
// level 1.
void registerDeflateFastest(const std::vector<Input>& inputs) {
    for (const Input& input : inputs) {
        if (input.data.size() < 4096) continue;
        registerOurs(input, codecs::FastestCode::Dynamic, "vok");
        registerOurs(input, codecs::FastestCode::Fixed, "vok-fixed");
        benchmark::RegisterBenchmark(
            benchmarkName("deflate-fastest", "isal-L1", input).c_str(), [&input](benchmark::State& state) {
                // ISA-L needs a caller-supplied work buffer for levels above 0. It is allocated
                // once, outside the timed loop, and lent to each new stream.
                std::vector<uint8_t> levelBuf(ISAL_DEF_LVL1_DEFAULT);
                std::vector<uint8_t> out(input.data.size() + input.data.size() / 8 + 1024);
                size_t size = 0;
                for (auto _ : state) {
                    isal_zstream z;
                    // Initialization has to come before the field assignments because it resets
                    // the stream to defaults, among them raw deflate output without a gzip or zlib
                    // wrapper.
                    isal_deflate_init(&z);
                    z.level = 1;
                    z.level_buf = levelBuf.data();
                    z.level_buf_size = uint32_t(levelBuf.size());
                    // Marking the input as complete lets a single call write the final block;
                    // otherwise the encoder would expect more data and leave the stream open.
                    z.end_of_stream = 1;
                    z.flush = NO_FLUSH;
                    z.next_in = const_cast<uint8_t*>(input.data.data());
                    z.avail_in = uint32_t(input.data.size());
                    z.next_out = out.data();
                    z.avail_out = uint32_t(out.size());
                    isal_deflate(&z);
                    size = z.total_out;
                    benchmark::DoNotOptimize(out.data());
                }
                state.counters["compressed_bytes"] = double(size);
                reportThroughput(state, input.data.size(), input.data.size());
            });
        benchmark::RegisterBenchmark(
            benchmarkName("deflate-fastest", "zlib-L1", input).c_str(), [&input](benchmark::State& state) {
                std::vector<uint8_t> out(compressBound(uLong(input.data.size())));
                size_t size = 0;
                for (auto _ : state) {
                    z_stream z;
                    std::memset(&z, 0, sizeof z);
                    // The zlib state is created and released in each iteration, so this figure
                    // includes allocation, unlike the libdeflate one, whose compressor is reused.
                    deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
                    z.next_in = const_cast<Bytef*>(input.data.data());
                    z.avail_in = uInt(input.data.size());
                    z.next_out = out.data();
                    z.avail_out = uInt(out.size());
                    deflate(&z, Z_FINISH);
                    size = z.total_out;
                    deflateEnd(&z);
                    benchmark::DoNotOptimize(out.data());
                }
                state.counters["compressed_bytes"] = double(size);
                reportThroughput(state, input.data.size(), input.data.size());
            });
        benchmark::RegisterBenchmark(
            benchmarkName("deflate-fastest", "libdeflate-L1", input).c_str(), [&input](benchmark::State& state) {
                // One compressor serves all iterations and is freed after the loop, which leaves
                // its allocation outside the timing.
                libdeflate_compressor* c = libdeflate_alloc_compressor(1);
                std::vector<uint8_t> out(libdeflate_deflate_compress_bound(c, input.data.size()));
                size_t size = 0;
                for (auto _ : state) {
                    size = libdeflate_deflate_compress(c, input.data.data(), input.data.size(), out.data(),
                                                       out.size());
                    benchmark::DoNotOptimize(out.data());
                }
                libdeflate_free_compressor(c);
                state.counters["compressed_bytes"] = double(size);
                reportThroughput(state, input.data.size(), input.data.size());
            });
    }
}

#else

// Keeps the registration at the end of the file valid when the peers are absent; the family is
// then empty, including our own encoder, whose check depends on zlib.
void registerDeflateFastest(const std::vector<Input>&) {}

#endif

}  // namespace

VOKDC_BENCH_FAMILY("deflate-fastest", &registerDeflateFastest);

}  // namespace vok::bench
