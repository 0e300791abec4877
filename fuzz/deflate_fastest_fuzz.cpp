/*
 * deflate_fastest_fuzz.cpp - the fastest deflate mode with and without a
 * preset dictionary, decoded by the codec layer's inflater with the same
 * dictionary, whole and in random pieces; damaged streams must only fail.
 *
 * Input layout (the seeds are those of inflate_codec_fuzz):
 *   0      bits 0-1 framing (0 raw, 1 zlib, 2 and 3 gzip, which takes no
 *          dictionary); bit 2 the fixed code; bit 3 apply the damage points
 *   1      dictionary share: the first (payload * byte / 256) bytes of the
 *          payload are the dictionary, the rest the data
 *   2      largest piece written to the encoder (0: whole)
 *   3      largest input and output piece of the decoder (0: whole)
 *   4-7    two damage points (16-bit bit positions, each flips one bit)
 *   8-     payload
 * Every piece is its own heap block of exactly its size, so the sanitizers
 * catch any access outside the buffers given.
 */
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "deflate_fastest_encoder.h"
#include "inflate_decoder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using vok::codecs::DeflateFraming;
using vok::codecs::InflateStatus;

constexpr size_t kHeader = 8;

#define VOK_REQUIRE(cond)                                                    \
    do {                                                                     \
        if (!(cond)) {                                                       \
            std::fprintf(stderr, "deflate_fastest_fuzz: %s fails\n", #cond); \
            __builtin_trap();                                                \
        }                                                                    \
    } while (0)

uint32_t get(const uint8_t* d, size_t n, size_t at) { return at < n ? d[at] : 0; }

struct Prng {
    uint64_t s;
    size_t below(size_t bound) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return size_t(s >> 33) % bound;
    }
};

InflateStatus decodeInPieces(const Bytes& stream, DeflateFraming framing, const Bytes* dict, size_t maxPiece,
                             uint64_t seed, Bytes& outData, size_t limit) {
    vok::codecs::InflateDecoder dec(framing);
    if (dict) VOK_REQUIRE(dec.setDictionary(dict->data(), dict->size()));
    Prng rng{seed};
    size_t fed = 0;
    for (;;) {
        size_t inSize = maxPiece == 0 ? stream.size() - fed : rng.below(maxPiece + 1);
        if (inSize > stream.size() - fed) inSize = stream.size() - fed;
        std::unique_ptr<uint8_t[]> in(new uint8_t[inSize ? inSize : 1]);
        if (inSize) std::memcpy(in.get(), stream.data() + fed, inSize);
        size_t at = 0;
        bool full = false;
        do {
            const size_t outSize = maxPiece == 0 ? limit + 1 : 1 + rng.below(maxPiece);
            std::unique_ptr<uint8_t[]> out(new uint8_t[outSize]);
            size_t used = 0, made = 0;
            InflateStatus st = dec.decode(inSize ? in.get() + at : nullptr, inSize - at, used, out.get(), outSize,
                                          made);
            VOK_REQUIRE(used <= inSize - at && made <= outSize);
            at += used;
            outData.insert(outData.end(), out.get(), out.get() + made);
            if (outData.size() > limit) return InflateStatus::OutputFull;
            full = made == outSize;
            if (st != InflateStatus::Ok) return st;
        } while (at < inSize || full);
        fed += inSize;
        if (fed == stream.size() && inSize == 0) return dec.finish();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint32_t mode = get(data, size, 0);
    const DeflateFraming framing =
        (mode & 3) == 0 ? DeflateFraming::Raw : (mode & 3) == 1 ? DeflateFraming::Zlib : DeflateFraming::Gzip;
    const vok::codecs::FastestCode code =
        (mode & 4) ? vok::codecs::FastestCode::Fixed : vok::codecs::FastestCode::Dynamic;
    const Bytes payload(data + (size < kHeader ? size : kHeader), data + size);
    const size_t dictSize = framing == DeflateFraming::Gzip ? 0 : payload.size() * get(data, size, 1) / 256;
    const Bytes dict(payload.begin(), payload.begin() + long(dictSize));
    const Bytes input(payload.begin() + long(dictSize), payload.end());
    const bool useDict = framing != DeflateFraming::Gzip && get(data, size, 1) != 0;

    vok::codecs::FastestDeflateEncoder enc(code, framing);
    if (useDict) VOK_REQUIRE(enc.setDictionary(dict.data(), dict.size()) == vok::codecs::CodecStatus::Ok);
    Bytes stream;
    const size_t piece = get(data, size, 2);
    Prng rng{size};
    for (size_t at = 0; at < input.size();) {
        size_t n = piece == 0 ? input.size() - at : 1 + rng.below(piece * 64);
        if (n > input.size() - at) n = input.size() - at;
        std::unique_ptr<uint8_t[]> chunk(new uint8_t[n]);
        std::memcpy(chunk.get(), input.data() + at, n);
        VOK_REQUIRE(enc.write(chunk.get(), n, stream) == vok::codecs::CodecStatus::Ok);
        at += n;
    }
    VOK_REQUIRE(enc.finish(stream) == vok::codecs::CodecStatus::Ok);

    const size_t maxPiece = get(data, size, 3);
    const bool damaged = (mode & 8) != 0 && !stream.empty();
    if (damaged) {
        for (int k = 0; k < 2; ++k) {
            const size_t bit = (get(data, size, 4 + 2 * k) | get(data, size, 5 + 2 * k) << 8) % (8 * stream.size());
            stream[bit / 8] ^= uint8_t(1u << (bit % 8));
        }
    }
    Bytes out;
    const InflateStatus st =
        decodeInPieces(stream, framing, useDict ? &dict : nullptr, maxPiece, size, out, input.size() + 65536);
    if (!damaged) {
        VOK_REQUIRE(st == InflateStatus::StreamEnd);
        VOK_REQUIRE(out == input);
    }
    return 0;
}
