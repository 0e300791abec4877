/*
 * inflate_codec_fuzz.cpp - the codec layer's inflater on arbitrary bytes in
 * raw, zlib or gzip framing, whole and in random pieces.
 *
 * Input layout (see fuzz/make_seeds.cpp for the seeds):
 *   0      bits 0-1 framing (0 raw, 1 zlib, 2 and 3 gzip); bit 2: the
 *          payload is a stream as it stands, otherwise it is data that our
 *          deflate encoder compresses first; bit 3: apply the damage points
 *   1      encoder level (mod 30)
 *   2      largest input piece (0: whole), 3 largest output piece (0: whole)
 *   4-7    two damage points (16-bit bit positions, each flips one bit)
 *   8-     payload
 * The whole-buffer call and the piecewise decode must agree on the outcome
 * and the bytes; an undamaged stream of our encoder must decode to its data.
 * Every piece is its own heap block of exactly its size, so the sanitizers
 * catch any access outside the buffers given.
 */
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "deflate_encoder.h"
#include "inflate_decoder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using vok::codecs::DeflateFraming;
using vok::codecs::InflateStatus;

constexpr size_t kHeader = 8;
constexpr size_t kCapacity = 1 << 18;

#define VOK_REQUIRE(cond)                                                  \
    do {                                                                   \
        if (!(cond)) {                                                     \
            std::fprintf(stderr, "inflate_codec_fuzz: %s fails\n", #cond); \
            __builtin_trap();                                              \
        }                                                                  \
    } while (0)

uint32_t get(const uint8_t* d, size_t n, size_t at) { return at < n ? d[at] : 0; }

struct Prng {
    uint64_t s;
    size_t below(size_t bound) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return size_t(s >> 33) % bound;
    }
};

struct Outcome {
    InflateStatus status;
    Bytes data;
};

Outcome decodeInPieces(const Bytes& stream, DeflateFraming framing, size_t maxIn, size_t maxOut, uint64_t seed) {
    Outcome r{InflateStatus::Ok, {}};
    vok::codecs::InflateDecoder dec(framing);
    Prng rng{seed};
    size_t fed = 0;
    for (;;) {
        size_t inSize = maxIn == 0 ? stream.size() - fed : rng.below(maxIn + 1);
        if (inSize > stream.size() - fed) inSize = stream.size() - fed;
        std::unique_ptr<uint8_t[]> in(new uint8_t[inSize ? inSize : 1]);
        if (inSize) std::memcpy(in.get(), stream.data() + fed, inSize);
        size_t at = 0;
        bool outputFull = false;
        do {
            const size_t outSize = maxOut == 0 ? kCapacity + 1 : rng.below(maxOut + 1);
            std::unique_ptr<uint8_t[]> out(new uint8_t[outSize ? outSize : 1]);
            size_t used = 0, made = 0;
            r.status = dec.decode(inSize ? in.get() + at : nullptr, inSize - at, used, outSize ? out.get() : nullptr,
                                  outSize, made);
            VOK_REQUIRE(used <= inSize - at && made <= outSize);
            at += used;
            r.data.insert(r.data.end(), out.get(), out.get() + made);
            if (r.data.size() > kCapacity) {
                r.status = InflateStatus::OutputFull;
                return r;
            }
            outputFull = made == outSize;
            if (r.status != InflateStatus::Ok) {
                VOK_REQUIRE(dec.totalIn() <= stream.size());
                VOK_REQUIRE(dec.errorOffset() <= stream.size());
                return r;
            }
            // Ok means the input is used up or the output is full.
            VOK_REQUIRE(at == inSize || outputFull);
        } while (at < inSize || outputFull);
        fed += inSize;
        if (fed == stream.size() && inSize == 0) {
            r.status = dec.finish();
            return r;
        }
    }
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
    } else if (vok::codecs::deflateCompress(payload.data(), payload.size(), int(get(data, size, 1) % 30), framing,
                                            stream) != vok::codecs::CodecStatus::Ok) {
        VOK_REQUIRE(false);
    }
    const bool damaged = (mode & 8) != 0 && !stream.empty();
    if (damaged) {
        for (int k = 0; k < 2; ++k) {
            const size_t bit = (get(data, size, 4 + 2 * k) | get(data, size, 5 + 2 * k) << 8) % (8 * stream.size());
            stream[bit / 8] ^= uint8_t(1u << (bit % 8));
        }
    }

    std::unique_ptr<uint8_t[]> whole(new uint8_t[kCapacity]);
    size_t produced = 0;
    uint64_t offset = 0;
    const InflateStatus st =
        vok::codecs::inflateDecompress(stream.data(), stream.size(), framing, whole.get(), kCapacity, produced, &offset);
    VOK_REQUIRE(produced <= kCapacity);
    VOK_REQUIRE(st == InflateStatus::StreamEnd || st == InflateStatus::OutputFull || offset <= stream.size());
    if (!(mode & 4) && !damaged) {
        VOK_REQUIRE(st == InflateStatus::StreamEnd);
        VOK_REQUIRE(produced == payload.size() &&
                    (produced == 0 || std::memcmp(whole.get(), payload.data(), produced) == 0));
    }

    const Outcome pieces = decodeInPieces(stream, framing, get(data, size, 2), get(data, size, 3) * 8,
                                          uint64_t(size) * 977 + get(data, size, 4));
    if (st != InflateStatus::OutputFull && pieces.status != InflateStatus::OutputFull) {
        VOK_REQUIRE(pieces.status == st);
        VOK_REQUIRE(pieces.data.size() == produced &&
                    (produced == 0 || std::memcmp(pieces.data.data(), whole.get(), produced) == 0));
    }
    return 0;
}
