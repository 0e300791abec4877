/*
 * inflate_zlib_diff_fuzz.cpp - raw deflate decoding through the inflate
 * stages against zlib's inflate.
 *
 * Input layout: byte 0 mode (bit 0: the rest is a raw deflate stream as it
 * stands; otherwise the rest is data that zlib compresses first), byte 1
 * zlib level and strategy, bytes 2-3 piece sizes for the second decode,
 * bytes 4-11 four damage points (16-bit positions, applied when bit 1 of
 * the mode is set: each flips one bit of the stream), then the payload.
 *
 * The stream is decoded by the test driver that does the caller's part
 * (block headers, stored blocks, code lengths, window), once whole and once
 * in pieces; both must succeed exactly when zlib does and then give zlib's
 * bytes. Every buffer is its own heap block, so the sanitizers catch any
 * access outside the caller's buffers.
 */
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "inflate_driver.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kHeader = 12;
constexpr size_t kCapacity = 1 << 18;

#define VOK_REQUIRE(cond)                                                      \
    do {                                                                       \
        if (!(cond)) {                                                         \
            std::fprintf(stderr, "inflate_zlib_diff_fuzz: %s fails\n", #cond); \
            __builtin_trap();                                                  \
        }                                                                      \
    } while (0)

uint32_t get(const uint8_t* d, size_t n, size_t at) { return at < n ? d[at] : 0; }

bool zlibCompress(const Bytes& in, int level, int strategy, Bytes& out) {
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy) != Z_OK) return false;
    out.resize(deflateBound(&z, in.size()) + 16);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int r = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return r == Z_STREAM_END;
}

// zlib's verdict: the bytes of a stream that ends within kCapacity, or false.
bool zlibInflate(const Bytes& stream, Bytes& out) {
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (inflateInit2(&z, -15) != Z_OK) return false;
    out.assign(kCapacity + 1, 0);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int r = inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    return r == Z_STREAM_END && out.size() <= kCapacity;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint32_t mode = get(data, size, 0);
    const uint32_t params = get(data, size, 1);
    Bytes payload(size > kHeader ? data + kHeader : data + size, data + size);
    Bytes stream;
    if (mode & 1) {
        stream = payload;
    } else {
        static const int kStrategies[5] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
        if (!zlibCompress(payload, static_cast<int>(params % 10), kStrategies[(params / 10) % 5], stream)) return 0;
    }
    if ((mode & 2) && !stream.empty()) {
        for (int k = 0; k < 4; ++k) {
            uint32_t at = get(data, size, 4 + 2 * k) | get(data, size, 5 + 2 * k) << 8;
            stream[(at >> 3) % stream.size()] ^= static_cast<uint8_t>(1u << (at & 7));
        }
    }

    Bytes expect;
    const bool zlibOk = zlibInflate(stream, expect);
    vok::testing::InflateOutcome whole = vok::testing::inflateRaw(stream, kCapacity);
    const size_t maxIn = 1 + get(data, size, 2) % 64;
    const size_t maxOut = 1 + get(data, size, 3) * 37;
    vok::testing::InflateOutcome pieces = vok::testing::inflateRaw(stream, kCapacity, maxIn, maxOut, size);
    VOK_REQUIRE((whole.status == vokStatusOk) == zlibOk);
    VOK_REQUIRE((pieces.status == vokStatusOk) == zlibOk);
    if (zlibOk) {
        VOK_REQUIRE(whole.data == expect);
        VOK_REQUIRE(pieces.data == expect);
    }
    if (!(mode & 3)) VOK_REQUIRE(zlibOk && expect == payload);
    return 0;
}
