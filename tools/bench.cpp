/*
 * bench.cpp - "vokdc bench": the library's codecs beside the peer libraries
 * on the same inputs, in one run.
 *
 * Every implementation compresses every input at every level of its codec,
 * decompresses its own output and must give back the input byte for byte;
 * our streams are also decoded by a peer when one is linked in, so that a
 * stream only our decoder accepts fails the run. Each measurement repeats
 * its operation until at least the least time has passed (and at least
 * three times) and keeps the fastest run. A call is one complete one-shot
 * operation, including setting up its state, for ours and the peers alike.
 *
 * Deflate is measured as raw streams (no zlib or gzip framing), so the
 * figures compare the deflate coders alone, without checksums.
 */
#include "bench.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "datagen.h"
#include "deflate_encoder.h"
#include "deflate_fastest_encoder.h"
#include "file_io.h"
#include "inflate_decoder.h"

#if defined(VOKDC_HAVE_PEERS)
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>
#endif

namespace vok::tool {
namespace {

using Bytes = std::vector<uint8_t>;

struct Input {
    std::string name;
    Bytes data;
};

// One implementation of a codec: a compressor into out (cleared first) and a
// decompressor into out[0, capacity) that reports the bytes written.
struct Implementation {
    // The name also decides treatment: runBench takes a name beginning with "vokdc" as ours and
    // sends its stream to crossCheck.
    const char* name;
    std::function<bool(const Bytes& in, int level, Bytes& out)> compress;
    std::function<bool(const Bytes& in, uint8_t* out, size_t capacity, size_t& produced)> decompress;
};

struct Codec {
    // crossCheck compares this name with "deflate" and "fastest"; a codec under another name would
    // pass there without a second decoding.
    const char* name;
    const char* framing;
    // Passed unchanged to each compressor of the codec, so a value must be valid for all the
    // implementations listed beside it.
    std::vector<int> levels;
    std::vector<Implementation> implementations;
};

bool oursDeflate(const Bytes& in, int level, Bytes& out) {
    // clear keeps the vector's capacity, so repetitions under timeBest can reuse the memory of the
    // first run.
    out.clear();
    return codecs::deflateCompress(in.data(), in.size(), level, codecs::DeflateFraming::Raw, out) ==
           codecs::CodecStatus::Ok;
}

// The fastest mode, dynamic codes per block or the fixed code; the level
// column of its rows is nominal.
bool oursFastest(const Bytes& in, int, Bytes& out) {
    out.clear();
    return codecs::deflateFastestCompress(in.data(), in.size(), codecs::FastestCode::Dynamic,
                                          codecs::DeflateFraming::Raw, out) == codecs::CodecStatus::Ok;
}

bool oursFastestFixed(const Bytes& in, int, Bytes& out) {
    out.clear();
    return codecs::deflateFastestCompress(in.data(), in.size(), codecs::FastestCode::Fixed,
                                          codecs::DeflateFraming::Raw, out) == codecs::CodecStatus::Ok;
}

bool oursInflate(const Bytes& in, uint8_t* out, size_t capacity, size_t& produced) {
    // Anything but StreamEnd is a failure, so a stream that decodes in part does not count as
    // restored.
    return codecs::inflateDecompress(in.data(), in.size(), codecs::DeflateFraming::Raw, out, capacity, produced) ==
           codecs::InflateStatus::StreamEnd;
}

#if defined(VOKDC_HAVE_PEERS)
bool zlibDeflate(const Bytes& in, int level, Bytes& out) {
    z_stream z;
    std::memset(&z, 0, sizeof z);
    // Negative window bits ask zlib for a raw stream, here with a 32 KiB window; the same -15 in
    // zlibInflate must match, or zlib would look for a header.
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    // The bound depends on the parameters set by deflateInit2, so it is asked for afterwards. With
    // that much room a single Z_FINISH call can complete the stream.
    out.resize(deflateBound(&z, uLong(in.size())));
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    // Z_OK from a Z_FINISH call would mean that output space ran out before the end, so
    // Z_STREAM_END alone is accepted.
    return rc == Z_STREAM_END;
}

bool zlibInflate(const Bytes& in, uint8_t* out, size_t capacity, size_t& produced) {
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (inflateInit2(&z, -15) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = out;
    z.avail_out = uInt(capacity);
    // The whole stream and the whole output buffer are handed over at once, so one call must reach
    // the end of the stream; too little room or a cut-off stream gives another code and so false.
    int rc = inflate(&z, Z_FINISH);
    produced = z.total_out;
    inflateEnd(&z);
    return rc == Z_STREAM_END;
}

bool libdeflateDeflate(const Bytes& in, int level, Bytes& out) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    if (!c) return false;
    out.resize(libdeflate_deflate_compress_bound(c, in.size()));
    size_t n = libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size());
    libdeflate_free_compressor(c);
    out.resize(n);
    // libdeflate returns 0 when the result does not fit the buffer, which is why a zero length is
    // a failure for input that has bytes.
    return n != 0 || in.empty();
}

bool isalDeflate(const Bytes& in, int level, Bytes& out) {
    // ISA-L needs a caller-supplied work buffer from level 1 upwards and none at level 0. The size
    // is the level 1 default, matching the one level that codecList gives this compressor. The
    // vector must outlive the isal_deflate call, since the stream holds a bare pointer to it.
    Bytes levelBuf(level >= 1 ? ISAL_DEF_LVL1_DEFAULT : 0);
    isal_zstream z;
    isal_deflate_init(&z);
    z.level = uint32_t(level);
    z.level_buf = levelBuf.empty() ? nullptr : levelBuf.data();
    z.level_buf_size = uint32_t(levelBuf.size());
    // The input is complete in this one call, so the stream is marked as ending here; otherwise
    // the final block would not be closed.
    z.end_of_stream = 1;
    z.flush = NO_FLUSH;
    // The room is an estimate, the input plus an eighth plus 1024 bytes: 1048576 bytes of input
    // get 1180672. If it were too small, the test of the end state below would report failure.
    out.resize(in.size() + in.size() / 8 + 1024);
    z.next_in = const_cast<uint8_t*>(in.data());
    z.avail_in = uint32_t(in.size());
    z.next_out = out.data();
    z.avail_out = uint32_t(out.size());
    int rc = isal_deflate(&z);
    out.resize(z.total_out);
    // COMP_OK alone does not prove completion, because ISA-L also returns it when the output
    // buffer fills up. The input must be used up and the state machine must have reached its end.
    return rc == COMP_OK && z.avail_in == 0 && z.internal_state.state == ZSTATE_END;
}

bool isalInflate(const Bytes& in, uint8_t* out, size_t capacity, size_t& produced) {
    inflate_state st;
    isal_inflate_init(&st);
    st.next_in = const_cast<uint8_t*>(in.data());
    st.avail_in = uint32_t(in.size());
    st.next_out = out;
    st.avail_out = uint32_t(capacity);
    // Selects raw deflate, with no wrapper to parse and no checksum to compute, as the other
    // decoders here are set up.
    st.crc_flag = ISAL_DEFLATE;
    int rc = isal_inflate_stateless(&st);
    produced = st.total_out;
    return rc == ISAL_DECOMP_OK;
}

bool libdeflateInflate(const Bytes& in, uint8_t* out, size_t capacity, size_t& produced) {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    if (!d) return false;
    // Passing &produced lets libdeflate accept output shorter than capacity. With a null pointer
    // it would demand an exact fill, and runBench's buffer is one byte larger than the data.
    libdeflate_result rc = libdeflate_deflate_decompress(d, in.data(), in.size(), out, capacity, &produced);
    libdeflate_free_decompressor(d);
    return rc == LIBDEFLATE_SUCCESS;
}
#endif

// Builds the table that runBench walks. The order of codecs, levels and implementations here is
// the order of measurement and of the printed rows; without peers just our own entries remain.
std::vector<Codec> codecList() {
    std::vector<Codec> list;
    Codec deflate{"deflate", "raw", {1, 6, 9}, {}};
    deflate.implementations.push_back({"vokdc", oursDeflate, oursInflate});
#if defined(VOKDC_HAVE_PEERS)
    deflate.implementations.push_back({"zlib", zlibDeflate, zlibInflate});
    deflate.implementations.push_back({"libdeflate", libdeflateDeflate, libdeflateInflate});
#endif
    list.push_back(std::move(deflate));
    // The fastest mode beside the peers' fastest levels.
    Codec fastest{"fastest", "raw", {1}, {}};
    fastest.implementations.push_back({"vokdc-fast", oursFastest, oursInflate});
    fastest.implementations.push_back({"vokdc-fixed", oursFastestFixed, oursInflate});
#if defined(VOKDC_HAVE_PEERS)
    fastest.implementations.push_back({"isal", isalDeflate, isalInflate});
    fastest.implementations.push_back({"zlib", zlibDeflate, zlibInflate});
    fastest.implementations.push_back({"libdeflate", libdeflateDeflate, libdeflateInflate});
#endif
    list.push_back(std::move(fastest));
    return list;
}

// A second decoder for our streams, when a peer is linked in.
bool crossCheck(const Codec& codec, const Bytes& stream, const Bytes& original, Bytes& scratch) {
#if defined(VOKDC_HAVE_PEERS)
    if (std::strcmp(codec.name, "deflate") == 0 || std::strcmp(codec.name, "fastest") == 0) {
        size_t produced = 0;
        // One byte more than the original lets an overlong result show up as a different length,
        // and keeps the buffer non-empty.
        scratch.assign(original.size() + 1, 0);
        // The length is compared before the bytes, so memcmp reads no further than the end of
        // original.
        return zlibInflate(stream, scratch.data(), scratch.size(), produced) && produced == original.size() &&
               std::memcmp(scratch.data(), original.data(), produced) == 0;
    }
#else
    (void)codec, (void)stream, (void)original, (void)scratch;
#endif
    // Without peers there is no second opinion, and the round trip through our own decoder in
    // runBench is the sole check.
    return true;
}

std::vector<Input> generatedCorpus() {
    using datagen::Kind;
    struct Part {
        Kind kind;
        size_t size;
    };
    // Three parts of 1 MiB and two of 512 KiB make 4 MiB in all. The fixed seed 1 below gives the
    // same bytes on each run, so that figures from separate runs can be compared.
    const Part parts[] = {{Kind::Text, 1u << 20},
                          {Kind::Binary, 1u << 20},
                          {Kind::Log, 1u << 20},
                          {Kind::Random, 512u << 10},
                          {Kind::Runs, 512u << 10}};
    std::vector<Input> inputs;
    for (const Part& p : parts) inputs.push_back({datagen::kindName(p.kind), datagen::generate(p.kind, p.size, 1)});
    return inputs;
}

bool readInput(const std::string& path, Input& input) {
    int fd = openForReading(path);
    if (fd < 0) return false;
    input.name = path;
    input.data.clear();
    Bytes piece(1u << 20);
    // Collects the file in pieces of up to 1 MiB until a read returns 0, so the size need not be
    // known beforehand. Both ways out of the loop close the descriptor.
    for (;;) {
        long long n = readFully(fd, piece.data(), piece.size());
        if (n < 0) {
            closeFile(fd);
            return false;
        }
        if (n == 0) break;
        input.data.insert(input.data.end(), piece.begin(), piece.begin() + n);
    }
    closeFile(fd);
    return true;
}

// Fastest time of fn over repetitions lasting at least minSeconds.
double timeBest(double minSeconds, const std::function<void()>& fn) {
    using Clock = std::chrono::steady_clock;
    double best = 1e30;
    double total = 0;
    // Both conditions must be met before it stops. With minSeconds 0.05, an operation of 20 ms
    // runs 3 times (60 ms) and one of 4 ms runs 13 times (52 ms).
    for (int runs = 0; runs < 3 || total < minSeconds; ++runs) {
        auto t0 = Clock::now();
        fn();
        double s = std::chrono::duration<double>(Clock::now() - t0).count();
        best = std::min(best, s);
        total += s;
        // Ends the loop even if the clock is too coarse to see fn, in which case total might never
        // reach minSeconds.
        if (runs >= 1000000) break;
    }
    return best;
}

struct Measurement {
    std::string codec, framing, implementation;
    int level = 0;
    std::string input;  // "" for the total over all inputs
    uint64_t bytes = 0, compressedBytes = 0;
    double compressSeconds = 0, decompressSeconds = 0;

