// Tests of the codec layer's inflater: streams of our own encoder and of
// zlib, libdeflate and ISA-L decode to their input, whole and with input and
// output in random pieces; zlib and gzip framing (header fields, concatenated
// members, the gzip program's files); truncated, damaged and hand-made bad
// streams end with the right error status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "datagen.h"
#include "deflate_encoder.h"
#include "inflate_decoder.h"

#if defined(VOKDC_HAVE_PEERS)
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>
#endif

namespace {

using vok::codecs::DeflateFraming;
using vok::codecs::InflateDecoder;
using vok::codecs::InflateStatus;
using Bytes = std::vector<uint8_t>;

// The tests that rotate framings index this table modulo 3, so a change in its length has to be
// carried into those expressions.
const DeflateFraming kFramings[] = {DeflateFraming::Raw, DeflateFraming::Zlib, DeflateFraming::Gzip};

// Used for trace messages only; a value other than Raw and Zlib reads as "gzip".
const char* framingName(DeflateFraming f) {
    return f == DeflateFraming::Raw ? "raw" : f == DeflateFraming::Zlib ? "zlib" : "gzip";
}

// What one run of decodeStream gave. data holds the bytes made before an error too, and the
// initial values stand until the loop has ended, when the decoder's own totals are copied in.
struct Decoded {
    InflateStatus status = InflateStatus::Ok;
    Bytes data;
    uint64_t consumed = 0;
    uint64_t errorOffset = 0;
    std::string message;
};

// Decodes with the streaming interface. maxIn / maxOut = 0: everything in
// one call; otherwise every input and output piece is a heap block of its
// own of a random size 1..max (now and then empty), so that the sanitizers
// see any access outside a piece.
Decoded decodeStream(const Bytes& stream, DeflateFraming framing, size_t maxIn = 0, size_t maxOut = 0,
                     uint64_t seed = 1) {
    Decoded r;
    InflateDecoder dec(framing);
    vok::datagen::Rng rng(seed);
    size_t fed = 0;
    std::unique_ptr<uint8_t[]> inPiece;
    size_t inSize = 0, inAt = 0;
    std::unique_ptr<uint8_t[]> outPiece;
    size_t outSize = 0;
    // Deflate's best case is a match of 258 bytes in 2 bits, that is 1032 output bytes per input
    // byte. 1100 per byte plus 64 is therefore room for any valid stream in one call, and the same
    // figure bounds runaway output below.
    const size_t wholeOut = stream.size() * 1100 + 64;
    for (int round = 0;; ++round) {
        // A new piece is taken only when the last one is used up, because replacing the block
        // earlier would drop bytes the decoder has not read. An empty piece leaves inAt equal to
        // inSize, so the next round simply draws again.
        if (inAt == inSize && fed < stream.size()) {
            inSize = maxIn == 0 ? stream.size() : rng.below(8) == 0 ? 0 : 1 + rng.below(maxIn);
            // The last piece is cut to what is left of the stream; with maxIn = 0 the first piece
            // is the whole of it.
            if (inSize > stream.size() - fed) inSize = stream.size() - fed;
            inPiece.reset(new uint8_t[inSize ? inSize : 1]);
            if (inSize) std::memcpy(inPiece.get(), stream.data() + fed, inSize);
            fed += inSize;
            inAt = 0;
        }
        // The output block is replaced in every round, so matches that reach back into earlier
        // pieces can only be resolved from a window the decoder keeps itself.
        outSize = maxOut == 0 ? wholeOut : rng.below(8) == 0 ? 0 : 1 + rng.below(maxOut);
        outPiece.reset(new uint8_t[outSize ? outSize : 1]);
        size_t used = 0, made = 0;
        // An empty piece is passed as a null pointer with size 0, which the decoder has to accept
        // on either side.
        r.status = dec.decode(inSize ? inPiece.get() + inAt : nullptr, inSize - inAt, used,
                              outSize ? outPiece.get() : nullptr, outSize, made);
        inAt += used;
        // The output is kept before the status is looked at, since a call that ends the stream or
        // fails may still have made bytes.
        r.data.insert(r.data.end(), outPiece.get(), outPiece.get() + made);
        if (r.status != InflateStatus::Ok) break;
        // finish() is asked only when nothing is left to feed and the output piece was not filled.
        // With a full piece, or an empty one (0 < 0 is false), more output may still be waiting,
        // and the loop goes round again.
        if (fed == stream.size() && inAt == inSize && made < outSize) {
            r.status = dec.finish();
            break;
        }
        // A decoder that makes output without end, or no progress at all, leaves here with
        // OutputFull instead of hanging the test; callers that expect StreamEnd or an input error
        // then fail.
        if (r.data.size() > wholeOut || round > 50000000) {
            r.status = InflateStatus::OutputFull;
            break;
        }
    }
    r.consumed = dec.totalIn();
    r.errorOffset = dec.errorOffset();
    r.message = dec.message();
    return r;
}

::testing::AssertionResult decodesTo(const Bytes& stream, DeflateFraming framing, const Bytes& expected,
                                     uint64_t seed = 1, size_t maxIn = 97, size_t maxOut = 301) {
    // Three decodes of the same stream, the strictest last: a growing vector, a buffer without a
    // spare byte, and random pieces. The first that differs is the one reported.
    Bytes whole;
    InflateStatus st = vok::codecs::inflateDecompress(stream.data(), stream.size(), framing, whole);
    if (st != InflateStatus::StreamEnd)
        return ::testing::AssertionFailure() << "whole buffer: " << vok::codecs::inflateStatusName(st);
    if (whole != expected) return ::testing::AssertionFailure() << "whole buffer: output differs";
    // One byte more than needed keeps data() usable for memcmp when nothing is expected; the limit
    // passed to the call is still the exact size.
    Bytes exact(expected.size() + 1);
    size_t produced = 0;
    st = vok::codecs::inflateDecompress(stream.data(), stream.size(), framing, exact.data(), expected.size(),
                                        produced);
    // With the output filled to its last byte the decoder still has to read on through the end of
    // the last block and the trailer, and report StreamEnd rather than OutputFull.
    if (st != InflateStatus::StreamEnd || produced != expected.size() ||
        std::memcmp(exact.data(), expected.data(), produced) != 0)
        return ::testing::AssertionFailure() << "exact-size buffer: " << vok::codecs::inflateStatusName(st);
    // The seed fixes the piece sizes, so a failure repeats with the same arguments.
    Decoded pieces = decodeStream(stream, framing, maxIn, maxOut, seed);
    if (pieces.status != InflateStatus::StreamEnd)
        return ::testing::AssertionFailure() << "in pieces: " << vok::codecs::inflateStatusName(pieces.status)
                                             << " (" << pieces.message << ")";
    if (pieces.data != expected) return ::testing::AssertionFailure() << "in pieces: output differs";
    // Every byte of the stream has to be used, trailer included, so streams with bytes after their
    // end cannot be checked with this helper.
    if (pieces.consumed != stream.size())
        return ::testing::AssertionFailure() << "in pieces: used " << pieces.consumed << " of " << stream.size();
    return ::testing::AssertionSuccess();
}

// A failed encode is recorded here but does not stop the test, since EXPECT_EQ goes on; the caller
// then gets whatever is in out and its decode is likely to fail as well.
Bytes ourStream(const Bytes& data, int level, DeflateFraming framing) {
    Bytes out;
    EXPECT_EQ(vok::codecs::deflateCompress(data.data(), data.size(), level, framing, out),
              vok::codecs::CodecStatus::Ok);
    return out;
}

// Least-significant-bit-first writer for hand-made streams.
struct BitWriter {
    Bytes out;
    // acc holds the n bits not yet written, the oldest lowest. n is 0..7 between calls, because
    // bits() flushes as soon as it reaches 8.
    uint32_t acc = 0, n = 0;
    // Takes the low count bits of value, lowest first, with count up to 32. For example bits(1, 1)
    // then bits(2, 2) adds 1, 0, 1 and leaves acc = 5, n = 3.
    void bits(uint32_t value, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) {
            acc |= ((value >> i) & 1u) << n;
            if (++n == 8) flush();
        }
    }
    // Sends the bits from the top down, one at a time through bits(). The literal 'a' is 0x30 +
    // 0x61 = 0x91, or 10010001, which in a fresh byte is stored reversed as 0x89.
    void code(uint32_t value, uint32_t len) {  // Huffman codes: first bit most significant
        for (uint32_t i = len; i-- > 0;) bits((value >> i) & 1u, 1);
    }
    // Pads the last byte with zero bits up to the byte boundary; on a boundary it adds nothing.
    // The stored-block case relies on this, as the length fields of such a block start on a whole
    // byte.
    void flush() {
        if (n) out.push_back(uint8_t(acc));
        acc = n = 0;
    }
};

