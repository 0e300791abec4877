// Tests of the codec layer's deflate encoder: every level and framing, fed in
// random pieces, inflates with zlib to the input; .gz output decompresses
// with the gzip program; stored blocks bound the size of incompressible data;
// bad levels and use after finish are reported; preset dictionaries at every
// kind of level decode with zlib's inflateSetDictionary.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "datagen.h"
#include "deflate_encoder.h"

#if defined(VOKDC_HAVE_PEERS)
#include <zlib.h>
#endif

namespace {

using vok::codecs::CodecStatus;
using vok::codecs::DeflateEncoder;
using vok::codecs::DeflateFraming;

// Checks the encoder's output by handing it to decoders other than the library's own. Most tests
// go through two helpers: encodeInPieces takes one encoder from construction through an optional
// dictionary and a run of writes to finish, and inflatesTo decodes the collected bytes with zlib
// and compares them with the input. inflatesTo and the tests built on it exist only with
// VOKDC_HAVE_PEERS, while the gzip program and misuse tests compile without it. One output vector
// is passed to successive calls on an encoder, so it ends up holding the whole stream.
const DeflateFraming kFramings[] = {DeflateFraming::Raw, DeflateFraming::Zlib, DeflateFraming::Gzip};

// The callers are all inside VOKDC_HAVE_PEERS blocks, so without the attribute a build lacking
// zlib could warn about an unused function.
[[maybe_unused]] const char* framingName(DeflateFraming f) {
    return f == DeflateFraming::Raw ? "raw" : f == DeflateFraming::Zlib ? "zlib" : "gzip";
}

// The input written in random pieces (some empty), then finished.
std::vector<uint8_t> encodeInPieces(const std::vector<uint8_t>& data, int level, DeflateFraming framing,
                                    uint64_t seed, size_t pieceMax, const std::vector<uint8_t>* dict = nullptr) {
    vok::datagen::Rng rng(seed);
    DeflateEncoder enc(level, framing);
    // The dictionary has to go in before the first write; DictionaryMisuseIsRefused checks that a
    // later one is rejected.
    if (dict) {
        EXPECT_EQ(enc.setDictionary(dict->data(), dict->size()), CodecStatus::Ok);
    }
    std::vector<uint8_t> out;
    size_t at = 0;
    // Empty data skips the loop, so finish alone has to produce a valid stream.
    while (at < data.size()) {
        // A draw of 0 gives an empty write and leaves at where it is, and the minimum keeps the
        // last piece inside data. With pieceMax 1 no write carries more than one byte.
        size_t n = std::min(data.size() - at, size_t(rng.below(pieceMax + 1)));
        // EXPECT is used because ASSERT returns without a value, which a function returning a
        // vector cannot do.
        EXPECT_EQ(enc.write(data.data() + at, n, out), CodecStatus::Ok);
        at += n;
    }
    EXPECT_EQ(enc.finish(out), CodecStatus::Ok);
    return out;
}

#if defined(VOKDC_HAVE_PEERS)
::testing::AssertionResult inflatesTo(const std::vector<uint8_t>& stream, DeflateFraming framing,
                                      const std::vector<uint8_t>& expected,
                                      const std::vector<uint8_t>* dict = nullptr) {
    z_stream z;
    // Zeroed allocator fields make zlib use its default allocation functions, and inflateInit2
    // needs them set before the call.
    std::memset(&z, 0, sizeof z);
    // zlib takes the framing from the window bits: negative means no header or trailer, 15 a zlib
    // wrapper, and 15 + 16 = 31 a gzip wrapper. All three allow the full 32 KiB window.
    int bits = framing == DeflateFraming::Raw ? -15 : framing == DeflateFraming::Zlib ? 15 : 31;
    if (inflateInit2(&z, bits) != Z_OK) return ::testing::AssertionFailure() << "inflateInit2";
    // The 64 spare bytes let a slightly too long result finish and fail the comparison, and give
    // inflate a real buffer when expected is empty.
    std::vector<uint8_t> out(expected.size() + 64);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = uInt(stream.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    // A raw stream takes its dictionary up front; zlib asks for it by the
    // Adler-32 in the header.
    if (dict && framing == DeflateFraming::Raw) inflateSetDictionary(&z, dict->data(), uInt(dict->size()));
    // All input and enough room for the expected output are supplied at once, so a correct stream
    // ends in this one call; a truncated one cannot reach Z_STREAM_END.
    int rc = inflate(&z, Z_FINISH);
    if (dict && rc == Z_NEED_DICT) {
        if (inflateSetDictionary(&z, dict->data(), uInt(dict->size())) != Z_OK) {
            inflateEnd(&z);
            return ::testing::AssertionFailure() << "zlib refused the dictionary";
        }
        // The first call stopped after the header, and z still holds its position, so this one
        // carries on with the compressed data.
        rc = inflate(&z, Z_FINISH);
    }
    size_t produced = z.total_out, left = z.avail_in;
    inflateEnd(&z);
    if (rc != Z_STREAM_END) return ::testing::AssertionFailure() << "inflate returned " << rc;
    // The decoder stops at the end of the first stream, so anything the encoder appended after it
    // would otherwise go unnoticed.
    if (left != 0) return ::testing::AssertionFailure() << left << " bytes after the end of the stream";
    // Dropping the unused room makes the vector comparison cover the length as well as the bytes.
    out.resize(produced);
    if (out != expected) return ::testing::AssertionFailure() << "inflated bytes differ from the input";
    return ::testing::AssertionSuccess();
}

TEST(DeflateEncoder, EveryLevelAndFramingInflatesWithZlib) {
    for (int level = 0; level <= 29; ++level) {
        for (auto kind : vok::datagen::allKinds()) {
            std::vector<uint8_t> data = vok::datagen::generate(kind, 150000, uint64_t(level) + 7);
            // One framing is used per pair of level and kind, rotating to spread all three over
            // the run: level 4 with a kind of value 2 gives 6 % 3 = 0, which is raw.
            DeflateFraming framing = kFramings[(level + int(kind)) % 3];
            SCOPED_TRACE(::testing::Message() << "level " << level << ", " << vok::datagen::kindName(kind) << ", "
                                              << framingName(framing));
            EXPECT_TRUE(inflatesTo(encodeInPieces(data, level, framing, uint64_t(level), 40000), framing, data));
            // The one-shot form parses the caller's buffer in place.
            std::vector<uint8_t> whole;
            ASSERT_EQ(vok::codecs::deflateCompress(data.data(), data.size(), level, framing, whole), CodecStatus::Ok);
            EXPECT_TRUE(inflatesTo(whole, framing, data));
        }
    }
}

// compressWhole both continues a stream begun with write and finishes it: the output must inflate
// to both parts joined, and a further call must return Finished.
TEST(DeflateEncoder, WholeAfterWriteContinuesTheStream) {
    std::vector<uint8_t> data = vok::datagen::generate(vok::datagen::Kind::Text, 300000, 21);
    for (int level : {1, 6}) {
        DeflateEncoder enc(level, DeflateFraming::Zlib);
        std::vector<uint8_t> out;
        ASSERT_EQ(enc.write(data.data(), 100000, out), CodecStatus::Ok);
        ASSERT_EQ(enc.compressWhole(data.data() + 100000, data.size() - 100000, out), CodecStatus::Ok);
        EXPECT_TRUE(inflatesTo(out, DeflateFraming::Zlib, data)) << "level " << level;
        EXPECT_EQ(enc.compressWhole(data.data(), 10, out), CodecStatus::Finished);
    }
}

TEST(DeflateEncoder, EmptyTinyAndOneByteAtATime) {
    for (DeflateFraming framing : kFramings) {
        for (size_t size : {size_t(0), size_t(1), size_t(260), size_t(262), size_t(5000)}) {
            std::vector<uint8_t> data = vok::datagen::generate(vok::datagen::Kind::Log, size, 5);
            for (int level : {0, 1, 6, 9, 15, 29}) {
                SCOPED_TRACE(::testing::Message() << framingName(framing) << ", size " << size << ", level " << level);
                EXPECT_TRUE(inflatesTo(encodeInPieces(data, level, framing, 3, 1), framing, data));
                std::vector<uint8_t> whole;
                ASSERT_EQ(vok::codecs::deflateCompress(data.data(), data.size(), level, framing, whole),
                          CodecStatus::Ok);
                EXPECT_TRUE(inflatesTo(whole, framing, data));
            }
        }
    }
}

TEST(DeflateEncoder, IncompressibleDataGoesIntoStoredBlocks) {
    std::vector<uint8_t> data = vok::datagen::generate(vok::datagen::Kind::Random, 1 << 20, 9);
    for (int level : {1, 6, 9}) {
        std::vector<uint8_t> whole;
        ASSERT_EQ(vok::codecs::deflateCompress(data.data(), data.size(), level, DeflateFraming::Raw, whole),
                  CodecStatus::Ok);
        for (const auto& out : {encodeInPieces(data, level, DeflateFraming::Raw, 4, 300000), whole}) {
            EXPECT_TRUE(inflatesTo(out, DeflateFraming::Raw, data));
            // Stored blocks cost 5 bytes per 64 KiB and the block bits.
            EXPECT_LE(out.size(), data.size() + data.size() / 65535 * 5 + 64 * 8) << "level " << level;
        }
    }
}

// Each file is tried with every framing at four levels, twelve streams in all, rather than with
// the rotated framing used for generated data.
TEST(DeflateEncoder, CorpusInflatesWithZlib) {
    auto corpus = vok::datagen::readCorpus(vok::datagen::corpusDir());
    if (corpus.empty()) GTEST_SKIP() << "VOKDC_CORPUS not set";
    for (const auto& f : corpus) {
        for (int level : {1, 6, 9, 19}) {
            for (DeflateFraming framing : kFramings) {
                SCOPED_TRACE(::testing::Message() << f.name << ", level " << level << ", " << framingName(framing));
                EXPECT_TRUE(inflatesTo(encodeInPieces(f.data, level, framing, 11, 100000), framing, f.data));
            }
        }
    }
}
#endif

TEST(DeflateEncoder, GzipProgramDecompressesOurFiles) {
    if (std::system("gzip --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no gzip program";
    std::vector<uint8_t> data = vok::datagen::generate(vok::datagen::Kind::Text, 300000, 12);
    for (int level : {0, 1, 6, 9, 29}) {
        std::vector<uint8_t> gz = encodeInPieces(data, level, DeflateFraming::Gzip, 6, 70000);
        std::string path = ::testing::TempDir() + "vokdc_encoder_test_" + std::to_string(level) + ".gz";
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(gz.data(), 1, gz.size(), f), gz.size());
        // Closing flushes the buffered bytes to disk, which must happen before gzip opens the
        // file.
        std::fclose(f);
        std::string cmd = "gzip -dc '" + path + "'";
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::vector<uint8_t> back;
        uint8_t chunk[65536];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, p)) > 0) back.insert(back.end(), chunk, chunk + n);
        // The pipe has been read to its end, so gzip is not cut off while writing. Its exit status
        // also covers the CRC-32 and length in the trailer, which gzip verifies.
        EXPECT_EQ(pclose(p), 0) << "gzip reported an error at level " << level;
        std::remove(path.c_str());
        EXPECT_TRUE(back == data) << "level " << level;
    }
}

