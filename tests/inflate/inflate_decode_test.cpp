/*
 * inflate_decode_test.cpp - voksInflate_8u on hand-made block bodies: the
 * argument checks, stops and resumption at every step, history split between
 * the window and the destination prefix, and invalid data.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "inflate/inflate_tables.h"
#include "inflate_test_util.h"
#include "vokdc.h"

namespace {

using vok::testing::BodyEncoder;
using vok::testing::runBody;

// Cutting the list to exactly 288 entries keeps symbols 286 and 287 in the code. They stand for no
// length, but FixedTableEntries has to be able to write them.
std::vector<uint16_t> fixedLit() {
    std::vector<uint16_t> l = vok::testing::fixedLengths();
    l.resize(288);
    return l;
}
// Thirty-two codes of 5 bits fill the code completely (32 / 2^5 = 1), so distance codes 30 and 31
// exist as bit patterns although they name no distance.
std::vector<uint16_t> fixedDist() { return std::vector<uint16_t>(32, 5); }

// The zero fill matters: a plain local would start with indeterminate members. It leaves the
// window null with size 0, so a match can then reach only the destination prefix, and windowIndex
// must be 0 until a test sets a window.
VokInflateContext fixedContext() {
    VokInflateContext ctx;
    std::memset(&ctx, 0, sizeof ctx);
    ctx.tableKind = vokInflateTableFixed;
    return ctx;
}

// One call with explicit buffers.
struct Call {
    // All fields describe the state after the call. To resume, position, bitBuffer and bitCount go
    // into the next callOnce together with the same context, which holds the half-finished symbol.
    VokStatus status;
    VokInflatePosition position;
    // The two byte counts come from how far the pointers moved, not from the remaining lengths the
    // decoder reports.
    Vok32u srcUsed, dstUsed, bitBuffer, bitCount;
};

// The position and reservoir are taken by value, so the decoder updates local copies that go back
// in the Call. dstIndex is the number of valid bytes just before dst that a match may read. A
// resuming caller therefore moves dst forward by dstUsed and raises dstIndex by the same amount.
Call callOnce(VokInflateContext& ctx, const std::vector<uint8_t>& src, Vok8u* dst, Vok32u dstLen, Vok32u dstIndex,
              Vok32u windowIndex, VokInflatePosition position = vokInflateAtBlockEnd, Vok32u bitBuffer = 0,
              Vok32u bitCount = 0) {
    static const Vok8u kNone = 0;
    // data() of an empty vector may be null, and the decoder rejects a null source even with
    // length 0, so an empty source points at a dummy byte.
    const Vok8u* begin = src.empty() ? &kNone : src.data();
    const Vok8u* in = begin;
    Vok32u srcLen = static_cast<Vok32u>(src.size());
    Vok8u* out = dst;
    Vok32u left = dstLen;
    VokStatus st =
        voksInflate_8u(&in, &srcLen, &bitBuffer, &bitCount, windowIndex, &out, &left, dstIndex, &position, &ctx);
    return {st, position, static_cast<Vok32u>(in - begin), static_cast<Vok32u>(out - dst), bitBuffer, bitCount};
}

TEST(InflateDecode, ArgumentChecks) {
    VokInflateContext ctx = fixedContext();
    std::vector<uint8_t> window(16);
    const Vok8u src[4] = {0, 0, 0, 0};
    Vok8u dstBuf[8];
    const Vok8u* in = src;
    Vok8u* out = dstBuf;
    Vok32u srcLen = 4, dstLen = 8, bb = 0, bc = 0;
    VokInflatePosition pos = vokInflateAtBlockEnd;
    const Vok8u* nullIn = nullptr;
    Vok8u* nullOut = nullptr;
    // Each argument is nulled in turn while the others stay valid, so the status can only come
    // from that one.
    EXPECT_EQ(voksInflate_8u(nullptr, &srcLen, &bb, &bc, 0, &out, &dstLen, 0, &pos, &ctx), vokStatusNullPointer);
    EXPECT_EQ(voksInflate_8u(&in, nullptr, &bb, &bc, 0, &out, &dstLen, 0, &pos, &ctx), vokStatusNullPointer);
    EXPECT_EQ(voksInflate_8u(&in, &srcLen, nullptr, &bc, 0, &out, &dstLen, 0, &pos, &ctx), vokStatusNullPointer);
    EXPECT_EQ(voksInflate_8u(&in, &srcLen, &bb, nullptr, 0, &out, &dstLen, 0, &pos, &ctx), vokStatusNullPointer);
    EXPECT_EQ(voksInflate_8u(&in, &srcLen, &bb, &bc, 0, nullptr, &dstLen, 0, &pos, &ctx), vokStatusNullPointer);
    EXPECT_EQ(voksInflate_8u(&in, &srcLen, &bb, &bc, 0, &out, nullptr, 0, &pos, &ctx), vokStatusNullPointer);
    EXPECT_EQ(voksInflate_8u(&in, &srcLen, &bb, &bc, 0, &out, &dstLen, 0, nullptr, &ctx), vokStatusNullPointer);
    EXPECT_EQ(voksInflate_8u(&in, &srcLen, &bb, &bc, 0, &out, &dstLen, 0, &pos, nullptr), vokStatusNullPointer);
    // Here the argument itself is valid but the pointer it refers to is null, which must be
    // refused in the same way.
    EXPECT_EQ(voksInflate_8u(&nullIn, &srcLen, &bb, &bc, 0, &out, &dstLen, 0, &pos, &ctx), vokStatusNullPointer);
    EXPECT_EQ(voksInflate_8u(&in, &srcLen, &bb, &bc, 0, &nullOut, &dstLen, 0, &pos, &ctx), vokStatusNullPointer);
    // A null pointer outranks a bad size.
    bc = 33;
    EXPECT_EQ(voksInflate_8u(&nullIn, &srcLen, &bb, &bc, 0, &out, &dstLen, 0, &pos, &ctx), vokStatusNullPointer);
    // The reservoir is a 32-bit word, so 32 is the largest possible fill and 33 the first bad one.
    EXPECT_EQ(voksInflate_8u(&in, &srcLen, &bb, &bc, 0, &out, &dstLen, 0, &pos, &ctx), vokStatusBadSize);
    bc = 0;
    ctx.window = window.data();
    ctx.windowSize = 16;
    // The window holds 16 bytes, so a write position of 17 is the first one out of range.
    EXPECT_EQ(voksInflate_8u(&in, &srcLen, &bb, &bc, 17, &out, &dstLen, 0, &pos, &ctx), vokStatusBadSize);
    // The index goes back to the accepted 16, which leaves the unknown table kind as the only
    // thing wrong.
    ctx.tableKind = 3;
    EXPECT_EQ(voksInflate_8u(&in, &srcLen, &bb, &bc, 16, &out, &dstLen, 0, &pos, &ctx), vokStatusDataError);
    // Nothing moved on any of these.
    EXPECT_EQ(in, src);
    EXPECT_EQ(out, dstBuf);
    EXPECT_EQ(srcLen, 4u);
    EXPECT_EQ(dstLen, 8u);
    EXPECT_EQ(pos, vokInflateAtBlockEnd);
    // windowIndex = windowSize is accepted: seven zero bits end a fixed block.
    ctx.tableKind = vokInflateTableFixed;
    EXPECT_EQ(voksInflate_8u(&in, &srcLen, &bb, &bc, 16, &out, &dstLen, 0, &pos, &ctx), vokStatusOk);
    EXPECT_EQ(pos, vokInflateAtBlockEnd);
    // Bits consumed are the bytes taken times 8, less the bits still in the reservoir. If one byte
    // was loaded, one bit remains: 8 - 1 = 7.
    EXPECT_EQ((in - src) * 8 - bc, 7);
}

TEST(InflateDecode, FixedTableEntries) {
    // Declaring the table constexpr also makes the compiler prove that it can be built at compile
    // time.
    constexpr vok::inflate::FixedTable fixed{};
    EXPECT_EQ(fixed.bytes[0x600], 0x67);  // seven zero bits: end of block
    EXPECT_EQ(fixed.bytes[0], 0);
    // Symbols 286 and 287 (codes 0xC6, 0xC7 of 8 bits) are invalid.
    for (uint32_t code : {0xC6u, 0xC7u}) {
        // Deflate sends Huffman codes from their top bit while the reader takes bits from the low
        // end, so the table is indexed by the reversed code: 0xC6 (11000110) becomes 0x63, and
        // 0xC7 becomes 0xE3.
        uint32_t r = vok::inflate::reverseBits(code, 8);
        EXPECT_EQ(fixed.bytes[0x600 + r], 0x78);
        EXPECT_EQ(fixed.bytes[r], 0);
    }
    // And the decoder refuses them, as it refuses distance codes 30 and 31.
    for (uint32_t sym : {286u, 287u}) {
        BodyEncoder enc(fixedLit(), fixedDist());
        enc.literal('z');
        enc.symbol(sym);
        enc.end();
        VokInflateContext ctx = fixedContext();
        EXPECT_EQ(runBody(ctx, enc.bytes(), 16).status, vokStatusDataError);
    }
    for (uint32_t dcode : {30u, 31u}) {
        BodyEncoder enc(fixedLit(), fixedDist());
        enc.literal('z');
        enc.symbol(257);
        // Symbol 257 is length 3 without extra bits, so the distance code comes next. It is
        // written as raw bits because codes 30 and 31 have no distance that could be passed to
        // match().
        enc.bits().putCode(dcode, 5);
        enc.end();
        VokInflateContext ctx = fixedContext();
        EXPECT_EQ(runBody(ctx, enc.bytes(), 16).status, vokStatusDataError);
    }
}

// A body with a literal run, matches of every length class, near and far
// distances and closing literals, in the fixed code.
BodyEncoder mixedBody(uint64_t seed) {
    BodyEncoder enc(fixedLit(), fixedDist());
    vok::datagen::Rng rng(seed);
    // These literals come first so that the matches below have history: the range for the distance
    // is never empty.
    for (int i = 0; i < 40; ++i) enc.literal(static_cast<uint8_t>('a' + rng.below(26)));
    for (int i = 0; i < 300; ++i) {
        if (rng.below(4) == 0) {
            // Values over the whole byte range bring in both 8-bit and 9-bit literal codes.
            enc.literal(static_cast<uint8_t>(rng.below(256)));
            continue;
        }
        // Gives 3 to 258, the full range of deflate match lengths.
        uint32_t len = 3 + static_cast<uint32_t>(rng.below(256));
        // The distance runs from 1 to the bytes produced so far, so no match reaches before the
        // start of the output.
        uint32_t dist = 1 + static_cast<uint32_t>(rng.below(enc.output().size()));
        // About a third of the matches get a distance of 1 to 20. Many of these are shorter than
        // the length, so the copy has to read bytes it has just written.
        if (rng.below(3) == 0) dist = 1 + static_cast<uint32_t>(rng.below(20));
        enc.match(len, std::min<uint32_t>(dist, static_cast<uint32_t>(enc.output().size())));
    }
    enc.literal('!');
    enc.end();
    return enc;
}

TEST(InflateDecode, AnyPiecesGiveTheSameResultAsOneCall) {
    for (uint64_t seed : {1, 2, 3}) {
        BodyEncoder enc = mixedBody(seed);
        const std::vector<uint8_t>& expect = enc.output();
        // One context serves all the splits of a seed, so what a finished run leaves in it must
        // not disturb the next.
        VokInflateContext ctx = fixedContext();
        std::vector<Vok32u> steps;
        for (auto [inStep, outStep] : {std::pair<size_t, size_t>{0, 0}, {1, 1}, {1, 0}, {0, 1}, {3, 5}, {17, 333},
                                       {40, 1000}}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " pieces " << inStep << "/" << outStep);
            vok::testing::BodyRun r = runBody(ctx, enc.bytes(), expect.size(), inStep, outStep);
            ASSERT_EQ(r.status, vokStatusOk);
            ASSERT_EQ(r.position, vokInflateAtBlockEnd);
            ASSERT_EQ(r.out, expect);
            // The decoder must account for exactly the bits of the body. For example, 100 bytes
            // taken with 3 bits left over means 797 bits used.
            EXPECT_EQ(r.srcUsed * 8 - r.bitCount, enc.bits().bits());
            // Steps are pooled over the splits, so the check after the loop needs each of them to
            // occur in at least one split, not in all.
            steps.insert(steps.end(), r.stepsSeen.begin(), r.stepsSeen.end());
        }
        // One byte at a time stops in every step that has one.
        for (Vok32u step : {2u, 3u, 4u, 5u, 6u}) EXPECT_NE(std::count(steps.begin(), steps.end(), step), 0) << step;
    }
}

TEST(InflateDecode, ZeroRoomAtASymbolBoundaryStillDecodesOneSymbol) {
    // The context is shared by the three cases on purpose. The later ones enter at
    // vokInflateAtBlockEnd while it still holds an old resume step, which must then be ignored.
    VokInflateContext ctx = fixedContext();
    Vok8u dst[8] = {};
    {
        BodyEncoder enc(fixedLit(), fixedDist());
        enc.literal('L');
        enc.end();
        Call c = callOnce(ctx, enc.bytes(), dst, 0, 0, 0);
        ASSERT_EQ(c.status, vokStatusOk);
        EXPECT_EQ(c.position, vokInflateInSymbol);
        // Step 6 is a decoded literal waiting for room. Its bits are already consumed, so the byte
        // survives only in resumeValue.
        EXPECT_EQ(ctx.resumeStep, 6u);
        EXPECT_EQ(ctx.resumeValue, Vok32u('L'));
        EXPECT_EQ(c.dstUsed, 0u);
    }
    {
        BodyEncoder enc(fixedLit(), fixedDist());
        enc.literal('M');
        enc.match(5, 1);
        enc.end();
        std::vector<uint8_t> s = enc.bytes();
        // The single byte of room goes to 'M'. The match is still decoded and parked whole: step
        // 5, with all 5 bytes left to copy from distance 1.
        Call c = callOnce(ctx, s, dst, 1, 0, 0);
        ASSERT_EQ(c.status, vokStatusOk);
        EXPECT_EQ(c.position, vokInflateInSymbol);
        EXPECT_EQ(c.dstUsed, 1u);
        EXPECT_EQ(ctx.resumeStep, 5u);
        EXPECT_EQ(ctx.resumeValue, 5u);
        EXPECT_EQ(ctx.resumeDistance, 1u);
        // The rest: the reservoir and source continue where they stopped.
        std::vector<uint8_t> rest(s.begin() + c.srcUsed, s.end());
        // With dstIndex 1 the 'M' from the first call counts as history, and that is the byte
        // distance 1 reads.
        Call d = callOnce(ctx, rest, dst + 1, 7, 1, 0, c.position, c.bitBuffer, c.bitCount);
        ASSERT_EQ(d.status, vokStatusOk);
        EXPECT_EQ(d.position, vokInflateAtBlockEnd);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(dst), 6), "MMMMMM");
    }
    {
        // Seven zero bits are the fixed end-of-block code. It produces no output, so it completes
        // even without room.
        std::vector<uint8_t> eob = {0x00};
        Call c = callOnce(ctx, eob, dst, 0, 0, 0);
        EXPECT_EQ(c.status, vokStatusOk);
        EXPECT_EQ(c.position, vokInflateAtBlockEnd);
    }
}

TEST(InflateDecode, SourceEndsInsideDistanceExtraBits) {
    // Distance 1000: code 19 (base 769) with 8 extra bits.
    BodyEncoder enc(fixedLit(), fixedDist());
    // Since 7 is odd, the values repeat only after 256 bytes, so a copy from a slightly wrong
    // distance shows up in the output.
    for (int i = 0; i < 1000; ++i) enc.literal(static_cast<uint8_t>(i * 7));
    enc.match(20, 1000);
    enc.end();
    std::vector<uint8_t> s = enc.bytes();
    // Cut the source on a byte boundary after the distance code and before
    // the last of its extra bits.
    size_t extraEnd = enc.bits().bits() - 7;
    // The match is followed only by the 7-bit end of block, so its 8 extra distance bits lie just
    // before that.
    size_t extraStart = extraEnd - 8;
    // The literals take 8432 bits and the length and distance codes 14, so the extra bits start at
    // 8446. The cut at byte 1056 is bit 8448, two bits into them.
    size_t cut = extraStart / 8 + 1;
    // If the extra bits start on a byte boundary, the next boundary is their end, so the cut moves
    // back to their start.
    if (cut * 8 >= extraEnd) cut = extraStart / 8;
    VokInflateContext ctx = fixedContext();
    std::vector<uint8_t> dst(1020);
    std::vector<uint8_t> head(s.begin(), s.begin() + cut);
    Call c = callOnce(ctx, head, dst.data(), 1020, 0, 0);
    ASSERT_EQ(c.status, vokStatusOk);
    ASSERT_EQ(c.position, vokInflateInSymbol);
    EXPECT_EQ(ctx.resumeStep, 4u);
    EXPECT_EQ(ctx.resumeValue, 20u);
    // Only the base is stored. The extra bits will add 231 to make 1000.
    EXPECT_EQ(ctx.resumeDistance, 769u);
    // All 8 are still due: extra bits are taken together, and those that have arrived wait in the
    // reservoir.
    EXPECT_EQ(ctx.resumeExtra, 8u);
    EXPECT_EQ(c.srcUsed, cut);
    EXPECT_LE(c.bitCount, 32u);
    std::vector<uint8_t> tail(s.begin() + cut, s.end());
    Call d = callOnce(ctx, tail, dst.data() + c.dstUsed, 1020 - c.dstUsed, c.dstUsed, 0, c.position, c.bitBuffer,
                      c.bitCount);
    ASSERT_EQ(d.status, vokStatusOk);
    EXPECT_EQ(d.position, vokInflateAtBlockEnd);
    EXPECT_EQ(dst, enc.output());
}

TEST(InflateDecode, SourceEndsBetweenSymbolsWithAPartialCode) {
    BodyEncoder enc(fixedLit(), fixedDist());
    enc.literal('a');
    enc.literal('b');  // 8-bit codes: the second ends on a byte boundary
    enc.literal(200);  // a 9-bit code
    enc.end();
    std::vector<uint8_t> s = enc.bytes();
    VokInflateContext ctx = fixedContext();
    Vok8u dst[8];
    std::vector<uint8_t> head(s.begin(), s.begin() + 3);  // 'a', 'b' and 8 bits of the 9
    Call c = callOnce(ctx, head, dst, 8, 0, 0);
    ASSERT_EQ(c.status, vokStatusOk);
    // Nothing of the third symbol has been decoded, so the stop is between symbols and the 8 bits
    // stay in the reservoir, unlike a stop inside a symbol, which uses the resume fields.
    EXPECT_EQ(c.position, vokInflateAtSymbol);
    EXPECT_EQ(c.dstUsed, 2u);
    EXPECT_EQ(c.srcUsed, 3u);
    EXPECT_EQ(c.bitCount, 8u);
    EXPECT_EQ(c.bitBuffer, s[2]);
    std::vector<uint8_t> tail(s.begin() + 3, s.end());
    Call d = callOnce(ctx, tail, dst + 2, 6, 2, 0, c.position, c.bitBuffer, c.bitCount);
    ASSERT_EQ(d.status, vokStatusOk);
    EXPECT_EQ(d.position, vokInflateAtBlockEnd);
    EXPECT_EQ(dst[2], 200);
}

TEST(InflateDecode, LongRunIntoShortRoomResumes) {
    BodyEncoder enc(fixedLit(), fixedDist());
    enc.literal('r');
    enc.match(258, 1);
    enc.end();
    std::vector<uint8_t> s = enc.bytes();
    s.resize(s.size() + 32, 0xEE);  // trailing bytes of a next block: enough for the fast loop
    // 158 is exactly what remains of the run, while 600 leaves enough room for the fast loop.
    for (Vok32u room : {158u, 600u}) {
        SCOPED_TRACE(room);
        VokInflateContext ctx = fixedContext();
        std::vector<uint8_t> dst(101 + room + 16, 0);
        Call c = callOnce(ctx, s, dst.data(), 101, 0, 0);
        ASSERT_EQ(c.status, vokStatusOk);
        ASSERT_EQ(c.position, vokInflateInSymbol);
        EXPECT_EQ(c.dstUsed, 101u);
        EXPECT_EQ(ctx.resumeStep, 5u);
        // The first 101 bytes are the literal and 100 bytes of the run, which leaves 258 - 100 =
        // 158.
        EXPECT_EQ(ctx.resumeValue, 158u);
        EXPECT_EQ(dst[101], 0);
        std::vector<uint8_t> rest(s.begin() + c.srcUsed, s.end());
        Call d = callOnce(ctx, rest, dst.data() + 101, room, 101, 0, c.position, c.bitBuffer, c.bitCount);
        ASSERT_EQ(d.status, vokStatusOk);
        EXPECT_EQ(d.position, vokInflateAtBlockEnd);
        EXPECT_EQ(d.dstUsed, 158u);
        for (int i = 0; i < 259; ++i) ASSERT_EQ(dst[i], 'r') << i;
        for (size_t i = 101 + room; i < dst.size(); ++i) ASSERT_EQ(dst[i], 0) << i;  // never past the room
        // The whole bytes after the end of block are left to the caller.
        EXPECT_EQ((c.srcUsed + d.srcUsed) * 8 - d.bitCount, enc.bits().bits());
    }
    // In one call the fast loop (352 bytes of room and more) copies the run;
    // its wide moves stay inside the room.
    VokInflateContext ctx = fixedContext();
    std::vector<uint8_t> dst(259 + 128, 0);
    // The room is 352 bytes, the least the fast loop accepts, and 35 zero bytes behind it act as a
    // guard.
    Call c = callOnce(ctx, s, dst.data(), 259 + 93, 0, 0);
    ASSERT_EQ(c.status, vokStatusOk);
    EXPECT_EQ(c.position, vokInflateAtBlockEnd);
    EXPECT_EQ(c.dstUsed, 259u);
    for (int i = 0; i < 259; ++i) ASSERT_EQ(dst[i], 'r') << i;
    // The check starts at the end of the room, not of the output, because wide moves may scribble
    // on bytes 259 to 351.
    for (size_t i = 259 + 93; i < dst.size(); ++i) ASSERT_EQ(dst[i], 0) << i;
    EXPECT_EQ(c.srcUsed * 8 - c.bitCount, enc.bits().bits());
}

TEST(InflateDecode, CopyWrapsAroundTheWindowThenEntersThePrefix) {
    // Window of 16 with next write position 4, two prefix bytes before the
    // destination, match of 12 at distance 12: 10 bytes into the window.
    std::vector<uint8_t> window(16);
    // All window bytes differ, so reading from a wrong index cannot pass unnoticed.
    for (int i = 0; i < 16; ++i) window[i] = static_cast<uint8_t>(0x40 + i);
    std::vector<uint8_t> expect;
    // Ten bytes back from write position 4 is index 4 - 10 + 16 = 10. The copy therefore reads 10
    // to 15, wraps to 0 to 3, and ends with the two prefix bytes: 6 + 4 + 2 = 12.
    for (int i = 10; i < 16; ++i) expect.push_back(window[i]);
    for (int i = 0; i < 4; ++i) expect.push_back(window[i]);
    expect.push_back('p');
    expect.push_back('q');
    for (bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast loop" : "careful steps");
        BodyEncoder enc(fixedLit(), fixedDist());
        enc.match(12, 12, &window);  // history only for the encoder's bookkeeping
        enc.end();
        std::vector<uint8_t> s = enc.bytes();
        if (fast) s.resize(s.size() + 32, 0);
        VokInflateContext ctx = fixedContext();
        ctx.window = window.data();
        ctx.windowSize = 16;
        // The small buffer leaves exactly 12 bytes of room after the prefix, the large one 598,
        // which is enough for the fast loop.
        std::vector<uint8_t> buf(fast ? 600 : 14, 0xCC);
        buf[0] = 'p';
        buf[1] = 'q';
        Call c = callOnce(ctx, s, buf.data() + 2, static_cast<Vok32u>(buf.size() - 2), 2, 4);
        ASSERT_EQ(c.status, vokStatusOk);
        EXPECT_EQ(c.position, vokInflateAtBlockEnd);
        ASSERT_EQ(c.dstUsed, 12u);
        EXPECT_EQ(std::vector<uint8_t>(buf.begin() + 2, buf.begin() + 14), expect);
    }
}

TEST(InflateDecode, DistanceBeyondTheHistoryIsInvalid) {
    std::vector<uint8_t> window(64, 'w');
    for (bool fast : {false, true}) {
        // Case 0 has no window and asks for distance 31 with 30 bytes of history. Case 1 asks for
        // 95 with 30 + 64 = 94, one too many. Case 2 asks for exactly 94.
        for (int windowCase = 0; windowCase < 3; ++windowCase) {
            SCOPED_TRACE(testing::Message() << (fast ? "fast" : "careful") << " window case " << windowCase);
            // 30 literals, then a match at distance 30 + reach.
            uint32_t reach = windowCase == 0 ? 1 : windowCase == 1 ? 65 : 64;
            BodyEncoder enc(fixedLit(), fixedDist());
            for (int i = 0; i < 30; ++i) enc.literal('x');
            // Same content as the decoder's window, so that the encoder's output is the right
            // expectation for case 2.
            std::vector<uint8_t> prior(64, 'w');
            enc.match(10, 30 + reach, &prior);
            enc.end();
            std::vector<uint8_t> s = enc.bytes();
            if (fast) s.resize(s.size() + 32, 0);
            VokInflateContext ctx = fixedContext();
            if (windowCase > 0) {
                ctx.window = window.data();
                ctx.windowSize = 64;
            }
            std::vector<uint8_t> dst(fast ? 1000 : 40);
            // The index is 64 with a window and 0 without one, because an index above windowSize
            // would be refused as a bad size before any decoding.
            Call c = callOnce(ctx, s, dst.data(), static_cast<Vok32u>(dst.size()), 0, 64 * (windowCase > 0));
            if (windowCase == 2) {
                EXPECT_EQ(c.status, vokStatusOk);  // exactly the whole window
                EXPECT_EQ(std::vector<uint8_t>(dst.begin(), dst.begin() + 40), enc.output());
            } else {
                EXPECT_EQ(c.status, vokStatusDataError);
                // The literals before the bad match may be delivered, but no byte of the match
                // itself.
                EXPECT_LE(c.dstUsed, 30u);
            }
        }
    }
}

TEST(InflateDecode, ReservoirOfAnyFillIsAccepted) {
    // The same body entered with 0..32 bits already in the reservoir.
    BodyEncoder enc = mixedBody(9);
    std::vector<uint8_t> s = enc.bytes();
    for (Vok32u pre : {0u, 1u, 7u, 8u, 13u, 31u, 32u}) {
        SCOPED_TRACE(pre);
        if (pre > s.size() * 8) continue;
        Vok32u bb = 0;
        // Stream bit i goes to reservoir bit i, low bit first. With 13 bits, byte 0 fills bits 0
        // to 7 and the low five bits of byte 1 fill bits 8 to 12.
        for (Vok32u i = 0; i < pre; ++i) bb |= ((s[i / 8] >> (i % 8)) & 1u) << i;
        // The rest of the stream, shifted so that it continues after those bits.
        vok::testing::BitWriter w;
        for (size_t i = pre; i < s.size() * 8; ++i) w.put((s[i / 8] >> (i % 8)) & 1, 1);
        std::vector<uint8_t> rest = w.bytes();
        rest.resize(rest.size() + 20, 0);
        VokInflateContext ctx = fixedContext();
        std::vector<uint8_t> dst(enc.output().size());
        Call c = callOnce(ctx, rest, dst.data(), static_cast<Vok32u>(dst.size()), 0, 0, vokInflateAtBlockEnd, bb,
                          pre);
        ASSERT_EQ(c.status, vokStatusOk);
        EXPECT_EQ(c.position, vokInflateAtBlockEnd);
        EXPECT_EQ(dst, enc.output());
        EXPECT_LE(c.bitCount, 32u);
        // The guard is needed because shifting a 32-bit value by 32 is undefined. Below that, the
        // bits above the fill must be zero, since a caller such as RawInflateDriver ORs its next
        // bytes into them.
        if (c.bitCount < 32) {
            EXPECT_EQ(c.bitBuffer >> c.bitCount, 0u);
        }
        // The preloaded bits belong to the body too, so they are added to those read from the
        // source.
        EXPECT_EQ(pre + c.srcUsed * 8 - c.bitCount, enc.bits().bits());
    }
}

}  // namespace