// A fixed-code literal (0..143 only).
void fixedLiteral(BitWriter& w, uint8_t byte) { w.code(0x30 + byte, 8); }

TEST(InflateDecoder, OwnEncoderStreamsDecodeInEveryFraming) {
    // n runs on across kinds. Six levels are two turns of the three framings, so each kind is
    // decoded twice in each: levels 0 and 9 raw, 1 and 19 zlib, 6 and 29 gzip.
    int n = 0;
    for (auto kind : vok::datagen::allKinds()) {
        for (int level : {0, 1, 6, 9, 19, 29}) {
            // Sizes from 70000 to 99000 are past both the 32 KiB window and the 65535 bytes one
            // stored block can hold, so window wrap-around and several blocks come into play.
            const Bytes data = vok::datagen::generate(kind, 70000 + 1000 * level, uint64_t(level) + 3);
            const DeflateFraming framing = kFramings[n++ % 3];
            SCOPED_TRACE(::testing::Message() << vok::datagen::kindName(kind) << ", level " << level << ", "
                                              << framingName(framing));
            EXPECT_TRUE(decodesTo(ourStream(data, level, framing), framing, data, uint64_t(n)));
        }
    }
}

TEST(InflateDecoder, EmptyAndTinyInputsRoundTrip) {
    for (DeflateFraming framing : kFramings) {
        // 258 is the longest match deflate can code, so 258 and 259 lie on either side of that
        // limit; 0 gives a stream with no output at all.
        for (size_t size : {0, 1, 2, 3, 258, 259}) {
            const Bytes data = vok::datagen::generate(vok::datagen::Kind::Text, size, size);
            SCOPED_TRACE(::testing::Message() << framingName(framing) << ", " << size << " bytes");
            // Pieces of at most 3 bytes in and 2 bytes out split headers, matches and trailers
            // across calls.
            EXPECT_TRUE(decodesTo(ourStream(data, 6, framing), framing, data, size + 1, 3, 2));
        }
    }
}

TEST(InflateDecoder, CorpusDecodesFromOurEncoder) {
    const auto corpus = vok::datagen::readCorpus(vok::datagen::corpusDir());
    if (corpus.empty()) GTEST_SKIP() << "VOKDC_CORPUS not set";
    for (const auto& file : corpus) {
        SCOPED_TRACE(file.name);
        EXPECT_TRUE(decodesTo(ourStream(file.data, 6, DeflateFraming::Gzip), DeflateFraming::Gzip, file.data, 5,
                              4096, 20000));
    }
}