#if defined(VOKDC_HAVE_PEERS)
// The dictionary's tail is the start of the data, so a stream that really
// refers to it is much shorter; the single-probe levels (0, 10, 20) preset
// the rolling hash, the others the chains, and a mix-up would lose the
// matches or, worse, give wrong ones.
TEST(DeflateEncoder, PresetDictionaryDecodesWithZlib) {
    std::vector<uint8_t> dict = vok::datagen::generate(vok::datagen::Kind::Random, 50000, 6);
    // These random bytes hardly compress by themselves, but each has its twin in the dictionary
    // exactly 10000 bytes back, well inside deflate's 32 KiB window.
    std::vector<uint8_t> data(dict.end() - 10000, dict.end());
    std::vector<uint8_t> tail = vok::datagen::generate(vok::datagen::Kind::Log, 30000, 7);
    data.insert(data.end(), tail.begin(), tail.end());
    for (int level : {0, 1, 4, 5, 6, 9, 10, 15, 20, 29}) {
        for (DeflateFraming f : {DeflateFraming::Zlib, DeflateFraming::Raw}) {
            SCOPED_TRACE(::testing::Message() << "level " << level << ", " << framingName(f));
            auto s = encodeInPieces(data, level, f, uint64_t(level), 3000, &dict);
            EXPECT_TRUE(inflatesTo(s, f, data, &dict));
            // Same data, level, seed and piece limit, so the dictionary is the only difference
            // between the two sizes.
            auto plain = encodeInPieces(data, level, f, uint64_t(level), 3000);
            // Without the dictionary the random part costs about its own 10000 bytes. Requiring a
            // saving of more than 8000 leaves some 2000 for coding the matches.
            EXPECT_LT(s.size() + 8000, plain.size()) << "the first part refers to the dictionary";
        }
    }
    // Short dictionaries (nothing to match against, or shorter than the
    // window) still mark and decode the stream.
    for (size_t size : {size_t(0), size_t(3), size_t(300)}) {
        // At size 0 the vector's data pointer may be null, and setDictionary still has to return
        // Ok; a null pointer is refused below with length 4.
        std::vector<uint8_t> small(dict.begin(), dict.begin() + long(size));
        auto s = encodeInPieces(data, 6, DeflateFraming::Zlib, 1, 5000, &small);
        EXPECT_TRUE(inflatesTo(s, DeflateFraming::Zlib, data, &small)) << size;
    }
}
#endif

