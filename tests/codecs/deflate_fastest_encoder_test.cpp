// Tests of the codec layer's fastest deflate mode: both codes and every
// framing, fed in random pieces, decode with our inflater and with zlib to
// the input; stored blocks bound incompressible data and stay reachable for
// later matches; zlib streams with a preset dictionary carry FDICT and
// decode with zlib's inflateSetDictionary; misuse is reported.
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

using vok::codecs::CodecStatus;
using vok::codecs::DeflateFraming;
using vok::codecs::FastestCode;
using vok::codecs::FastestDeflateEncoder;

const DeflateFraming kFramings[] = {DeflateFraming::Raw, DeflateFraming::Zlib, DeflateFraming::Gzip};
const FastestCode kCodes[] = {FastestCode::Dynamic, FastestCode::Fixed};

std::vector<uint8_t> encodeInPieces(const std::vector<uint8_t>& data, FastestCode code, DeflateFraming framing,
                                    uint64_t seed, size_t pieceMax, const std::vector<uint8_t>* dict = nullptr) {
    vok::datagen::Rng rng(seed);
    FastestDeflateEncoder enc(code, framing);
    if (dict) {
        EXPECT_EQ(enc.setDictionary(dict->data(), dict->size()), CodecStatus::Ok);
    }
    std::vector<uint8_t> out;
    size_t at = 0;
    while (at < data.size()) {
        size_t n = pieceMax == 0 ? data.size() : std::min(data.size() - at, size_t(rng.below(pieceMax + 1)));
        EXPECT_EQ(enc.write(data.data() + at, n, out), CodecStatus::Ok);
        at += n;
    }
    EXPECT_EQ(enc.finish(out), CodecStatus::Ok);
    return out;
}

::testing::AssertionResult decodesWithOurs(const std::vector<uint8_t>& stream, DeflateFraming framing,
                                           const std::vector<uint8_t>& expected) {
    std::vector<uint8_t> out;
    auto st = vok::codecs::inflateDecompress(stream.data(), stream.size(), framing, out);
    if (st != vok::codecs::InflateStatus::StreamEnd)
        return ::testing::AssertionFailure() << "inflater: " << vok::codecs::inflateStatusName(st);
    if (out != expected) return ::testing::AssertionFailure() << "inflater: bytes differ";
    return ::testing::AssertionSuccess();
}