// Hand-made raw streams, each with the status it must end in.
TEST(InflateDecoder, MalformedRawStreamsAreRefused) {
    // The same status is expected from the whole-buffer call and from the streaming one, so a case
    // needs only one.
    struct Case {
        const char* what;
        Bytes stream;
        InflateStatus status;
    };
    std::vector<Case> cases;
    {
        BitWriter w;  // block type 3
        // Final flag 1 and type 3 fill the three low bits, so the whole stream is the byte 0x07.
        // Type 3 is reserved in the format.
        w.bits(1, 1);
        w.bits(3, 2);
        w.flush();
        cases.push_back({"block type 3", w.out, InflateStatus::DataError});
    }
    {
        BitWriter w;  // stored block whose length check is wrong
        w.bits(1, 1);
        w.bits(0, 2);
        w.flush();
        // The length is 0x0005, so its complement would be 0xFFFA, stored as FA FF. The bytes here
        // read as 0xEFFA, one bit off. All five data bytes are present, so a decoder that skips
        // the check would reach the end of the stream.
        w.out.insert(w.out.end(), {0x05, 0x00, 0xFA, 0xEF, 1, 2, 3, 4, 5});
        cases.push_back({"stored length check", w.out, InflateStatus::DataError});
    }
    // The 5-bit field is added to 257: 30 gives 287 and 31 gives 288, both representable but above
    // the 286 the format allows.
    for (uint32_t hlit : {30u, 31u}) {  // 287 and 288 literal/length codes
        BitWriter w;
        w.bits(1, 1);
        w.bits(2, 2);
        w.bits(hlit, 5);
        w.bits(0, 5);
        w.bits(15, 4);
        for (int i = 0; i < 19; ++i) w.bits(4, 3);  // 16 codes of length 4: complete
        w.bits(0, 32);
        w.flush();
        cases.push_back({"more than 286 literal/length codes", w.out, InflateStatus::DataError});
    }
    // The field is added to 1, so 30 gives 31 and 31 gives 32, while only 30 distance codes exist.
    for (uint32_t hdist : {30u, 31u}) {  // 31 and 32 distance codes
        BitWriter w;
        w.bits(1, 1);
        w.bits(2, 2);
        w.bits(0, 5);
        w.bits(hdist, 5);
        w.bits(15, 4);
        for (int i = 0; i < 19; ++i) w.bits(4, 3);
        w.bits(0, 32);
        w.flush();
        cases.push_back({"more than 30 distance codes", w.out, InflateStatus::DataError});
    }
    {
        BitWriter w;  // incomplete code-length code: a single length-1 code
        w.bits(1, 1);
        w.bits(2, 2);
        w.bits(0, 5);
        w.bits(0, 5);
        // A count field of 0 stands for four code-length lengths of 3 bits each, for symbols 16,
        // 17, 18 and 0 in that order. The 3 bits and 9 bits that follow are those four: symbol 16
        // gets length 1, the others 0.
        w.bits(0, 4);
        w.bits(1, 3);
        w.bits(0, 9);
        // Zero bits beyond the header give the decoder something to read, so running out of input
        // is not the reason it stops.
        w.bits(0, 32);
        w.flush();
        cases.push_back({"incomplete code-length code", w.out, InflateStatus::DataError});
    }
    {
        BitWriter w;  // a repeat of the previous length with none before it
        w.bits(1, 1);
        w.bits(2, 2);
        w.bits(0, 5);
        w.bits(0, 5);
        w.bits(0, 4);
        // Lengths of code-length symbols 16, 17, 18, 0: two of length 1 (16
        // and 17), making the code complete.
        w.bits(1, 3);
        // Two codes of length 1 use up the code space: symbol 16 becomes 0 and symbol 17 becomes
        // 1. The code itself is therefore valid, and only the way it is used is wrong.
        w.bits(1, 3);
        w.bits(0, 3);
        w.bits(0, 3);
        w.code(0, 1);  // symbol 16 first
        // Two extra bits of value 0 ask for three copies of the previous length. As this is the
        // very first symbol, there is no length to copy.
        w.bits(0, 2);
        w.bits(0, 32);
        w.flush();
        cases.push_back({"repeat without a previous length", w.out, InflateStatus::DataError});
    }
    {
        BitWriter w;  // fixed block: 'a', then a match of 3 at distance 2
        w.bits(1, 1);
        w.bits(1, 2);
        fixedLiteral(w, 'a');
        // In the fixed code, symbols 256 to 279 have 7-bit codes counted from 0, so 257 is 1, and
        // the end-of-block symbol 256 is the code(0, 7) two lines further down.
        w.code(1, 7);  // length symbol 257 (3)
        // Only one byte has been output when this asks for distance 2, so the match would start
        // one byte before the stream.
        w.code(1, 5);  // distance code 1 (2)
        w.code(0, 7);
        w.flush();
        cases.push_back({"distance before the start of the stream", w.out, InflateStatus::DataError});
    }
    {
        BitWriter w;  // a non-final fixed block, then nothing
        w.bits(0, 1);
        w.bits(1, 2);
        fixedLiteral(w, 'x');
        w.code(0, 7);
        // The block takes 1 + 2 + 8 + 7 = 18 bits, padded here to 24. The six zero bits read as
        // the header of a stored block and its alignment, and the input ends before that block's
        // length field, hence a truncation and not a data error.
        w.flush();
        cases.push_back({"no final block", w.out, InflateStatus::TruncatedInput});
    }
    cases.push_back({"empty input", Bytes(), InflateStatus::TruncatedInput});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes out;
        // Starting from the largest value makes the range check below fail if the call leaves the
        // offset unset.
        uint64_t offset = ~0ull;
        EXPECT_EQ(vok::codecs::inflateDecompress(c.stream.data(), c.stream.size(), DeflateFraming::Raw, out, &offset),
                  c.status);
        EXPECT_LE(offset, c.stream.size());
        // One byte in and one byte out at a time puts the fault on a call boundary, and the
        // verdict may not change.
        EXPECT_EQ(decodeStream(c.stream, DeflateFraming::Raw, 1, 1).status, c.status);
#if defined(VOKDC_HAVE_PEERS)
        // zlib refuses each of them too.
        z_stream z;
        std::memset(&z, 0, sizeof z);
        // A negative window size selects raw deflate with a 32 KiB window.
        ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
        // These streams make only a few bytes before they fail, so a full sink cannot be why zlib
        // does not reach the end.
        Bytes sink(1024);
        z.next_in = const_cast<Bytef*>(c.stream.data());
        z.avail_in = uInt(c.stream.size());
        z.next_out = sink.data();
        z.avail_out = uInt(sink.size());
        // Any result but the end of the stream counts as a refusal, because the truncated cases
        // and the damaged ones give different zlib codes.
        EXPECT_NE(inflate(&z, Z_FINISH), Z_STREAM_END);
        inflateEnd(&z);
#endif
    }
}

TEST(InflateDecoder, RawStreamEndsWhereItsLastBlockEnds) {
    const Bytes data = vok::datagen::generate(vok::datagen::Kind::Log, 20000, 4);
    Bytes stream = ourStream(data, 6, DeflateFraming::Raw);
    const size_t length = stream.size();
    // Raw deflate has no trailer, so the decoder can tell the end only from the last block and may
    // already have read some of these bytes ahead.
    stream.insert(stream.end(), {0xDE, 0xAD, 0xBE, 0xEF, 0x00});
    for (size_t maxIn : {size_t(0), size_t(1), size_t(7)}) {
        Decoded d = decodeStream(stream, DeflateFraming::Raw, maxIn, 1000);
        EXPECT_EQ(d.status, InflateStatus::StreamEnd);
        EXPECT_EQ(d.data, data);
        if (maxIn == 0) {
            EXPECT_EQ(d.consumed, length);  // all read in this call: all given back
        }
        // In small pieces, bytes read ahead may belong to earlier calls whose input cannot be
        // handed back, so the total may pass the end by up to 4 bytes.
        EXPECT_LE(d.consumed, length + 4);
    }
}