    // The zero guards in these three keep infinities and NaN out of the table and the JSON, where
    // they would not be valid numbers.
    double ratio() const { return compressedBytes ? double(bytes) / double(compressedBytes) : 0.0; }
    double compressMBps() const { return compressSeconds > 0 ? double(bytes) / 1e6 / compressSeconds : 0.0; }
    double decompressMBps() const { return decompressSeconds > 0 ? double(bytes) / 1e6 / decompressSeconds : 0.0; }
};

void printTable(const std::vector<Measurement>& rows, const char* title) {
    std::printf("%s\n", title);
    std::printf("%-8s %5s  %-14s %6s %14s %16s\n", "codec", "level", "implementation", "ratio", "compress MB/s",
                "decompress MB/s");
    std::string lastGroup;
    for (const Measurement& m : rows) {
        // A blank line separates groups, as when "deflate/1" turns to "deflate/6". This relies on
        // rows of one codec and level being adjacent, which the loop order in runBench provides.
        std::string group = m.codec + "/" + std::to_string(m.level);
        if (!lastGroup.empty() && group != lastGroup) std::printf("\n");
        lastGroup = group;
        std::printf("%-8s %5d  %-14s %6.3f %14.1f %16.1f\n", m.codec.c_str(), m.level, m.implementation.c_str(),
                    m.ratio(), m.compressMBps(), m.decompressMBps());
    }
}

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            // The escape takes six characters and a terminating zero, so eight bytes are enough.
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

// Prints the rows as array elements, with a comma after each but the last because JSON allows no
// trailing one. The caller prints the brackets around them.
void printJsonRows(const std::vector<Measurement>& rows, bool withInput) {
    for (size_t i = 0; i < rows.size(); ++i) {
        const Measurement& m = rows[i];
        std::printf("    {\"codec\": %s, \"framing\": %s, \"level\": %d, \"implementation\": %s, ",
                    jsonString(m.codec).c_str(), jsonString(m.framing).c_str(), m.level,
                    jsonString(m.implementation).c_str());
        if (withInput) std::printf("\"input\": %s, ", jsonString(m.input).c_str());
        std::printf(
            "\"bytes\": %llu, \"compressed_bytes\": %llu, \"ratio\": %.4f, \"compress_seconds\": %.6g, "
            "\"decompress_seconds\": %.6g, \"compress_mb_per_s\": %.2f, \"decompress_mb_per_s\": %.2f}%s\n",
            (unsigned long long)m.bytes, (unsigned long long)m.compressedBytes, m.ratio(), m.compressSeconds,
            m.decompressSeconds, m.compressMBps(), m.decompressMBps(), i + 1 < rows.size() ? "," : "");
    }
}

}  // namespace

