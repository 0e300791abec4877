// Preset dictionaries in the codec-layer inflater: zlib's FDICT streams (at
// its levels 1, 6 and 9) and raw streams made with deflateSetDictionary, and
// the fastest encoder's dictionary streams, decode with the same dictionary,
// whole and in small pieces; a missing or different dictionary is refused.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "datagen.h"
#include "deflate_fastest_encoder.h"
#include "inflate_decoder.h"

#if defined(VOKDC_HAVE_PEERS)
#include <zlib.h>
#endif

namespace {

using vok::codecs::DeflateFraming;
using vok::codecs::InflateDecoder;
using vok::codecs::InflateStatus;

// Decodes in pieces of at most `piece` bytes of input and of output.
InflateStatus decodeWith(const std::vector<uint8_t>& stream, DeflateFraming framing,
                         const std::vector<uint8_t>* dict, size_t piece, std::vector<uint8_t>& out) {
    // Feeds the decoder until it reports something other than Ok, and passes that status on
    // unchanged, so callers can tell StreamEnd from NeedDictionary.
    InflateDecoder dec(framing);
    // A dictionary refused up front comes back as LibraryError, which none of the tests expect, so
    // it can't pass for a refusal by decode().
    if (dict && !dec.setDictionary(dict->data(), dict->size())) return InflateStatus::LibraryError;
    out.clear();
    size_t at = 0;
    std::vector<uint8_t> buf(piece);
    // The bound turns a decoder that keeps answering Ok without progress into a failed test
    // instead of a hang.
    for (int guard = 0; guard < 10000000; ++guard) {
        size_t used = 0, made = 0;
        // Once the input is used up n is 0, yet the calls go on, because the decoder may still
        // hold output that did not fit in buf.
        const size_t n = std::min(piece, stream.size() - at);
        InflateStatus st = dec.decode(stream.data() + at, n, used, buf.data(), buf.size(), made);
        at += used;
        // Output is taken before the status is looked at, since the call that ends the stream can
        // also deliver its last bytes.
        out.insert(out.end(), buf.begin(), buf.begin() + long(made));
        if (st != InflateStatus::Ok) return st;
        // With no input left and a call that moved nothing, more calls can't help, so finish()
        // gives the verdict.
        if (at == stream.size() && made == 0 && used == 0) return dec.finish();
    }
    return InflateStatus::LibraryError;
}

// Builds data that opens with the dictionary's tail and goes on with text. Random bytes hardly
// repeat by themselves, so long matches in the first part have to reach into the dictionary.
std::vector<uint8_t> sample(size_t dictSize, size_t tailSize, std::vector<uint8_t>& dict) {
    dict = vok::datagen::generate(vok::datagen::Kind::Random, dictSize, 3);
    // Each copied byte lies exactly `reuse` bytes after its original, so the cap of 20000 keeps
    // that distance inside deflate's 32768-byte window even for a 70000-byte dictionary.
    const size_t reuse = std::min<size_t>(dictSize, 20000);
    std::vector<uint8_t> data(dict.end() - long(reuse), dict.end());
    std::vector<uint8_t> tail = vok::datagen::generate(vok::datagen::Kind::Text, tailSize, 4);
    data.insert(data.end(), tail.begin(), tail.end());
    return data;
}

TEST(InflateDictionary, FastestEncoderStreams) {
    std::vector<uint8_t> dict;
    std::vector<uint8_t> data = sample(50000, 30000, dict);
    // A zlib header names its dictionary by checksum, while a raw stream has no such field, so
    // both ways of accepting one are covered.
    for (DeflateFraming f : {DeflateFraming::Zlib, DeflateFraming::Raw}) {
        vok::codecs::FastestDeflateEncoder enc(vok::codecs::FastestCode::Dynamic, f);
        ASSERT_EQ(enc.setDictionary(dict.data(), dict.size()), vok::codecs::CodecStatus::Ok);
        std::vector<uint8_t> s;
        enc.write(data.data(), data.size(), s);
        enc.finish(s);
        for (size_t piece : {size_t(1) << 20, size_t(7)}) {
            std::vector<uint8_t> out;
            EXPECT_EQ(decodeWith(s, f, &dict, piece, out), InflateStatus::StreamEnd) << piece;
            EXPECT_EQ(out, data);
        }
    }
}

TEST(InflateDictionary, RefusedWithoutTheRightDictionary) {
    std::vector<uint8_t> dict;
    std::vector<uint8_t> data = sample(5000, 1000, dict);
    vok::codecs::FastestDeflateEncoder enc(vok::codecs::FastestCode::Fixed, DeflateFraming::Zlib);
    enc.setDictionary(dict.data(), dict.size());
    std::vector<uint8_t> s;
    enc.write(data.data(), data.size(), s);
    enc.finish(s);
    std::vector<uint8_t> out;
    EXPECT_EQ(decodeWith(s, DeflateFraming::Zlib, nullptr, 1 << 20, out), InflateStatus::NeedDictionary);
    std::vector<uint8_t> other = dict;
    // One flipped bit keeps the length but changes the checksum. The expected status is
    // NeedDictionary, so setDictionary() has to accept the bytes and decode() has to refuse them.
    other[0] ^= 1;
    EXPECT_EQ(decodeWith(s, DeflateFraming::Zlib, &other, 1 << 20, out), InflateStatus::NeedDictionary);

    // The gzip format has no field for a preset dictionary.
    InflateDecoder gz(DeflateFraming::Gzip);
    EXPECT_FALSE(gz.setDictionary(dict.data(), dict.size()));
    InflateDecoder late(DeflateFraming::Zlib);
    size_t used = 0, made = 0;
    // A single input byte with no room for output is enough to start the stream, and from then on
    // a dictionary comes too late.
    late.decode(s.data(), 1, used, out.data(), 0, made);
    EXPECT_FALSE(late.setDictionary(dict.data(), dict.size()));
}

#if defined(VOKDC_HAVE_PEERS)
std::vector<uint8_t> zlibWithDictionary(const std::vector<uint8_t>& data, const std::vector<uint8_t>& dict,
                                        int level, int windowBits) {
    z_stream z;
    // Zeroed allocator fields make zlib use its own malloc and free.
    std::memset(&z, 0, sizeof z);
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // zlib takes the dictionary after deflateInit2 and, for a zlib-wrapped stream, only before the
    // first deflate call.
    EXPECT_EQ(deflateSetDictionary(&z, dict.data(), uInt(dict.size())), Z_OK);
    // A single Z_FINISH call returns Z_STREAM_END only if the whole stream fits, hence a buffer
    // sized from the bound.
    std::vector<uint8_t> out(deflateBound(&z, uLong(data.size())) + 64);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

TEST(InflateDictionary, ZlibStreamsWithDictionaries) {
    // The sizes are one byte, too short for a match, then less than a window, exactly a window,
    // and more than a window.
    for (size_t dictSize : {size_t(1), size_t(300), size_t(32768), size_t(70000)}) {
        std::vector<uint8_t> dict;
        std::vector<uint8_t> data = sample(dictSize, 20000, dict);
        for (int level : {1, 6, 9}) {
            // zlib reads 15 as a 32 KiB window with the zlib wrapper and -15 as the same window
            // without header or trailer.
            for (int bits : {15, -15}) {
                const DeflateFraming f = bits > 0 ? DeflateFraming::Zlib : DeflateFraming::Raw;
                std::vector<uint8_t> s = zlibWithDictionary(data, dict, level, bits);
                // The zlib header is 2 bytes plus a 4-byte dictionary checksum, so pieces of 5 cut
                // it inside the checksum.
                for (size_t piece : {size_t(1) << 20, size_t(5)}) {
                    std::vector<uint8_t> out;
                    EXPECT_EQ(decodeWith(s, f, &dict, piece, out), InflateStatus::StreamEnd)
                        << dictSize << " " << level << " " << bits << " " << piece;
                    EXPECT_EQ(out, data);
                }
            }
        }
    }
}
#endif

}  // namespace