TEST(InflateDecoder, OutputLimitOfTheWholeBufferCall) {
    const Bytes data = vok::datagen::generate(vok::datagen::Kind::Binary, 50000, 8);
    for (DeflateFraming framing : kFramings) {
        const Bytes stream = ourStream(data, 6, framing);
        Bytes out(data.size());
        size_t produced = 0;
        // One byte short, the call still fills all the room it has and reports the count before it
        // stops with OutputFull.
        EXPECT_EQ(vok::codecs::inflateDecompress(stream.data(), stream.size(), framing, out.data(), data.size() - 1,
                                                 produced),
                  InflateStatus::OutputFull);
        EXPECT_EQ(produced, data.size() - 1);
        // Each call decodes from the start of the stream, so this one overwrites the partial
        // output, and the exact size is enough.
        EXPECT_EQ(vok::codecs::inflateDecompress(stream.data(), stream.size(), framing, out.data(), data.size(),
                                                 produced),
                  InflateStatus::StreamEnd);
        EXPECT_EQ(out, data);
    }
}

// Every prefix of a stream is truncated (the zlib and gzip trailers too),
// fed whole and byte by byte.
TEST(InflateDecoder, TruncatedStreamsReportTheEndOfInput) {
    const Bytes data = vok::datagen::generate(vok::datagen::Kind::Text, 3000, 6);
    for (DeflateFraming framing : kFramings) {
        for (int level : {0, 6}) {
            const Bytes stream = ourStream(data, level, framing);
            // The cut moves by 1 while it is within 40 bytes of either end, where headers and
            // trailers lie, and by 37 in between. It stays below the full size, so each prefix
            // lacks at least one byte.
            for (size_t cut = 0; cut < stream.size(); cut += cut < 40 || stream.size() - cut < 40 ? 1 : 37) {
                SCOPED_TRACE(::testing::Message() << framingName(framing) << ", level " << level << ", cut at " << cut);
                const Bytes prefix(stream.begin(), stream.begin() + cut);
                Bytes out;
                uint64_t offset = 0;
                EXPECT_EQ(vok::codecs::inflateDecompress(prefix.data(), prefix.size(), framing, out, &offset),
                          InflateStatus::TruncatedInput);
                // The error position of a truncation is the end of the input given, not the start
                // of the field or block that was cut.
                EXPECT_EQ(offset, cut);
                EXPECT_EQ(decodeStream(prefix, framing, 1, 50, cut).status, InflateStatus::TruncatedInput);
            }
        }
    }
}

// A flipped bit anywhere either gives an error or, where the bit is not used
// (padding after the last block), the original data: the checks of the
// framing never let wrong output through.
TEST(InflateDecoder, FlippedBitsNeverGiveWrongOutput) {
    const Bytes data = vok::datagen::generate(vok::datagen::Kind::Binary, 2000, 9);
    // Raw is left out because it carries no checksum, so a flipped literal there would decode to
    // wrong bytes without an error.
    for (DeflateFraming framing : {DeflateFraming::Zlib, DeflateFraming::Gzip}) {
        for (int level : {0, 1, 6}) {
            const Bytes stream = ourStream(data, level, framing);
            int errors = 0;
            // A step of 3 shares no factor with 8, so eight steps touch each bit position of a
            // byte once: 0, 3, 6, 1, 4, 7, 2, 5.
            for (size_t bit = 0; bit < 8 * stream.size(); bit += 3) {
                Bytes bad = stream;
                // For bit 21 this is byte 2 with mask 0x20.
                bad[bit / 8] ^= uint8_t(1u << (bit % 8));
                Bytes out;
                uint64_t offset = 0;
                InflateStatus st = vok::codecs::inflateDecompress(bad.data(), bad.size(), framing, out, &offset);
                if (st == InflateStatus::StreamEnd) {
                    // Only the output is compared, so a flip that changes just a descriptive
                    // header field, such as the gzip time, may be accepted.
                    EXPECT_EQ(out, data) << framingName(framing) << ", bit " << bit;
                } else {
                    ++errors;
                    EXPECT_LE(offset, bad.size());
                }
            }
            // About a third of the bits are tried and more than half of those must fail: for a
            // 900-byte stream, 2400 tries and over 1200 errors. Acceptance thus stays the
            // exception.
            EXPECT_GT(errors, int(8 * stream.size() / 3) / 2) << framingName(framing) << ", level " << level;
        }
    }
}

TEST(InflateDecoder, TrailerMismatchesAreChecksumAndLengthErrors) {
    const Bytes data = vok::datagen::generate(vok::datagen::Kind::Text, 5000, 2);
    Bytes z = ourStream(data, 6, DeflateFraming::Zlib);
    // The Adler-32 is stored highest byte first, so this flips the lowest bit of the checksum.
    z[z.size() - 1] ^= 1;
    Bytes out;
    uint64_t offset = 0;
    EXPECT_EQ(vok::codecs::inflateDecompress(z.data(), z.size(), DeflateFraming::Zlib, out, &offset),
              InflateStatus::ChecksumError);
    // The offset names the start of the four-byte checksum, although the damaged byte is its last.
    EXPECT_EQ(offset, z.size() - 4);

    Bytes g = ourStream(data, 6, DeflateFraming::Gzip);
    Bytes crc = g, size = g;
    // The gzip trailer is the CRC and then the length, each four bytes with the lowest first. This
    // alters the lowest byte of the CRC.
    crc[g.size() - 8] ^= 0x80;
    // This alters the highest byte of the length, which moves it by 2^24. The CRC still matches,
    // so LengthError is the only fault to find.
    size[g.size() - 1] ^= 0x01;
    out.clear();
    EXPECT_EQ(vok::codecs::inflateDecompress(crc.data(), crc.size(), DeflateFraming::Gzip, out, &offset),
              InflateStatus::ChecksumError);
    EXPECT_EQ(offset, g.size() - 8);
    out.clear();
    EXPECT_EQ(vok::codecs::inflateDecompress(size.data(), size.size(), DeflateFraming::Gzip, out, &offset),
              InflateStatus::LengthError);
    EXPECT_EQ(offset, g.size() - 4);
}

