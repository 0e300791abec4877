/*
 * inflate_codec_diff_fuzz.cpp - the codec layer's inflater against zlib's
 * inflate, in raw, zlib and gzip framing.
 *
 * Input layout: the header of inflate_codec_fuzz (byte 0 framing, payload
 * kept as a stream or compressed first, damage flag; byte 1 level and
 * strategy; bytes 2-3 unused; bytes 4-7 two damage points), then the
 * payload; here zlib does the compressing, at level byte1 % 10 with
 * strategy byte1 / 10 % 5.
 *
 * For every stream zlib accepts, ours must accept it too and give the same
 * bytes, ending at the same input byte; and ours must accept nothing that
 * zlib refuses. zlib's gzip mode stops after one member, so a gzip stream is
 * compared on the member zlib decoded, and ours is checked against zlib
 * whenever ours found exactly one member and nothing after it.
 */
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "inflate_decoder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using vok::codecs::DeflateFraming;
using vok::codecs::InflateStatus;

constexpr size_t kHeader = 8;
constexpr size_t kCapacity = 1 << 18;

#define VOK_REQUIRE(cond)                                                       \
    do {                                                                        \
        if (!(cond)) {                                                          \
            std::fprintf(stderr, "inflate_codec_diff_fuzz: %s fails\n", #cond); \
            __builtin_trap();                                                   \
        }                                                                       \
    } while (0)

uint32_t get(const uint8_t* d, size_t n, size_t at) { return at < n ? d[at] : 0; }

int windowBits(DeflateFraming framing) {
    return framing == DeflateFraming::Raw ? -15 : framing == DeflateFraming::Zlib ? 15 : 31;
}

bool zlibCompress(const Bytes& in, int level, int strategy, DeflateFraming framing, Bytes& out) {
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (deflateInit2(&z, level, Z_DEFLATED, windowBits(framing), 8, strategy) != Z_OK) return false;
    out.resize(deflateBound(&z, uLong(in.size())) + 16);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const int r = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return r == Z_STREAM_END;
}

struct Verdict {
    bool accepted = false;
    Bytes data;
    size_t consumed = 0;
};

Verdict zlibInflate(const Bytes& stream, DeflateFraming framing) {
    Verdict v;
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (inflateInit2(&z, windowBits(framing)) != Z_OK) return v;
    v.data.resize(kCapacity);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = uInt(stream.size());
    z.next_out = v.data.data();
    z.avail_out = uInt(v.data.size());
    v.accepted = inflate(&z, Z_FINISH) == Z_STREAM_END;
    v.data.resize(z.total_out);
    v.consumed = z.total_in;
    inflateEnd(&z);
    return v;
}

struct Ours {
    InflateStatus status;
    Bytes data;
    uint64_t consumed;
    uint32_t members;
    bool trailing;
};

Ours oursInflate(const Bytes& stream, DeflateFraming framing) {
    vok::codecs::InflateDecoder dec(framing);
    std::unique_ptr<uint8_t[]> out(new uint8_t[kCapacity]);
    size_t used = 0, made = 0;
    InflateStatus st = dec.decode(stream.data(), stream.size(), used, out.get(), kCapacity, made);
    if (st == InflateStatus::Ok) st = made == kCapacity ? InflateStatus::OutputFull : dec.finish();
    return Ours{st, Bytes(out.get(), out.get() + made), dec.totalIn(), dec.members(), dec.trailingData()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint32_t mode = get(data, size, 0);
    const DeflateFraming framing =
        (mode & 3) == 0 ? DeflateFraming::Raw : (mode & 3) == 1 ? DeflateFraming::Zlib : DeflateFraming::Gzip;
    const Bytes payload(data + (size < kHeader ? size : kHeader), data + size);
    Bytes stream;
    if (mode & 4) {
        stream = payload;
    } else {
        const uint32_t p = get(data, size, 1);
        const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
        if (!zlibCompress(payload, int(p % 10), strategies[p / 10 % 5], framing, stream)) return 0;
    }
    if ((mode & 8) && !stream.empty()) {
        for (int k = 0; k < 2; ++k) {
            const size_t bit = (get(data, size, 4 + 2 * k) | get(data, size, 5 + 2 * k) << 8) % (8 * stream.size());
            stream[bit / 8] ^= uint8_t(1u << (bit % 8));
        }
    }

    const Verdict z = zlibInflate(stream, framing);
    const Ours ours = oursInflate(stream, framing);
    if (framing != DeflateFraming::Gzip) {
        VOK_REQUIRE(z.accepted == (ours.status == InflateStatus::StreamEnd));
        if (z.accepted) {
            VOK_REQUIRE(ours.data == z.data);
            VOK_REQUIRE(ours.consumed == z.consumed);
        }
        return 0;
    }
    if (z.accepted) {
        // The member zlib decoded, on its own, is one complete member for us.
        const Bytes member(stream.begin(), stream.begin() + long(z.consumed));
        const Ours one = oursInflate(member, framing);
        VOK_REQUIRE(one.status == InflateStatus::StreamEnd);
        VOK_REQUIRE(one.members == 1 && one.consumed == z.consumed);
        VOK_REQUIRE(one.data == z.data);
    }
    if (ours.status == InflateStatus::StreamEnd && ours.members == 1 && !ours.trailing) {
        VOK_REQUIRE(z.accepted);
        VOK_REQUIRE(ours.data == z.data && z.consumed == stream.size());
    }
    return 0;
}