// Four separate reasons for refusal: gzip framing, which has no place to name a dictionary, data
// already written, a null pointer with a nonzero length, and an encoder built with a level out of
// range.
TEST(DeflateEncoder, DictionaryMisuseIsRefused) {
    const uint8_t bytes[4] = {1, 2, 3, 4};
    std::vector<uint8_t> out;
    DeflateEncoder gz(6, DeflateFraming::Gzip);
    EXPECT_EQ(gz.setDictionary(bytes, 4), CodecStatus::BadArgument);
    DeflateEncoder late(6, DeflateFraming::Zlib);
    EXPECT_EQ(late.write(bytes, 4, out), CodecStatus::Ok);
    EXPECT_EQ(late.setDictionary(bytes, 4), CodecStatus::BadArgument);
    DeflateEncoder null(6, DeflateFraming::Raw);
    EXPECT_EQ(null.setDictionary(nullptr, 4), CodecStatus::BadArgument);
    DeflateEncoder bad(31, DeflateFraming::Raw);
    EXPECT_EQ(bad.setDictionary(bytes, 4), CodecStatus::BadArgument);
}

TEST(DeflateEncoder, BadLevelsAndUseAfterFinish) {
    // The accepted levels are 0 to 29, so -1 and 30 lie just outside each end.
    for (int level : {-1, 30, 1000}) {
        DeflateEncoder enc(level);
        std::vector<uint8_t> out;
        uint8_t byte = 1;
        // The constructor has no return value, so a bad level is kept as the status and returned
        // by the later calls, which must leave the output empty.
        EXPECT_EQ(enc.status(), CodecStatus::BadArgument);
        EXPECT_EQ(enc.write(&byte, 1, out), CodecStatus::BadArgument);
        EXPECT_EQ(enc.finish(out), CodecStatus::BadArgument);
        EXPECT_TRUE(out.empty());
    }
    DeflateEncoder enc(6, DeflateFraming::Zlib);
    std::vector<uint8_t> out;
    uint8_t bytes[3] = {1, 2, 3};
    EXPECT_EQ(enc.write(bytes, 3, out), CodecStatus::Ok);
    EXPECT_EQ(enc.finish(out), CodecStatus::Ok);
    // The size is noted once the stream is complete; the refused calls must add nothing, since
    // extra bytes would follow the end of a valid stream.
    size_t size = out.size();
    EXPECT_EQ(enc.write(bytes, 3, out), CodecStatus::Finished);
    EXPECT_EQ(enc.finish(out), CodecStatus::Finished);
    EXPECT_EQ(out.size(), size);
}

}  // namespace
