/*
 * deflate_codec_bench.cpp - whole-stream raw deflate through the codec layer
 * against zlib and libdeflate at the same nominal levels 1, 6 and 9.
 *
 * Names are "deflate-L<level>/<implementation>/<input>"; besides bytes per
 * second of input, every run reports its compressed size as the counter
 * "compressed_bytes". Our stream is checked to inflate back to the input
 * with zlib before it is timed.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "deflate_encoder.h"
#include "inputs.h"
#include "registry.h"

#if defined(VOKDC_HAVE_PEERS)
#include <libdeflate.h>
#include <zlib.h>
#endif

namespace vok::bench {
namespace {

#if defined(VOKDC_HAVE_PEERS)

// Decodes the stream with zlib and compares the result with the input. It returns true only if
// zlib reached the end of the stream, the decoded length matches and the bytes agree, so a
// truncated stream fails just as a wrong one does.
bool inflatesBack(const std::vector<uint8_t>& stream, const std::vector<uint8_t>& in) {
    z_stream z;
    // Zeroing leaves the allocator callbacks null, which tells zlib to use its own allocator.
    std::memset(&z, 0, sizeof z);
    // Negative window bits select raw deflate, without zlib header or checksum trailer; 15 allows
    // the full 32 KiB window.
    if (inflateInit2(&z, -15) != Z_OK) return false;
    // The spare 16 bytes expose a stream that decodes to too much: for a 4096-byte input the
    // buffer holds 4112, so a result of 4100 bytes is seen as a length mismatch.
    std::vector<uint8_t> back(in.size() + 16);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = uInt(stream.size());
    z.next_out = back.data();
    z.avail_out = uInt(back.size());
    int rc = inflate(&z, Z_FINISH);
    size_t got = z.total_out;
    inflateEnd(&z);
    // The length is tested before memcmp, which keeps the comparison inside both buffers.
    return rc == Z_STREAM_END && got == in.size() && std::memcmp(back.data(), in.data(), got) == 0;
}

// Registers nine benchmarks for each input that is large enough: three levels times three
// implementations. The lambdas run after this function has returned and hold the input by
// reference, so the vector must stay alive and unchanged until then. The level is copied because
// the loop variable is gone by that time.
void registerDeflateCodec(const std::vector<Input>& inputs) {
    for (int level : {1, 6, 9}) {
        const std::string op = "deflate-L" + std::to_string(level);
        for (const Input& input : inputs) {
            if (input.data.size() < 4096) continue;
            benchmark::RegisterBenchmark(
                benchmarkName(op, "vok", input).c_str(), [level, &input](benchmark::State& state) {
                    std::vector<uint8_t> out;
                    // Reserving before the timed loop keeps buffer growth out of the measurement
                    // as long as the stream fits; a 4096-byte input reserves 4096 + 512 + 1024 =
                    // 5632 bytes.
                    out.reserve(input.data.size() + input.data.size() / 8 + 1024);
                    if (codecs::deflateCompress(input.data.data(), input.data.size(), level,
                                                codecs::DeflateFraming::Raw, out) != codecs::CodecStatus::Ok ||
                        !inflatesBack(out, input.data)) {
                        state.SkipWithError("the stream does not inflate to the input");
                        return;
                    }
                    for (auto _ : state) {
                        // Clearing drops the previous stream but keeps the capacity, so the
                        // reserved storage is used again.
                        out.clear();
                        codecs::deflateCompress(input.data.data(), input.data.size(), level,
                                                codecs::DeflateFraming::Raw, out);
                        benchmark::DoNotOptimize(out.data());
                    }
                    state.counters["compressed_bytes"] = double(out.size());
                    reportThroughput(state, input.data.size(), input.data.size());
                });
            benchmark::RegisterBenchmark(
                benchmarkName(op, "zlib", input).c_str(), [level, &input](benchmark::State& state) {
                    std::vector<uint8_t> out(compressBound(uLong(input.data.size())));
                    size_t size = 0;
                    for (auto _ : state) {
                        z_stream z;
                        std::memset(&z, 0, sizeof z);
                        // Set-up and release of the zlib state are inside the timed loop, so their
                        // cost counts towards every iteration.
                        deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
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
                benchmarkName(op, "libdeflate", input).c_str(), [level, &input](benchmark::State& state) {
                    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
                    // The bound is asked of the compressor, which must therefore exist first. With
                    // that much room the compression cannot fail for lack of space, which
                    // libdeflate would report as size 0.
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
}

#else

// Without the peer libraries the family still has a callback of the same signature, but it
// registers no benchmarks.
void registerDeflateCodec(const std::vector<Input>&) {}

#endif

}  // namespace

VOKDC_BENCH_FAMILY("deflate-codec", &registerDeflateCodec);

}  // namespace vok::bench