#if defined(VOKDC_HAVE_PEERS)
::testing::AssertionResult decodesWithZlib(const std::vector<uint8_t>& stream, DeflateFraming framing,
                                           const std::vector<uint8_t>& expected,
                                           const std::vector<uint8_t>* dict = nullptr) {
    z_stream z;
    std::memset(&z, 0, sizeof z);
    int bits = framing == DeflateFraming::Raw ? -15 : framing == DeflateFraming::Zlib ? 15 : 31;
    if (inflateInit2(&z, bits) != Z_OK) return ::testing::AssertionFailure() << "inflateInit2";
    if (dict && framing == DeflateFraming::Raw) inflateSetDictionary(&z, dict->data(), uInt(dict->size()));
    std::vector<uint8_t> out(expected.size() + 64);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = uInt(stream.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    int rc = inflate(&z, Z_FINISH);
    if (rc == Z_NEED_DICT) {
        if (!dict) {
            inflateEnd(&z);
            return ::testing::AssertionFailure() << "zlib asks for a dictionary";
        }
        if (inflateSetDictionary(&z, dict->data(), uInt(dict->size())) != Z_OK) {
            inflateEnd(&z);
            return ::testing::AssertionFailure() << "zlib rejects the dictionary (Adler-32 differs)";
        }
        rc = inflate(&z, Z_FINISH);
    } else if (dict && framing == DeflateFraming::Zlib) {
        inflateEnd(&z);
        return ::testing::AssertionFailure() << "no FDICT in the zlib header";
    }
    size_t produced = z.total_out;
    inflateEnd(&z);
    if (rc != Z_STREAM_END) return ::testing::AssertionFailure() << "zlib inflate returned " << rc;
    out.resize(produced);
    if (out != expected) return ::testing::AssertionFailure() << "zlib: bytes differ";
    return ::testing::AssertionSuccess();
}
#endif

TEST(FastestDeflateEncoder, EveryCodeAndFramingRoundTrips) {
    for (auto kind : vok::datagen::allKinds()) {
        std::vector<uint8_t> d = vok::datagen::generate(kind, 400000, 3);
        for (FastestCode code : kCodes) {
            for (DeflateFraming f : kFramings) {
                auto s = encodeInPieces(d, code, f, 5, 70000);
                EXPECT_TRUE(decodesWithOurs(s, f, d)) << vok::datagen::kindName(kind);
#if defined(VOKDC_HAVE_PEERS)
                EXPECT_TRUE(decodesWithZlib(s, f, d)) << vok::datagen::kindName(kind);
#endif
            }
        }
    }
}

// The one-shot path reads the input in place; its stream must be the one that
// a single write() and finish() give, block cuts and stored blocks included.
TEST(FastestDeflateEncoder, OneShotMatchesStreaming) {
    const size_t block = FastestDeflateEncoder::kBlockBytes;
    std::vector<uint8_t> mixed = vok::datagen::generate(vok::datagen::Kind::Text, 2 * block + 77, 8);
    std::vector<uint8_t> noise = vok::datagen::generate(vok::datagen::Kind::Random, block + 5000, 9);
    mixed.insert(mixed.end(), noise.begin(), noise.end());
    mixed.insert(mixed.end(), mixed.begin() + 1000, mixed.begin() + 1000 + block);
    const std::vector<std::vector<uint8_t>> inputs = {
        {}, vok::datagen::generate(vok::datagen::Kind::Log, 300, 1),
        vok::datagen::generate(vok::datagen::Kind::Binary, block, 2), mixed};
    for (const auto& d : inputs) {
        for (FastestCode code : kCodes) {
            for (DeflateFraming f : kFramings) {
                std::vector<uint8_t> whole = {0xAB};  // appended to, not replaced
                ASSERT_EQ(vok::codecs::deflateFastestCompress(d.data(), d.size(), code, f, whole), CodecStatus::Ok);
                EXPECT_EQ(std::vector<uint8_t>(whole.begin() + 1, whole.end()), encodeInPieces(d, code, f, 1, 0))
                    << d.size();
                EXPECT_TRUE(decodesWithOurs(std::vector<uint8_t>(whole.begin() + 1, whole.end()), f, d));
            }
        }
    }
    FastestDeflateEncoder used(FastestCode::Dynamic, DeflateFraming::Raw);
    std::vector<uint8_t> out;
    EXPECT_EQ(used.write(mixed.data(), 10, out), CodecStatus::Ok);
    EXPECT_EQ(used.compressWhole(mixed.data(), mixed.size(), out), CodecStatus::BadArgument);
}

TEST(FastestDeflateEncoder, ShortAndEmptyInputs) {
    for (size_t n : {0, 1, 3, 4, 100, 258, 259, 1000}) {
        std::vector<uint8_t> d = vok::datagen::generate(vok::datagen::Kind::Text, n, n);
        for (FastestCode code : kCodes) {
            for (DeflateFraming f : kFramings) {
                auto s = encodeInPieces(d, code, f, n + 1, 7);
                EXPECT_TRUE(decodesWithOurs(s, f, d)) << n;
#if defined(VOKDC_HAVE_PEERS)
                EXPECT_TRUE(decodesWithZlib(s, f, d)) << n;
#endif
            }
        }
    }
}

TEST(FastestDeflateEncoder, DynamicCodeBeatsFixedOnText) {
    std::vector<uint8_t> d = vok::datagen::generate(vok::datagen::Kind::Text, 500000, 2);
    auto dyn = encodeInPieces(d, FastestCode::Dynamic, DeflateFraming::Raw, 1, 0);
    auto fix = encodeInPieces(d, FastestCode::Fixed, DeflateFraming::Raw, 1, 0);
    EXPECT_LT(dyn.size(), fix.size());
    EXPECT_LT(dyn.size(), d.size() / 2);
}

// Random bytes go out stored (bounded size); a later copy of some of them
// is still found, because the stored bytes' positions were inserted: coded
// as literals the random copy would cost more than its own size, matched it
// costs a tenth of it at most. A copy from further back finds fewer of its
// entries (the later stored positions take over slots of the one-entry
// table), so its bound is a quarter of its size.
TEST(FastestDeflateEncoder, StoredBlocksStayReachable) {
    const size_t block = FastestDeflateEncoder::kBlockBytes;
    const size_t stored = block + 5 * (block / 65535 + 1);
    const struct {
        size_t back, bound;
    } cases[] = {{2000, 200}, {8000, 800}, {20000, 5000}};
    for (const auto& c : cases) {
        std::vector<uint8_t> d = vok::datagen::generate(vok::datagen::Kind::Random, block, 4);
        d.insert(d.end(), d.end() - std::ptrdiff_t(c.back), d.end());
        auto s = encodeInPieces(d, FastestCode::Dynamic, DeflateFraming::Raw, 1, 0);
        EXPECT_LE(s.size(), stored + c.bound) << "copy from " << c.back << " bytes back";
        EXPECT_TRUE(decodesWithOurs(s, DeflateFraming::Raw, d));
#if defined(VOKDC_HAVE_PEERS)
        EXPECT_TRUE(decodesWithZlib(s, DeflateFraming::Raw, d));
#endif
    }
}

// The first block's sample chooses the table size (a copy of random bytes,
// all long matches, is no short-match text and moves the stream to the
// smaller table): the dictionary's positions are inserted anew, so that a
// copy of its last 8000 bytes still costs a tenth of its size at most (as
// literals it would cost more than its size).
TEST(FastestDeflateEncoder, DictionaryStaysReachableWhenTheTableChanges) {
    const std::vector<uint8_t> dict = vok::datagen::generate(vok::datagen::Kind::Random, 40000, 8);
    const std::vector<uint8_t> d(dict.end() - 8000, dict.end());
    for (DeflateFraming f : {DeflateFraming::Zlib, DeflateFraming::Raw}) {
        auto s = encodeInPieces(d, FastestCode::Dynamic, f, 3, 0, &dict);
        EXPECT_LE(s.size(), d.size() / 10);
#if defined(VOKDC_HAVE_PEERS)
        EXPECT_TRUE(decodesWithZlib(s, f, d, &dict));
#endif
    }
}

// A block whose sampled head is far more compressible than the rest: the
// room given from the sample's estimate (a few bytes for a run) runs out
// long before the noise after it is coded, and the encoder must stop and be
// resumed without losing or adding a bit.
TEST(FastestDeflateEncoder, EstimateFromAnUnrepresentativeHeadRunsOut) {
    const size_t block = FastestDeflateEncoder::kBlockBytes;
    std::vector<uint8_t> d(16 * 1024, 'a');
    const std::vector<uint8_t> noise = vok::datagen::generate(vok::datagen::Kind::Random, block + 40000, 6);
    d.insert(d.end(), noise.begin(), noise.end());
    for (DeflateFraming f : kFramings) {
        std::vector<uint8_t> whole;
        ASSERT_EQ(vok::codecs::deflateFastestCompress(d.data(), d.size(), FastestCode::Dynamic, f, whole),
                  CodecStatus::Ok);
        EXPECT_EQ(whole, encodeInPieces(d, FastestCode::Dynamic, f, 2, 100000));
        EXPECT_TRUE(decodesWithOurs(whole, f, d));
#if defined(VOKDC_HAVE_PEERS)
        EXPECT_TRUE(decodesWithZlib(whole, f, d));
#endif
    }
}

TEST(FastestDeflateEncoder, CorpusRoundTrips) {
    auto files = vok::datagen::readCorpus(vok::datagen::corpusDir());
    if (files.empty()) GTEST_SKIP() << "VOKDC_CORPUS not set";
    for (const auto& f : files) {
        for (FastestCode code : kCodes) {
            auto s = encodeInPieces(f.data, code, DeflateFraming::Gzip, 9, 100000);
            EXPECT_TRUE(decodesWithOurs(s, DeflateFraming::Gzip, f.data)) << f.name;
#if defined(VOKDC_HAVE_PEERS)
            EXPECT_TRUE(decodesWithZlib(s, DeflateFraming::Gzip, f.data)) << f.name;
#endif
        }
    }
}

TEST(FastestDeflateEncoder, Misuse) {
    FastestDeflateEncoder gz(FastestCode::Dynamic, DeflateFraming::Gzip);
    uint8_t byte = 1;
    EXPECT_EQ(gz.setDictionary(&byte, 1), CodecStatus::BadArgument);
    FastestDeflateEncoder late(FastestCode::Fixed, DeflateFraming::Zlib);
    std::vector<uint8_t> out;
    EXPECT_EQ(late.write(&byte, 1, out), CodecStatus::Ok);
    EXPECT_EQ(late.setDictionary(&byte, 1), CodecStatus::BadArgument);
    EXPECT_EQ(late.finish(out), CodecStatus::Ok);
    EXPECT_EQ(late.write(&byte, 1, out), CodecStatus::Finished);
    EXPECT_EQ(late.finish(out), CodecStatus::Finished);
}

#if defined(VOKDC_HAVE_PEERS)
TEST(FastestDeflateEncoder, PresetDictionaryDecodesWithZlib) {
    std::vector<uint8_t> dict = vok::datagen::generate(vok::datagen::Kind::Random, 50000, 6);
    std::vector<uint8_t> d(dict.end() - 10000, dict.end());
    std::vector<uint8_t> tail = vok::datagen::generate(vok::datagen::Kind::Log, 30000, 7);
    d.insert(d.end(), tail.begin(), tail.end());
    for (FastestCode code : kCodes) {
        for (DeflateFraming f : {DeflateFraming::Zlib, DeflateFraming::Raw}) {
            auto s = encodeInPieces(d, code, f, 2, 3000, &dict);
            EXPECT_TRUE(decodesWithZlib(s, f, d, &dict));
            auto plain = encodeInPieces(d, code, f, 2, 3000);
            EXPECT_LT(s.size() + 8000, plain.size()) << "the first part refers to the dictionary";
        }
        // Dictionaries shorter than a match still mark the stream.
        std::vector<uint8_t> shortDict(dict.begin(), dict.begin() + 3);
        auto s = encodeInPieces(d, code, DeflateFraming::Zlib, 2, 0, &shortDict);
        EXPECT_TRUE(decodesWithZlib(s, DeflateFraming::Zlib, d, &shortDict));
    }
}
#endif

}  // namespace