TEST(InflateDecoder, ZlibHeaderChecks) {
    const Bytes data = vok::datagen::generate(vok::datagen::Kind::Text, 1000, 2);
    const Bytes good = ourStream(data, 6, DeflateFraming::Zlib);
    struct Case {
        const char* what;
        uint8_t cmf, flg;
        InflateStatus status;
    };
    // Raises flg to the next value that makes the two bytes a multiple of 31. For 0x08 and 0: 2048
    // % 31 is 2, so 29 is added, and 2077 = 31 * 67. The outer % 31 adds 0 instead of 31 when the
    // pair already fits, as with 0x78 and 0x20. Starting from 0, at most 30 is added, so the
    // dictionary bit 0x20 stays clear.
    auto withCheck = [](uint8_t cmf, uint8_t flg) { return uint8_t(flg + (31 - (cmf * 256 + flg) % 31) % 31); };
    // Apart from the first case the check value is right, so the named field alone decides. The
    // last case declares a 256-byte window over the unchanged body and must still decode.
    const Case cases[] = {
        {"check not a multiple of 31", good[0], uint8_t(good[1] ^ 1), InflateStatus::BadHeader},
        {"method 7", 0x77, withCheck(0x77, 0), InflateStatus::BadHeader},
        {"window of 64 KiB", 0x88, withCheck(0x88, 0), InflateStatus::BadHeader},
        {"preset dictionary", 0x78, withCheck(0x78, 0x20), InflateStatus::NeedDictionary},
        {"smallest window", 0x08, withCheck(0x08, 0), InflateStatus::StreamEnd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes s = good;
        s[0] = c.cmf;
        s[1] = c.flg;
        // With the dictionary bit set, a four-byte dictionary checksum follows the two header
        // bytes.
        if (c.status == InflateStatus::NeedDictionary) s.insert(s.begin() + 2, {0, 0, 0, 1});
        Bytes out;
        // 9 lies outside the accepted range, so an offset left unset fails the check for an error
        // in header byte 0 or 1.
        uint64_t offset = 9;
        EXPECT_EQ(vok::codecs::inflateDecompress(s.data(), s.size(), DeflateFraming::Zlib, out, &offset), c.status);
        if (c.status != InflateStatus::StreamEnd) {
            EXPECT_LE(offset, 1u);
        }
        EXPECT_EQ(decodeStream(s, DeflateFraming::Zlib, 1, 1).status, c.status);
    }
}

// A gzip header with every optional field, written here byte by byte.
Bytes gzipMember(const Bytes& data, uint8_t flags, const std::string& name, const std::string& comment,
                 const Bytes& extra) {
    Bytes raw = ourStream(data, 6, DeflateFraming::Raw);
    // The fixed ten bytes: two magic bytes, method 8, the flags, the time with its lowest byte
    // first (0x12345678), extra flags 2 and system 3. The header test compares against these
    // numbers.
    Bytes m = {0x1F, 0x8B, 8, flags, 0x78, 0x56, 0x34, 0x12, 2, 3};
    // The optional fields have a fixed order, extra, name, comment, header CRC, which is not the
    // order of their flag bits. Flag 1 marks text and adds no bytes.
    if (flags & 4) {
        m.push_back(uint8_t(extra.size()));
        m.push_back(uint8_t(extra.size() >> 8));
        m.insert(m.end(), extra.begin(), extra.end());
    }
    if (flags & 8) {
        m.insert(m.end(), name.begin(), name.end());
        m.push_back(0);
    }
    if (flags & 16) {
        m.insert(m.end(), comment.begin(), comment.end());
        m.push_back(0);
    }
    // This has to come after the other fields, since the header CRC covers every byte before it.
    // Only the low 16 bits of the CRC-32 are stored.
    if (flags & 2) {
        Vok32u crc = 0;
        voksCRC32_8u(m.data(), Vok32s(m.size()), &crc);
        m.push_back(uint8_t(crc));
        m.push_back(uint8_t(crc >> 8));
    }
    m.insert(m.end(), raw.begin(), raw.end());
    Vok32u crc = 0;
    // The CRC of no bytes is 0, so for empty data the initial value already stands and no pointer
    // is passed.
    if (!data.empty()) voksCRC32_8u(data.data(), Vok32s(data.size()), &crc);
    for (int i = 0; i < 4; ++i) m.push_back(uint8_t(crc >> (8 * i)));
    for (int i = 0; i < 4; ++i) m.push_back(uint8_t(data.size() >> (8 * i)));
    return m;
}

TEST(InflateDecoder, GzipHeaderFieldsAreReadInAnyPieces) {
    const Bytes data = vok::datagen::generate(vok::datagen::Kind::Log, 9000, 3);
    // One subfield in the usual layout: two identifying bytes, a length of 4 with its low byte
    // first, and four data bytes.
    const Bytes extra = {'A', 'B', 4, 0, 1, 2, 3, 4};
    // 0 to 31 runs through each combination of the five defined flag bits.
    for (uint8_t flags = 0; flags < 32; ++flags) {
        SCOPED_TRACE(::testing::Message() << "flags " << int(flags));
        const Bytes m = gzipMember(data, flags, "name.txt", "a comment", extra);
        for (size_t maxIn : {size_t(0), size_t(1), size_t(5)}) {
            InflateDecoder dec(DeflateFraming::Gzip);
            Bytes out(data.size() + 10), in = m;
            size_t at = 0, made = 0, total = 0;
            InflateStatus st = InflateStatus::Ok;
            while (st == InflateStatus::Ok && at < in.size()) {
                size_t n = maxIn == 0 ? in.size() : std::min(maxIn, in.size() - at), used = 0;
                st = dec.decode(in.data() + at, n, used, out.data() + total, out.size() - total, made);
                at += used;
                total += made;
            }
            // After a gzip member the decoder still answers Ok at the end of the input, because
            // another member could follow. finish() says that none will and turns this into
            // StreamEnd.
            if (st == InflateStatus::Ok) st = dec.finish();
            ASSERT_EQ(st, InflateStatus::StreamEnd) << dec.message();
            out.resize(total);
            EXPECT_EQ(out, data);
            const auto& h = dec.gzipHeader();
            EXPECT_EQ(h.flags, flags);
            EXPECT_EQ(h.mtime, 0x12345678u);
            EXPECT_EQ(h.extraFlags, 2);
            EXPECT_EQ(h.os, 3);
            // The builder gets all the fields in every round, but those whose flag is clear are
            // not written and have to come back empty.
            EXPECT_EQ(h.extra, (flags & 4) ? extra : Bytes());
            EXPECT_EQ(h.name, (flags & 8) ? "name.txt" : "");
            EXPECT_EQ(h.comment, (flags & 16) ? "a comment" : "");
            EXPECT_EQ(dec.members(), 1u);
        }
    }
}

TEST(InflateDecoder, GzipHeaderErrors) {
    const Bytes data = vok::datagen::generate(vok::datagen::Kind::Text, 800, 3);
    // With flags 2 and 8 and the name "n", the name takes bytes 10 and 11, so the header CRC
    // starts at byte 12, which the last case relies on.
    const Bytes good = gzipMember(data, 2 | 8, "n", "", {});
    struct Case {
        const char* what;
        size_t at;
        uint8_t value;
        InflateStatus status;
    };
    const Case cases[] = {
        {"first magic byte", 0, 0x1E, InflateStatus::BadHeader},
        {"second magic byte", 1, 0x8C, InflateStatus::BadHeader},
        {"method", 2, 7, InflateStatus::BadHeader},
        {"reserved flag", 3, 2 | 8 | 0x20, InflateStatus::BadHeader},
        {"header CRC", 12, uint8_t(good[12] ^ 1), InflateStatus::ChecksumError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes s = good;
        s[c.at] = c.value;
        Bytes out;
        uint64_t offset = 99;
        EXPECT_EQ(vok::codecs::inflateDecompress(s.data(), s.size(), DeflateFraming::Gzip, out, &offset), c.status);
        // Each reported offset is that of the changed byte; for the header CRC this is also the
        // first byte of its field.
        EXPECT_EQ(offset, c.at);
        EXPECT_EQ(decodeStream(s, DeflateFraming::Gzip, 1, 7).status, c.status);
    }
}

TEST(InflateDecoder, ConcatenatedGzipMembersAndTrailingBytes) {
    Bytes all, expected;
    for (int i = 0; i < 4; ++i) {
        const Bytes data = vok::datagen::generate(vok::datagen::allKinds()[size_t(i)], size_t(i) * 7000, uint64_t(i));
        // The first member is empty, which must not be taken for the end of the file. Odd members
        // carry a name and even ones come from our encoder's own framing.
        const Bytes member = i % 2 ? gzipMember(data, 8, "part", "", {}) : ourStream(data, 9, DeflateFraming::Gzip);
        all.insert(all.end(), member.begin(), member.end());
        expected.insert(expected.end(), data.begin(), data.end());
    }
    EXPECT_TRUE(decodesTo(all, DeflateFraming::Gzip, expected, 3, 11, 500));
    Decoded d = decodeStream(all, DeflateFraming::Gzip);
    EXPECT_EQ(d.status, InflateStatus::StreamEnd);

    InflateDecoder dec(DeflateFraming::Gzip);
    Bytes out(expected.size());
    Bytes padded = all;
    padded.insert(padded.end(), 16, 0);
    size_t used = 0, made = 0;
    // The zero byte after the last member cannot begin another, so StreamEnd comes from decode()
    // itself and no finish() is needed. The padding is not counted as used.
    EXPECT_EQ(dec.decode(padded.data(), padded.size(), used, out.data(), out.size(), made), InflateStatus::StreamEnd);
    EXPECT_EQ(used, all.size());
    EXPECT_EQ(out, expected);
    EXPECT_EQ(dec.members(), 4u);
    EXPECT_TRUE(dec.trailingData());

    // A damaged second member is an error, not trailing data.
    const Bytes first = ourStream(expected, 1, DeflateFraming::Gzip);
    Bytes two = first;
    two.insert(two.end(), first.begin(), first.end());
    // The magic bytes of the second member stay intact, so it is recognised as a member, and its
    // method byte 9 is then an error.
    two[first.size() + 2] = 9;
    Bytes sink;
    uint64_t offset = 0;
    EXPECT_EQ(vok::codecs::inflateDecompress(two.data(), two.size(), DeflateFraming::Gzip, sink, &offset),
              InflateStatus::BadHeader);
    // Offsets count from the start of the whole input, not of the member.
    EXPECT_EQ(offset, first.size() + 2);
}

// A decoder moved in the middle of a stream carries its window along.
TEST(InflateDecoder, MovedDecoderGoesOn) {
    const Bytes data = vok::datagen::generate(vok::datagen::Kind::Log, 100000, 5);
    const Bytes stream = ourStream(data, 6, DeflateFraming::Zlib);
    Bytes out(data.size());
    size_t used = 0, made = 0;
    std::vector<InflateDecoder> decoders;
    decoders.emplace_back(DeflateFraming::Zlib);
    // Half of the input and 60000 of 100000 output bytes leave the decoder inside the stream,
    // whichever of the two runs out first.
    ASSERT_EQ(decoders[0].decode(stream.data(), stream.size() / 2, used, out.data(), 60000, made), InflateStatus::Ok);
    const size_t firstUsed = used, firstMade = made;
    InflateDecoder moved = std::move(decoders[0]);
    // The source of the move is destroyed before decoding goes on, so a pointer left into the old
    // object would show up under the sanitizers.
    decoders.clear();
    // The second call starts at what was really used and made, since the first may have stopped
    // short of the half it was given.
    ASSERT_EQ(moved.decode(stream.data() + firstUsed, stream.size() - firstUsed, used, out.data() + firstMade,
                           out.size() - firstMade, made),
              InflateStatus::StreamEnd);
    EXPECT_EQ(firstMade + made, data.size());
    EXPECT_EQ(out, data);
}

TEST(InflateDecoder, ErrorsStayAndEmptyCallsMakeNoProgress) {
    InflateDecoder dec(DeflateFraming::Zlib);
    // Both start at 9 to show that a call without progress still writes its counts as 0.
    size_t used = 9, made = 9;
    EXPECT_EQ(dec.decode(nullptr, 0, used, nullptr, 0, made), InflateStatus::Ok);
    EXPECT_EQ(used + made, 0u);
    // 0x7800 is 30720, which leaves 30 when divided by 31, so the header check fails.
    const uint8_t bad[] = {0x78, 0x00, 0x00};
    uint8_t out[4];
    EXPECT_EQ(dec.decode(bad, sizeof bad, used, out, sizeof out, made), InflateStatus::BadHeader);
    // A failed decoder repeats its error and reads nothing more, even when given fresh input;
    // finish() keeps to the same error.
    EXPECT_EQ(dec.decode(bad, sizeof bad, used, out, sizeof out, made), InflateStatus::BadHeader);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(dec.finish(), InflateStatus::BadHeader);
    EXPECT_STREQ(dec.message(), "incorrect header check");
}

#if defined(VOKDC_HAVE_PEERS)

// windowBits selects the framing by zlib's convention: negative for raw, 8 to 15 for zlib, and 16
// more than that for gzip.
Bytes zlibDeflate(const Bytes& in, int level, int strategy, int windowBits) {
    z_stream z;
    std::memset(&z, 0, sizeof z);
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, windowBits, 8, strategy), Z_OK);
    // The bound holds for a single Z_FINISH call, which is why anything but Z_STREAM_END below
    // counts as a failure.
    Bytes out(deflateBound(&z, uLong(in.size())) + 16);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

Bytes libdeflateRaw(const Bytes& in, int level) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    Bytes out(libdeflate_deflate_compress_bound(c, in.size()));
    // The return value is the compressed size, or 0 if it did not fit; the bound rules that out,
    // and an empty stream would fail in decodesTo.
    out.resize(libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

Bytes isalRaw(const Bytes& in, int level) {
    // Work buffer sizes indexed by level 0 to 3; level 0 needs none and gets a null pointer below.
    static const uint32_t kLevelBuf[4] = {0, ISAL_DEF_LVL1_DEFAULT, ISAL_DEF_LVL2_DEFAULT, ISAL_DEF_LVL3_DEFAULT};
    isal_zstream s;
    isal_deflate_init(&s);
    Bytes levelBuf(kLevelBuf[level] + 1);
    s.level = uint32_t(level);
    s.level_buf = level ? levelBuf.data() : nullptr;
    s.level_buf_size = kLevelBuf[level];
    s.end_of_stream = 1;
    s.flush = NO_FLUSH;
    // The call is made once, so the output needs room for data that does not shrink: a quarter
    // more than the input, plus 64 KiB.
    Bytes out(in.size() + in.size() / 4 + 65536);
    s.next_in = const_cast<uint8_t*>(in.data());
    s.avail_in = uint32_t(in.size());
    s.next_out = out.data();
    s.avail_out = uint32_t(out.size());
    EXPECT_EQ(isal_deflate(&s), COMP_OK);
    // COMP_OK alone does not show that the stream is complete, since the call also returns it when
    // the output runs out. The end state does.
    EXPECT_EQ(s.internal_state.state, ZSTATE_END);
    out.resize(s.total_out);
    return out;
}

std::vector<std::pair<std::string, Bytes>> peerInputs() {
    std::vector<std::pair<std::string, Bytes>> inputs;
    for (auto kind : vok::datagen::allKinds())
        inputs.emplace_back(vok::datagen::kindName(kind), vok::datagen::generate(kind, 90000, 21));
    return inputs;
}

TEST(InflateDecoderPeers, ZlibStreamsOfEveryLevelAndStrategy) {
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    uint64_t seed = 0;
    for (const auto& [name, data] : peerInputs()) {
        for (int level = 0; level <= 9; ++level) {
            for (int strategy : strategies) {
                SCOPED_TRACE(::testing::Message() << name << ", level " << level << ", strategy " << strategy);
                // The framing is chosen before seed is raised. Five strategies against three
                // framings means each strategy meets all three framings within three successive
                // levels.
                const DeflateFraming framing = kFramings[seed % 3];
                // -15, 15 and 31 are the same 32 KiB window with raw, zlib and gzip framing.
                const int bits = framing == DeflateFraming::Raw ? -15 : framing == DeflateFraming::Zlib ? 15 : 31;
                EXPECT_TRUE(decodesTo(zlibDeflate(data, level, strategy, bits), framing, data, ++seed));
            }
        }
    }
}

TEST(InflateDecoderPeers, LibdeflateAndIsalStreams) {
    uint64_t seed = 100;
    for (const auto& [name, data] : peerInputs()) {
        for (int level = 1; level <= 12; ++level) {
            SCOPED_TRACE(::testing::Message() << name << ", libdeflate level " << level);
            EXPECT_TRUE(decodesTo(libdeflateRaw(data, level), DeflateFraming::Raw, data, ++seed));
        }
        // The upper limit 3 is also the last index of the level buffer table in isalRaw.
        for (int level = 0; level <= 3; ++level) {
            SCOPED_TRACE(::testing::Message() << name << ", ISA-L level " << level);
            EXPECT_TRUE(decodesTo(isalRaw(data, level), DeflateFraming::Raw, data, ++seed));
        }
    }
}

TEST(InflateDecoderPeers, CorpusFromEveryPeer) {
    const auto corpus = vok::datagen::readCorpus(vok::datagen::corpusDir());
    if (corpus.empty()) GTEST_SKIP() << "VOKDC_CORPUS not set";
    uint64_t seed = 7;
    for (const auto& file : corpus) {
        SCOPED_TRACE(file.name);
        for (int level : {1, 6, 9})
            EXPECT_TRUE(decodesTo(zlibDeflate(file.data, level, Z_DEFAULT_STRATEGY, 15), DeflateFraming::Zlib,
                                  file.data, ++seed, 4096, 20000));
        EXPECT_TRUE(decodesTo(zlibDeflate(file.data, 6, Z_RLE, -15), DeflateFraming::Raw, file.data, ++seed, 4096,
                              20000));
        for (int level : {1, 6, 12})
            EXPECT_TRUE(decodesTo(libdeflateRaw(file.data, level), DeflateFraming::Raw, file.data, ++seed, 4096, 20000));
        for (int level : {0, 3})
            EXPECT_TRUE(decodesTo(isalRaw(file.data, level), DeflateFraming::Raw, file.data, ++seed, 4096, 20000));
    }
}

TEST(InflateDecoderPeers, ZlibGzipHeaderFields) {
    const Bytes data = vok::datagen::generate(vok::datagen::Kind::Text, 30000, 5);
    Bytes extra = {'X', 'Y', 2, 0, 7, 9};
    // Writable arrays, because gz_header takes non-const pointers.
    char name[] = "report.txt";
    char comment[] = "written by zlib";
    gz_header h;
    std::memset(&h, 0, sizeof h);
    h.text = 1;
    h.time = 1234567;
    h.os = 3;
    h.extra = extra.data();
    h.extra_len = uInt(extra.size());
    h.name = reinterpret_cast<Bytef*>(name);
    h.comment = reinterpret_cast<Bytef*>(comment);
    // Asks zlib for a header CRC, so the decoder has to check one it did not help to make.
    h.hcrc = 1;
    z_stream z;
    std::memset(&z, 0, sizeof z);
    ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // This must come after deflateInit2 and before the first deflate call. zlib keeps the pointer,
    // so h and the buffers it names have to live until the stream is written.
    ASSERT_EQ(deflateSetHeader(&z, &h), Z_OK);
    // The bound is taken after the header is set, because zlib counts the header fields in it.
    Bytes out(deflateBound(&z, uLong(data.size())) + 64);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);

    EXPECT_TRUE(decodesTo(out, DeflateFraming::Gzip, data, 3, 2, 100));
    InflateDecoder dec(DeflateFraming::Gzip);
    Bytes back(data.size());
    size_t used = 0, made = 0;
    // Ok and not StreamEnd, although the member is complete and the output exactly full: only
    // finish() rules out a further member.
    ASSERT_EQ(dec.decode(out.data(), out.size(), used, back.data(), back.size(), made), InflateStatus::Ok);
    ASSERT_EQ(dec.finish(), InflateStatus::StreamEnd);
    EXPECT_EQ(back, data);
    // All five flags are set: text 1, header CRC 2, extra 4, name 8 and comment 16.
    EXPECT_EQ(dec.gzipHeader().flags, 0x1F);
    EXPECT_EQ(dec.gzipHeader().mtime, 1234567u);
    EXPECT_EQ(dec.gzipHeader().os, 3);
    EXPECT_EQ(dec.gzipHeader().extra, extra);
    EXPECT_EQ(dec.gzipHeader().name, name);
    EXPECT_EQ(dec.gzipHeader().comment, comment);
}

// Damaged raw streams: where zlib accepts, we produce the same bytes, and we
// accept nothing that zlib refuses.
TEST(InflateDecoderPeers, DamagedStreamsAgreeWithZlib) {
    vok::datagen::Rng rng(77);
    for (int i = 0; i < 3000; ++i) {
        Bytes data = vok::datagen::generate(vok::datagen::allKinds()[i % 7], 200 + rng.below(3000), uint64_t(i));
        // Every third stream uses the fixed code, so that damage also meets blocks without code
        // tables.
        Bytes s = zlibDeflate(data, int(i % 10), i % 3 ? Z_DEFAULT_STRATEGY : Z_FIXED, -15);
        // One to four flips, depending on i. A flip may undo an earlier one, and then both
        // decoders should simply accept.
        for (int k = 0; k <= i % 4; ++k) s[rng.below(s.size())] ^= uint8_t(1u << rng.below(8));
        z_stream z;
        std::memset(&z, 0, sizeof z);
        ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
        // Ample room for the greatest possible expansion; with less, zlib could stop for want of
        // output and look as if it had refused.
        Bytes zout(s.size() * 1100 + 1024);
        z.next_in = s.data();
        z.avail_in = uInt(s.size());
        z.next_out = zout.data();
        z.avail_out = uInt(zout.size());
        const int rc = inflate(&z, Z_FINISH);
        zout.resize(z.total_out);
        const size_t zused = z.total_in;
        inflateEnd(&z);
        // Everything goes in at once, since only then is the number of bytes used exact and
        // comparable with zlib's.
        Decoded ours = decodeStream(s, DeflateFraming::Raw);
        SCOPED_TRACE(::testing::Message() << "case " << i << ": zlib " << rc << ", ours "
                                          << vok::codecs::inflateStatusName(ours.status) << " " << ours.message);
        ASSERT_EQ(rc == Z_STREAM_END, ours.status == InflateStatus::StreamEnd);
        if (rc == Z_STREAM_END) {
            ASSERT_EQ(ours.data, zout);
            // Damage can make a stream end early and still be valid, so the end position has to
            // agree as well as the output.
            ASSERT_EQ(ours.consumed, zused);
        }
    }
}

// The gzip program's own files, with and without a stored name, and two
// files concatenated.
TEST(InflateDecoderPeers, FilesOfTheGzipProgram) {
#if defined(_WIN32)
    GTEST_SKIP() << "no gzip program";
#else
    // A nonzero result covers a gzip that is not installed as well as one that fails to run.
    if (std::system("gzip --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no gzip program";
    const std::string dir = ::testing::TempDir();
    const std::string plain = dir + "vokdc_inflate_gzip_input.txt";
    const Bytes data = vok::datagen::generate(vok::datagen::Kind::Text, 200000, 12);
    {
        FILE* f = std::fopen(plain.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
        std::fclose(f);
    }
    struct Run {
        std::string options;
        size_t copies;
    };
    // The first run leaves the file name out with -n, the second stores it, and the third makes a
    // file of two members.
    for (const Run& run : {Run{"-1 -n", 1}, Run{"-9", 1}, Run{"-6", 2}}) {
        SCOPED_TRACE(run.options);
        const std::string gz = dir + "vokdc_inflate_gzip_output.gz";
        std::string cmd = "gzip -c " + run.options + " " + plain + " > " + gz;
        // The second copy is appended to the same file, which makes one gzip file of two members.
        if (run.copies == 2) cmd += " && gzip -c " + run.options + " " + plain + " >> " + gz;
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        Bytes file;
        FILE* f = std::fopen(gz.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        uint8_t buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) file.insert(file.end(), buf, buf + n);
        std::fclose(f);
        std::remove(gz.c_str());
        Bytes expected;
        for (size_t c = 0; c < run.copies; ++c) expected.insert(expected.end(), data.begin(), data.end());
        EXPECT_TRUE(decodesTo(file, DeflateFraming::Gzip, expected, 4, 1000, 5000));
        InflateDecoder dec(DeflateFraming::Gzip);
        Bytes out(expected.size());
        size_t used = 0, made = 0;
        // The status is not looked at here, because the verdict comes from finish(), which would
        // repeat an error from this call.
        dec.decode(file.data(), file.size(), used, out.data(), out.size(), made);
        EXPECT_EQ(dec.finish(), InflateStatus::StreamEnd);
        EXPECT_EQ(dec.members(), run.copies);
        // gzip stores the name without its directory, so the expected value is the bare file name.
        // With two members both carry the same one, so it does not matter which header is held.
        EXPECT_EQ(dec.gzipHeader().name, run.options == "-1 -n" ? "" : "vokdc_inflate_gzip_input.txt");
    }
    std::remove(plain.c_str());
#endif
}

#endif  // VOKDC_HAVE_PEERS

}  // namespace
