/*
 * inflate_interop_test.cpp - raw deflate streams written by zlib, libdeflate
 * and ISA-L decode to their input through the inflate stages (by the test
 * driver that does the caller's part), with whole buffers and with input and
 * output in random pieces; truncated streams end with an error status, and
 * damaged streams give the same outcome as zlib's inflate.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "datagen.h"
#include "inflate_driver.h"

#ifdef VOKDC_HAVE_PEERS
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>

namespace {

using Bytes = std::vector<uint8_t>;
using vok::testing::inflateRaw;

// Encoders are named closures over the three compression wrappers below. Most tests walk that list
// or pick from it by name, compress generated or corpus input in one call, and pass the raw stream
// to inflateRaw. The round-trip tests share expectRoundTrip, while the damage test takes its
// expected verdict and bytes from zlibInflate. The wrappers report trouble through EXPECT, which
// doesn't stop them, so a failed compression still returns a vector and the test goes on with it.
Bytes zlibRaw(const Bytes& in, int level, int strategy) {
    z_stream z;
    // Zeroed zalloc, zfree and opaque fields make zlib use its default allocators; they must be
    // set before deflateInit2 reads them.
    std::memset(&z, 0, sizeof z);
    // Negative window bits select raw deflate: a 32 KiB window with no zlib header and no Adler-32
    // trailer, which is the form inflateRaw is given.
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
    // deflateBound depends on the parameters set by deflateInit2, so it comes after it. Room for
    // the worst case lets a single Z_FINISH call complete the stream.
    Bytes out(deflateBound(&z, in.size()) + 16);
    z.next_in = const_cast<Bytes::value_type*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

Bytes libdeflateRaw(const Bytes& in, int level) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    // With the bound as capacity the compressor can't run out of room. It returns 0 when the
    // output doesn't fit, and even empty input yields a non-empty stream, so 0 is a failure for
    // every input.
    Bytes out(libdeflate_deflate_compress_bound(c, in.size()));
    size_t n = libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size());
    libdeflate_free_compressor(c);
    EXPECT_NE(n, 0u);
    out.resize(n);
    return out;
}

Bytes isalRaw(const Bytes& in, int level) {
    static const uint32_t kLevelBuf[4] = {0, ISAL_DEF_LVL1_DEFAULT, ISAL_DEF_LVL2_DEFAULT, ISAL_DEF_LVL3_DEFAULT};
    isal_zstream s;
    // The init call resets the stream to its defaults, so every field set below has to come after
    // it.
    isal_deflate_init(&s);
    Bytes levelBuf(kLevelBuf[level] + 1);
    s.level = static_cast<uint32_t>(level);
    s.level_buf = level ? levelBuf.data() : nullptr;
    // Level 0 works without a level buffer and gets a null pointer with size 0; the other levels
    // need at least the table's size for their level.
    s.level_buf_size = kLevelBuf[level];
    // Marks this input as the last, so the one isal_deflate call also writes the final block.
    s.end_of_stream = 1;
    s.flush = NO_FLUSH;
    // An estimate, not a library bound: 90000 input bytes get 90000 + 22500 + 65536 = 178036 bytes
    // of room.
    Bytes out(in.size() + in.size() / 4 + 65536);
    s.next_in = const_cast<uint8_t*>(in.data());
    s.avail_in = static_cast<uint32_t>(in.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uint32_t>(out.size());
    EXPECT_EQ(isal_deflate(&s), COMP_OK);
    // isal_deflate also returns COMP_OK when it runs out of output space, so only the end state
    // shows that the stream is complete.
    EXPECT_EQ(s.internal_state.state, ZSTATE_END);
    out.resize(s.total_out);
    return out;
}

// zlib's verdict on a raw stream: the decoded bytes, or false.
bool zlibInflate(const Bytes& stream, size_t capacity, Bytes& out) {
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (inflateInit2(&z, -15) != Z_OK) return false;
    // The spare byte exposes streams that decode to more than capacity. With capacity 80000, a
    // result of 80001 bytes still reaches Z_STREAM_END but fails the size test at the end, and a
    // longer one fills the buffer before the stream ends.
    out.assign(capacity + 1, 0);
    z.next_in = const_cast<Bytes::value_type*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    // One call has to do it all: truncated input or a full buffer gives a code other than
    // Z_STREAM_END and counts as failure. Even then out is cut to the bytes zlib wrote.
    int r = inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    return r == Z_STREAM_END && out.size() <= capacity;
}

// The name is more than a trace label: the truncation test filters on part of it and the damage
// test looks encoders up by the exact text.
struct Encoder {
    std::string name;
    std::function<Bytes(const Bytes&)> encode;
};

// Gives 66 encoders: 5 strategies times 10 levels for zlib, 12 for libdeflate and 4 for ISA-L.
std::vector<Encoder> allEncoders() {
    std::vector<Encoder> list;
    const std::pair<int, const char*> strategies[] = {
        {Z_DEFAULT_STRATEGY, "default"}, {Z_FILTERED, "filtered"}, {Z_HUFFMAN_ONLY, "huffman"},
        {Z_RLE, "rle"},                  {Z_FIXED, "fixed"}};
    // A structured binding can't be captured by plain name in C++17, hence the init-capture of
    // strategy in the lambda.
    for (auto [strategy, sname] : strategies)
        for (int level = 0; level <= 9; ++level)
            list.push_back({"zlib-" + std::to_string(level) + "-" + sname,
                            [level, strategy = strategy](const Bytes& in) { return zlibRaw(in, level, strategy); }});
    for (int level = 1; level <= 12; ++level)
        list.push_back({"libdeflate-" + std::to_string(level),
                        [level](const Bytes& in) { return libdeflateRaw(in, level); }});
    // Levels 0 to 3 are also the valid indexes of kLevelBuf in isalRaw.
    for (int level = 0; level <= 3; ++level)
        list.push_back({"isal-" + std::to_string(level), [level](const Bytes& in) { return isalRaw(in, level); }});
    return list;
}

struct Input {
    std::string name;
    Bytes data;
};

// Seven kinds in five sizes make 35 inputs. Size 0 covers the empty stream, and 90000 is larger
// than deflate's 32 KiB window.
std::vector<Input> generatedInputs() {
    std::vector<Input> list;
    for (vok::datagen::Kind kind : vok::datagen::allKinds())
        for (size_t size : {size_t{0}, size_t{1}, size_t{300}, size_t{6000}, size_t{90000}})
            list.push_back({std::string(vok::datagen::kindName(kind)) + "/" + std::to_string(size),
                            vok::datagen::generate(kind, size, size + 3)});
    return list;
}

// Decodes a stream whole and in pieces and checks the input comes back.
void expectRoundTrip(const Bytes& stream, const Bytes& input, uint64_t seed, bool smallPieces) {
    // The output capacity is exactly the input size, so the decoder has to finish with no spare
    // room.
    vok::testing::InflateOutcome whole = inflateRaw(stream, input.size());
    ASSERT_EQ(whole.status, vokStatusOk);
    ASSERT_TRUE(whole.data == input) << "whole buffers";
    EXPECT_EQ(whole.consumed, stream.size());
    // Piece limits are tiny or derived from the seed: seed 101 gives at most 102 bytes of input
    // and 1 + 707 = 708 of output.
    size_t maxIn = smallPieces ? 9 : 1 + seed % 5000;
    size_t maxOut = smallPieces ? 13 : 1 + (seed * 7) % 9000;
    vok::testing::InflateOutcome pieces = inflateRaw(stream, input.size(), maxIn, maxOut, seed);
    ASSERT_EQ(pieces.status, vokStatusOk) << "pieces " << maxIn << "/" << maxOut;
    ASSERT_TRUE(pieces.data == input) << "pieces " << maxIn << "/" << maxOut;
    EXPECT_EQ(pieces.consumed, stream.size());
}

TEST(InflateInterop, PeerStreamsOfGeneratedInputs) {
    std::vector<Input> inputs = generatedInputs();
    uint64_t seed = 1;
    for (const Encoder& e : allEncoders()) {
        for (const Input& in : inputs) {
            SCOPED_TRACE(e.name + " " + in.name);
            Bytes stream = e.encode(in.data);
            // Only the 90000-byte inputs get seed-derived pieces; the shorter ones run with the 9
            // and 13 byte limits.
            expectRoundTrip(stream, in.data, ++seed, in.data.size() <= 6000);
            // A failed ASSERT in expectRoundTrip returns from that function only, so the test has
            // to check for it and stop here.
            if (HasFatalFailure()) return;
        }
    }
}

// Runs of every period from 1 to 40 bytes, short and up to many match
// lengths long, between random literals: the matches of every distance
// below the wide-copy width, copied in the fast loop whole and, with output
// in small pieces, continued one piece at a time.
TEST(InflateInterop, RunsOfEveryShortPeriod) {
    Bytes input;
    // The xorshift state must not be zero, since zero would map to itself; the fixed start gives
    // the same input on each run.
    uint64_t x = 0x9E3779B97F4A7C15u;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    for (int round = 0; round < 3; ++round)
        for (uint32_t period = 1; period <= 40; ++period) {
            for (uint32_t i = 0; i < period; ++i) input.push_back(static_cast<uint8_t>(next()));
            const size_t runs[] = {3, 17, 40, 100, 258, 700, 3000};
            // The table index moves with period and round, so each period meets three neighbouring
            // run lengths. Period 1 gets 17, 40 and 100, each plus 0 to 8. A deflate match covers
            // at most 258 bytes, so a run of 3000 takes at least 12.
            const size_t run = runs[(period + round) % 7] + next() % 9;
            // Reads the byte one period back, which soon is a byte this loop added, so the pattern
            // repeats for the whole run.
            for (size_t i = 0; i < run; ++i) input.push_back(input[input.size() - period]);
            for (uint64_t n = next() % 5; n > 0; --n) input.push_back(static_cast<uint8_t>(next()));
        }
    uint64_t seed = 7;
    for (int level : {1, 6, 9}) {
        // Z_RLE allows only matches at distance 1, so under it the longer periods come out mostly
        // as literals.
        for (int strategy : {Z_DEFAULT_STRATEGY, Z_RLE}) {
            SCOPED_TRACE("zlib level " + std::to_string(level) + " strategy " + std::to_string(strategy));
            Bytes stream = zlibRaw(input, level, strategy);
            expectRoundTrip(stream, input, ++seed, false);
            expectRoundTrip(stream, input, ++seed, true);
            if (HasFatalFailure()) return;
        }
    }
}

TEST(InflateInterop, PeerStreamsOfTheCorpus) {
    std::vector<vok::datagen::NamedInput> corpus = vok::datagen::readCorpus(vok::datagen::corpusDir());
    // The list is empty both for an unset variable and for a directory that yields no readable
    // file; either way the test is skipped.
    if (corpus.empty()) GTEST_SKIP() << "VOKDC_CORPUS not set";
    uint64_t seed = 100;
    for (const Encoder& e : allEncoders()) {
        for (const auto& file : corpus) {
            SCOPED_TRACE(e.name + " " + file.name);
            Bytes stream = e.encode(file.data);
            expectRoundTrip(stream, file.data, ++seed, false);
            if (HasFatalFailure()) return;
        }
    }
}

TEST(InflateInterop, TruncatedStreamsEndWithAnErrorStatus) {
    vok::datagen::Rng rng(5);
    for (const Encoder& e : allEncoders()) {
        // Matches only the five zlib level 0 encoders; "isal-0" has no dash after the digit and
        // stays in.
        if (e.name.find("-0-") != std::string::npos) continue;  // stored-only streams are covered below
        Bytes input = vok::datagen::generate(vok::datagen::Kind::Text, 20000, 8);
        Bytes stream = e.encode(input);
        for (int i = 0; i < 6; ++i) {
            size_t cut = rng.below(stream.size());
            SCOPED_TRACE(e.name + " cut at " + std::to_string(cut));
            Bytes head(stream.begin(), stream.begin() + cut);
            vok::testing::InflateOutcome whole = inflateRaw(head, input.size());
            EXPECT_NE(whole.status, vokStatusOk);
            vok::testing::InflateOutcome pieces = inflateRaw(head, input.size(), 7, 11, cut);
            EXPECT_NE(pieces.status, vokStatusOk);
            // What came out before the cut is a prefix of the input.
            ASSERT_LE(pieces.data.size(), input.size());
            // The size assertion before this keeps std::equal from reading past the end of input.
            EXPECT_TRUE(std::equal(pieces.data.begin(), pieces.data.end(), input.begin()));
        }
    }
    Bytes stored = zlibRaw(vok::datagen::generate(vok::datagen::Kind::Random, 3000, 2), 0, Z_DEFAULT_STRATEGY);
    // A stored block starts with 5 bytes: the block header bits with padding, then the length and
    // its complement. Cut 2 falls inside the length and cut 5 leaves a whole header with no data.
    for (size_t cut : {size_t{0}, size_t{2}, size_t{5}, stored.size() / 2, stored.size() - 1})
        EXPECT_NE(inflateRaw(Bytes(stored.begin(), stored.begin() + cut), 3000).status, vokStatusOk) << cut;
}

TEST(InflateInterop, DamagedStreamsAgreeWithZlib) {
    vok::datagen::Rng rng(11);
    const char* picks[] = {"zlib-6-default", "zlib-9-fixed", "zlib-1-huffman", "libdeflate-12", "isal-2",
                           "zlib-0-default"};
    // Kept for the whole test because e points into this vector.
    std::vector<Encoder> encoders = allEncoders();
    // There are 6 picks times 2 kinds times 60 trials, 720 in all, and each one raises exactly one
    // of these counters.
    int errors = 0, agreedOk = 0;
    for (const char* pick : picks) {
        const Encoder* e = nullptr;
        for (const Encoder& c : encoders)
            if (c.name == pick) e = &c;
        ASSERT_NE(e, nullptr) << pick;
        for (vok::datagen::Kind kind : {vok::datagen::Kind::Text, vok::datagen::Kind::Binary}) {
            Bytes input = vok::datagen::generate(kind, 40000, 4);
            Bytes stream = e->encode(input);
            for (int trial = 0; trial < 60; ++trial) {
                Bytes bad = stream;
                // Up to three flips; two may hit the same bit and cancel out, which is fine
                // because zlib judges the same bytes.
                int flips = 1 + static_cast<int>(rng.below(3));
                for (int f = 0; f < flips; ++f) {
                    // The first 30 trials hit only the first 64 bytes, where the first block's
                    // header is; the others hit any part of the stream.
                    size_t at = rng.below(std::min<size_t>(bad.size(), trial < 30 ? 64 : bad.size()));
                    bad[at] ^= static_cast<uint8_t>(1u << rng.below(8));
                }
                SCOPED_TRACE(std::string(pick) + " trial " + std::to_string(trial));
                // Damage can make a stream decode to more than its input. Both decoders get the
                // same limit, since passing it counts as failure.
                size_t capacity = input.size() * 2;
                Bytes expect;
                bool zlibOk = zlibInflate(bad, capacity, expect);
                vok::testing::InflateOutcome whole = inflateRaw(bad, capacity);
                vok::testing::InflateOutcome pieces = inflateRaw(bad, capacity, 23, 1 + rng.below(2000), trial);
                // Only success or failure is compared, as the two libraries' error codes don't
                // correspond.
                EXPECT_EQ(whole.status == vokStatusOk, zlibOk) << "status " << whole.status;
                EXPECT_EQ(pieces.status == vokStatusOk, zlibOk) << "status " << pieces.status;
                if (zlibOk && whole.status == vokStatusOk) {
                    // Raw deflate has no checksum, so a flip in a literal or a stored byte can
                    // still decode, to other data. The reference is therefore zlib's output and
                    // not input.
                    EXPECT_TRUE(whole.data == expect);
                    EXPECT_TRUE(pieces.data == expect);
                    ++agreedOk;
                } else {
                    ++errors;
                }
            }
        }
    }
    // The damage must have hit both outcomes.
    EXPECT_GT(errors, 50);
    EXPECT_GT(agreedOk, 10);
}

}  // namespace
#endif