// Measures first and prints afterwards: standard output gets nothing until all round trips have
// passed, so a failed run leaves messages on standard error and no partial table or JSON.
int runBench(const BenchOptions& options) {
    std::vector<Input> inputs;
    const bool generated = options.generated;
    if (generated) inputs = generatedCorpus();
    for (const std::string& path : options.files) {
        Input input;
        if (!readInput(path, input)) {
            std::fprintf(stderr, "vokdc: %s: %s\n", path.c_str(), lastError().c_str());
            return 1;
        }
        // An empty file offers no bytes to form a ratio or a speed from. It is passed over with a
        // message, whereas an unreadable file ends the run.
        if (input.data.empty()) {
            std::fprintf(stderr, "vokdc: %s: empty -- skipped\n", path.c_str());
            continue;
        }
        inputs.push_back(std::move(input));
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "vokdc: bench: no input to measure\n");
        return 1;
    }
    uint64_t totalBytes = 0;
    for (const Input& in : inputs) totalBytes += in.data.size();

    std::vector<Measurement> perInput, totals;
    Bytes compressed, scratch;
    // The implementations of one level take turns on each input, so that
    // the figures set side by side are measured close together in time.
    for (const Codec& codec : codecList()) {
        for (int level : codec.levels) {
            // Index of this group's first total. Implementation k adds to totals[first + k], so
            // the rows pushed next must follow the order of codec.implementations.
            const size_t first = totals.size();
            for (const Implementation& impl : codec.implementations)
                totals.push_back({codec.name, codec.framing, impl.name, level, "", 0, 0, 0, 0});
            for (const Input& in : inputs) {
                for (size_t k = 0; k < codec.implementations.size(); ++k) {
                    const Implementation& impl = codec.implementations[k];
                    Measurement m{codec.name, codec.framing, impl.name, level, in.name, in.data.size(), 0, 0, 0};
                    bool ok = true;
                    m.compressSeconds =
                        timeBest(options.minSeconds, [&] { ok = impl.compress(in.data, level, compressed) && ok; });
                    // A new zero-filled buffer for each measurement keeps an earlier decoder's
                    // output from passing as this one's, and its allocation falls outside the
                    // timed part. The spare byte exposes output that is too long.
                    Bytes restored(in.data.size() + 1);
                    size_t produced = 0;
                    m.decompressSeconds = timeBest(options.minSeconds, [&] {
                        ok = impl.decompress(compressed, restored.data(), restored.size(), produced) && ok;
                    });
                    // ok covers compression as well as decompression. The length test precedes
                    // memcmp, which therefore stays within the input's data.
                    if (!ok || produced != in.data.size() ||
                        std::memcmp(restored.data(), in.data.data(), produced) != 0) {
                        std::fprintf(stderr, "vokdc: bench: %s level %d by %s does not restore %s\n", codec.name,
                                     level, impl.name, in.name.c_str());
                        return 1;
                    }
                    const bool ours = std::strncmp(impl.name, "vokdc", 5) == 0;
                    if (ours && !crossCheck(codec, compressed, in.data, scratch)) {
                        std::fprintf(stderr, "vokdc: bench: our %s stream of %s at level %d fails a peer's decoder\n",
                                     codec.name, in.name.c_str(), level);
                        return 1;
                    }
                    m.compressedBytes = compressed.size();
                    // The reference stays valid because totals gets no new rows until the next
                    // level begins.
                    Measurement& total = totals[first + k];
                    total.bytes += m.bytes;
                    total.compressedBytes += m.compressedBytes;
                    total.compressSeconds += m.compressSeconds;
                    total.decompressSeconds += m.decompressSeconds;
                    perInput.push_back(m);
                }
            }
        }
    }

    // The JSON branch returns before any of the plain text, so standard output holds a single JSON
    // object.
    if (options.json) {
        std::printf("{\n  \"program\": \"vokdc bench\",\n  \"version\": \"%s\",\n", VOKDC_TOOL_VERSION);
        const char* corpus = !generated ? "files" : options.files.empty() ? "generated" : "generated and files";
        std::printf("  \"min_seconds_per_measurement\": %g,\n  \"corpus\": \"%s\",\n  \"inputs\": [\n",
                    options.minSeconds, corpus);
        for (size_t i = 0; i < inputs.size(); ++i) {
            std::printf("    {\"name\": %s, \"bytes\": %llu}%s\n", jsonString(inputs[i].name).c_str(),
                        (unsigned long long)inputs[i].data.size(), i + 1 < inputs.size() ? "," : "");
        }
        std::printf("  ],\n  \"totals\": [\n");
        printJsonRows(totals, false);
        std::printf("  ],\n  \"results\": [\n");
        printJsonRows(perInput, true);
        std::printf("  ]\n}\n");
        return 0;
    }

    const char* what = generated ? (options.files.empty() ? "generated: text, binary, log, random, runs"
                                                          : "generated and files")
                                 : "files";
    // Sizes here are in MiB of 2^20 bytes, while the speeds count 10^6 bytes, as the next line of
    // output says.
    std::printf("vokdc bench: %zu inputs (%s), %.2f MiB in all; deflate as raw streams (no framing);\n",
                inputs.size(), what, double(totalBytes) / (1024.0 * 1024.0));
    std::printf("ratio = input / compressed bytes; MB/s = 10^6 input bytes per second, fastest of repeated\n");
    std::printf("one-shot calls (at least %.2g s each); every output verified to restore its input.\n\n",
                options.minSeconds);
    printTable(totals, "All inputs:");
    if (options.verbose) {
        for (const Input& in : inputs) {
            std::vector<Measurement> rows;
            for (const Measurement& m : perInput) {
                // Picks this input's rows in the order they were measured, which keeps codec and
                // level groups together for printTable.
                if (m.input == in.name) rows.push_back(m);
            }
            std::printf("\n");
            printTable(rows, (in.name + " (" + std::to_string(in.data.size()) + " bytes):").c_str());
        }
    }
    return 0;
}

}  // namespace vok::tool
