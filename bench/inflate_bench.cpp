/*
 * inflate_bench.cpp - whole-buffer decompression of raw deflate streams:
 * the codec layer's inflater against zlib's inflate, ISA-L's isal_inflate
 * and libdeflate_deflate_decompress.
 *
 * Every implementation decodes the same stream, zlib's level-6 raw deflate
 * output of the input, into a buffer of exactly the input's size. Names are
 * "inflate/<implementation>/<input>"; throughput is bytes per second of
 * decompressed output. Each implementation's result is compared with the
 * input before it is timed.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "inflate_decoder.h"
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

using Bytes = std::vector<uint8_t>;

// zlib level 6 raw deflate of an input, made once per input.
const Bytes& streamOf(const Input& input) {
    // Keyed by the address of the Input, so the list from loadInputs must stay in place.
    // References into a std::map survive later insertions, so a stream handed out earlier remains
    // valid.
    static std::map<const Input*, Bytes> streams;
    auto it = streams.find(&input);
    if (it != streams.end()) return it->second;
    z_stream z;
    std::memset(&z, 0, sizeof z);
    // Negative window bits make zlib write raw deflate with a 32 KiB window and no header or
    // trailer, the format each decoder below is set to read.
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound covers the worst case for one call, so a single deflate with Z_FINISH has room
    // to end the stream; total_out then trims the buffer to the real length.
    Bytes out(deflateBound(&z, uLong(input.data.size())) + 16);
    z.next_in = const_cast<Bytef*>(input.data.data());
    z.avail_in = uInt(input.data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return streams.emplace(&input, std::move(out)).first->second;
}

// Returns 0 unless the decoder reached the end of the stream, which the size check in registerOne
// then reports as a failure.
size_t vokInflate(const Bytes& in, uint8_t* out, size_t capacity) {
    size_t produced = 0;
    if (codecs::inflateDecompress(in.data(), in.size(), codecs::DeflateFraming::Raw, out, capacity, produced) !=
        codecs::InflateStatus::StreamEnd)
        return 0;
    return produced;
}

size_t zlibInflate(const Bytes& in, uint8_t* out, size_t capacity) {
    z_stream z;
    std::memset(&z, 0, sizeof z);
    // The inflate state is allocated and released inside each call, so the timed figure for zlib
    // includes that cost.
    if (inflateInit2(&z, -15) != Z_OK) return 0;
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = out;
    z.avail_out = uInt(capacity);
    const int rc = inflate(&z, Z_FINISH);
    const size_t produced = z.total_out;
    inflateEnd(&z);
    // With Z_FINISH, only Z_STREAM_END means the final block was decoded and fitted the buffer; a
    // truncated stream or a full buffer counts as 0.
    return rc == Z_STREAM_END ? produced : 0;
}

size_t isalInflate(const Bytes& in, uint8_t* out, size_t capacity) {
    // The state is large; one per thread, set up afresh for every stream.
    static thread_local std::unique_ptr<inflate_state> state(new inflate_state);
    isal_inflate_init(state.get());
    state->next_in = const_cast<uint8_t*>(in.data());
    state->avail_in = uint32_t(in.size());
    state->next_out = out;
    state->avail_out = uint32_t(capacity);
    // Set after isal_inflate_init, which resets the state; it selects raw deflate without a
    // checksum.
    state->crc_flag = ISAL_DEFLATE;
    // ISAL_DECOMP_OK is also returned when input or output runs out, so the block state must show
    // that the stream really finished.
    if (isal_inflate(state.get()) != ISAL_DECOMP_OK || state->block_state != ISAL_BLOCK_FINISH) return 0;
    return state->total_out;
}

using InflateFn = size_t (*)(const Bytes&, uint8_t*, size_t);

// The lambda runs long after this function returns. It copies fn but refers to input, which
// therefore has to outlive the benchmark run.
void registerOne(const char* name, InflateFn fn, const Input& input) {
    benchmark::RegisterBenchmark(benchmarkName("inflate", name, input).c_str(), [fn, &input](benchmark::State& state) {
        const Bytes& stream = streamOf(input);
        // The extra byte is not offered to the decoder: the capacity passed is exactly the input
        // size.
        Bytes out(input.data.size() + 1);
        // Building the stream and this checked decode happen before the loop, so neither is timed.
        const size_t n = fn(stream, out.data(), input.data.size());
        if (n != input.data.size() || std::memcmp(out.data(), input.data.data(), n) != 0) {
            state.SkipWithError("the stream does not decode to the input");
            return;
        }
        for (auto _ : state) {
            // Keeps the compiler from dropping the call or the writes to out, whose contents are
            // not read after the check.
            benchmark::DoNotOptimize(fn(stream, out.data(), input.data.size()));
            benchmark::ClobberMemory();
        }
        state.counters["compressed_bytes"] = double(stream.size());
        reportThroughput(state, input.data.size(), input.data.size());
    });
}

void registerInflate(const std::vector<Input>& inputs) {
    for (const Input& input : inputs) {
        // Skips the 64-byte and 1K generated inputs; 64K is the smallest that stays. It also rules
        // out empty inputs, so a result of 0 can only mean failure.
        if (input.data.size() < 4096) continue;
        registerOne("vok", &vokInflate, input);
        registerOne("zlib", &zlibInflate, input);
        registerOne("isal", &isalInflate, input);
        // Registered apart from registerOne because InflateFn has no parameter for a decompressor.
        // One is allocated per run and reused across iterations, so its setup is not timed.
        benchmark::RegisterBenchmark(
            benchmarkName("inflate", "libdeflate", input).c_str(), [&input](benchmark::State& state) {
                const Bytes& stream = streamOf(input);
                libdeflate_decompressor* d = libdeflate_alloc_decompressor();
                Bytes out(input.data.size() + 1);
                size_t n = 0;
                // Passing &n lets libdeflate succeed with short output, so the size is compared
                // too. The order matters: n is looked at only after success, and memcmp only once
                // the sizes agree.
                if (libdeflate_deflate_decompress(d, stream.data(), stream.size(), out.data(), input.data.size(),
                                                  &n) != LIBDEFLATE_SUCCESS ||
                    n != input.data.size() || std::memcmp(out.data(), input.data.data(), n) != 0) {
                    libdeflate_free_decompressor(d);
                    state.SkipWithError("the stream does not decode to the input");
                    return;
                }
                for (auto _ : state) {
                    libdeflate_deflate_decompress(d, stream.data(), stream.size(), out.data(), input.data.size(), &n);
                    benchmark::DoNotOptimize(n);
                    benchmark::ClobberMemory();
                }
                libdeflate_free_decompressor(d);
                state.counters["compressed_bytes"] = double(stream.size());
                reportThroughput(state, input.data.size(), input.data.size());
            });
    }
}

#else

// Keeps the registration below compiling without the peer libraries; the family then adds no
// benchmarks.
void registerInflate(const std::vector<Input>&) {}

#endif

}  // namespace

VOKDC_BENCH_FAMILY("inflate", &registerInflate);

}  // namespace vok::bench
