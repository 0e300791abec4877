// Single-pass deflate: argument checks, the statistics pass, the encoder's
// stream start, first-literal rule and room handling, bit-exact output for a
// known parse, and whole streams (fixed and dynamic code, input and
// destination in pieces, window apart from the source) that zlib inflates.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "datagen.h"
#include "fastest_test_util.h"
#include "vokdc.h"

namespace {

using fastest_test::BitSink;
using fastest_test::EncodeOptions;
using fastest_test::encodeStream;

// These sizes are the largest the checks accept: twice either one, 65536 for the window or 131072
// for the table, is expected to give vokStatusBadSize.
constexpr Vok32s kWin = 32768;
constexpr Vok32s kHash = 65536;

// Arguments of one encoder call, with defaults that pass every check.
struct Call {
    // The pointer members below aim at members of the same object, so a copied Call would still
    // point into the original. The tests therefore build each Call in place and change its fields
    // afterwards.
    std::vector<uint8_t> data;
    const Vok8u* src;
    // The source is passed by address because a call moves it forward together with len and pos.
    // Keeping ppSrc apart from src lets a test spoil the address itself or the pointer behind it.
    const Vok8u** ppSrc = &src;
    Vok32s len;
    Vok32s* pLen = &len;
    Vok32s pos = 0;
    Vok32s* pPos = &pos;
    const Vok8u* window;
    Vok32s windowSize = kWin;
    // An entry of -32768 lies a full 32 KiB window before position 0. From position 1 on it is
    // farther back than the window reaches, so a fresh table offers no usable candidate there.
    std::vector<Vok32s> table = std::vector<Vok32s>(size_t(kHash), -32768);
    Vok32s* pTable;
    Vok32s hashSize = kHash;
    // Bits that do not yet fill output wait here between calls, pendingCount of them, lowest
    // first. The total written so far is idx * 8 + pendingCount, a sum that several tests compare
    // with an expected bit count.
    Vok16u pending = 0;
    Vok16u* pPending = &pending;
    Vok32u pendingCount = 0;
    Vok32u* pPendingCount = &pendingCount;
    // The zero fill matters to the argument checks, which count 4096 zeros afterwards to show that
    // a refused call left the destination alone.
    std::vector<uint8_t> out = std::vector<uint8_t>(4096, 0);
    Vok8u* dst;
    Vok32s dstLen = 4096;
    Vok32u idx = 0;
    Vok32u* pIdx = &idx;
    std::vector<VokDeflateCodeEntry> lit = std::vector<VokDeflateCodeEntry>(286);
    std::vector<VokDeflateCodeEntry> dist = std::vector<VokDeflateCodeEntry>(30);
    // Two null tables select the fixed code. One table without the other is refused, so they have
    // to be set or cleared as a pair.
    const VokDeflateCodeEntry* pLit = nullptr;
    const VokDeflateCodeEntry* pDist = nullptr;
    std::vector<uint8_t> header = std::vector<uint8_t>(400);
    Vok32u headerBits = 0;
    const Vok8u* pHeader = nullptr;
    // This is the header length handed to the encoder, while headerBits is the length the
    // generator reported. They are separate so that a test can pass a wrong length, or none, and
    // still know the true one.
    Vok32s headerArgBits = 0;
    // With 0 the call is non-final and holds back a lookahead of 258 bytes. With the default of 2
    // the encoder codes to the end of the source if the room allows it.
    Vok32s flush = 2;

    // The vector is moved in before the body runs, so the addresses taken here are those of its
    // final storage. A test that later resizes out has to set dst again.
    explicit Call(std::vector<uint8_t> d) : data(std::move(d)) {
        src = data.data();
        len = Vok32s(data.size());
        window = data.data();
        pTable = table.data();
        dst = out.data();
    }
    // Tables built from all-zero counts, and their header.
    void useDynamic(bool withHeader) {
        // Symbols with a count of zero still get codes, so these tables can code whatever byte the
        // source holds even though no statistics were gathered.
        std::vector<Vok32u> lc(286, 0), dc(30, 0);
        EXPECT_EQ(voksDeflateLZ77FastestGenHuffTable_8u(lc.data(), dc.data(), lit.data(), dist.data()), vokStatusOk);
        Vok32u bytes = 0;
        EXPECT_EQ(voksDeflateLZ77FastestGenHeader_8u(lit.data(), dist.data(), header.data(), &bytes, &headerBits),
                  vokStatusOk);
        pLit = lit.data();
        pDist = dist.data();
        // Without this step pHeader stays null and headerArgBits 0. The encoder accepts that only
        // when the call is not at position 0, where a dynamic stream has to begin with its header.
        if (withHeader) {
            pHeader = header.data();
            headerArgBits = Vok32s(headerBits);
        }
    }
    // This goes through the entry point that takes a header, also for the fixed code, where the
    // header is null and its length 0.
    VokStatus run() {
        return voksDeflateLZ77FastestPrecompHeader_8u(ppSrc, pLen, pPos, window, windowSize, pTable, hashSize,
                                                      pPending, pPendingCount, dst, dstLen, pIdx, pLit, pDist,
                                                      pHeader, headerArgBits, flush);
    }
    // This entry point has no header arguments, so with dynamic tables it can only continue a
    // stream: pos must not be 0.
    VokStatus runNoHeader() {
        return voksDeflateLZ77Fastest_8u(ppSrc, pLen, pPos, window, windowSize, pTable, hashSize, pPending,
                                         pPendingCount, dst, dstLen, pIdx, pLit, pDist, flush);
    }
};

// The same length and seed must give the same bytes, since one test calls text(100) again to learn
// the first byte of a source it has already handed over.
std::vector<uint8_t> text(size_t n, uint64_t seed = 1) {
    return vok::datagen::generate(vok::datagen::Kind::Text, n, seed);
}

TEST(DeflateFastest, ArgumentChecksInOrder) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing; what they change
        // arrives through the Call argument.
        void (*spoil)(Call&);
        VokStatus expected;
    };
    // Most entries spoil one thing in an otherwise valid call, so the status can be traced to it.
    // "null before sizes" spoils two and fixes the order: the null pointer has to win over the bad
    // window size. In the last entry dstLen equals the whole bytes of the header, which leaves no
    // byte to spare, so the header is refused.
    const Case cases[] = {
        {"source address", [](Call& c) { c.ppSrc = nullptr; }, vokStatusNullPointer},
        {"source length", [](Call& c) { c.pLen = nullptr; }, vokStatusNullPointer},
        {"position", [](Call& c) { c.pPos = nullptr; }, vokStatusNullPointer},
        {"window", [](Call& c) { c.window = nullptr; }, vokStatusNullPointer},
        {"hash table", [](Call& c) { c.pTable = nullptr; }, vokStatusNullPointer},
        {"pending value", [](Call& c) { c.pPending = nullptr; }, vokStatusNullPointer},
        {"pending count", [](Call& c) { c.pPendingCount = nullptr; }, vokStatusNullPointer},
        {"destination", [](Call& c) { c.dst = nullptr; }, vokStatusNullPointer},
        {"destination index", [](Call& c) { c.pIdx = nullptr; }, vokStatusNullPointer},
        {"source behind the address", [](Call& c) { c.src = nullptr; }, vokStatusNullPointer},
        {"null before sizes", [](Call& c) { c.pIdx = nullptr; c.windowSize = 100; }, vokStatusNullPointer},
        {"window size low", [](Call& c) { c.windowSize = 128; }, vokStatusBadSize},
        {"window size high", [](Call& c) { c.windowSize = 65536; }, vokStatusBadSize},
        {"window size not a power of two", [](Call& c) { c.windowSize = 1000; }, vokStatusBadSize},
        {"hash size low", [](Call& c) { c.hashSize = 128; }, vokStatusBadSize},
        {"hash size high", [](Call& c) { c.hashSize = 131072; }, vokStatusBadSize},
        {"index equal to the length", [](Call& c) { c.idx = 4096; }, vokStatusBadSize},
        {"index above the length", [](Call& c) { c.idx = 5000; }, vokStatusBadSize},
        {"negative destination length", [](Call& c) { c.dstLen = -1; }, vokStatusBadSize},
        {"distance table without literal table", [](Call& c) { c.pDist = c.dist.data(); }, vokStatusNullPointer},
        {"header without tables", [](Call& c) { c.pHeader = c.header.data(); c.headerArgBits = 10; },
         vokStatusNullPointer},
        {"literal table without distance table",
         [](Call& c) { c.useDynamic(true); c.pDist = nullptr; }, vokStatusNullPointer},
        {"header of no bits", [](Call& c) { c.useDynamic(true); c.headerArgBits = 0; }, vokStatusBadSize},
        {"tables at position 0 without a header", [](Call& c) { c.useDynamic(false); }, vokStatusNullPointer},
        {"header that does not fit", [](Call& c) { c.useDynamic(true); c.dstLen = Vok32s(c.headerBits / 8); },
         vokStatusBadSize},
    };
    for (const Case& k : cases) {
        // A fresh Call for each entry keeps one spoiled argument from leaking into the next case.
        Call c(text(1000));
        k.spoil(c);
        // The index is read after spoiling, because two entries set it to 4096 and 5000
        // themselves; the check below is that the call did not move it.
        const Vok32u idx = c.idx;
        EXPECT_EQ(c.run(), k.expected) << k.what;
        // A failed check writes nothing.
        EXPECT_EQ(c.len, 1000) << k.what;
        EXPECT_EQ(c.idx, idx) << k.what;
        EXPECT_EQ(std::count(c.out.begin(), c.out.end(), 0), 4096) << k.what;
    }
}

TEST(DeflateFastest, HeaderFitsWithOneByteToSpare) {
    // The header fits when the whole bytes of pending and header bits and one
    // more byte fit after the index.
    for (Vok32s extra : {0, 1}) {
        Call c(text(100));
        c.useDynamic(true);
        c.pending = 5;
        c.pendingCount = 3;
        c.idx = 7;
        // The division drops the partial byte. If the header had 97 bits, the 3 pending bits would
        // make 100, or 12 whole bytes: a length of 7 + 12 = 19 must fail and 20 must pass.
        c.dstLen = Vok32s(7 + (3 + c.headerBits) / 8 + extra);
        // The 100 source bytes are fewer than the 258 a non-final call holds back, so little
        // beyond the header competes for the room and the status reflects the header check.
        c.flush = 0;
        EXPECT_EQ(c.run(), extra == 0 ? vokStatusBadSize : vokStatusOk) << extra;
    }
}

TEST(DeflateFastest, StatisticsChecks) {
    std::vector<uint8_t> d = text(100);
    std::vector<Vok32s> table(kHash, -32768);
    std::vector<Vok32u> lc(286), dc(30);
    // The calls below share these variables. Since each one must fail without side effects, the
    // two checks at the end cover the whole sequence at once.
    const Vok8u* src = d.data();
    // A valid address that holds a null source is a different failure from a null address, and
    // both must be reported as a null pointer.
    const Vok8u* nullSrc = nullptr;
    Vok32s len = 100, pos = 0;
    EXPECT_EQ(voksDeflateLZ77FastestGetStat_8u(nullptr, &len, &pos, d.data(), kWin, table.data(), kHash, lc.data(),
                                               dc.data(), 2), vokStatusNullPointer);
    EXPECT_EQ(voksDeflateLZ77FastestGetStat_8u(&src, &len, &pos, nullptr, kWin, table.data(), kHash, lc.data(),
                                               dc.data(), 2), vokStatusNullPointer);
    EXPECT_EQ(voksDeflateLZ77FastestGetStat_8u(&nullSrc, &len, &pos, d.data(), kWin, table.data(), kHash, lc.data(),
                                               dc.data(), 2), vokStatusNullPointer);
    EXPECT_EQ(voksDeflateLZ77FastestGetStat_8u(&src, &len, &pos, d.data(), kWin, table.data(), kHash, lc.data(),
                                               nullptr, 2), vokStatusNullPointer);
    // This call has two faults, a null literal count array and a window size of 100. The null
    // pointer is reported first; the next call repeats the bad size alone.
    EXPECT_EQ(voksDeflateLZ77FastestGetStat_8u(&src, &len, &pos, d.data(), 100, table.data(), kHash, nullptr,
                                               dc.data(), 2), vokStatusNullPointer);
    EXPECT_EQ(voksDeflateLZ77FastestGetStat_8u(&src, &len, &pos, d.data(), 100, table.data(), kHash, lc.data(),
                                               dc.data(), 2), vokStatusBadSize);
    EXPECT_EQ(voksDeflateLZ77FastestGetStat_8u(&src, &len, &pos, d.data(), kWin, table.data(), 70000, lc.data(),
                                               dc.data(), 2), vokStatusBadSize);
    EXPECT_EQ(len, 100);
    EXPECT_EQ(std::count(lc.begin(), lc.end(), 0u), 286);
}

TEST(DeflateFastest, StatisticsOfUnrepeatedBytesCountEveryLiteral) {
    vok::datagen::Rng rng(7);
    std::vector<uint8_t> d(300);
    for (auto& b : d) b = uint8_t(rng.next());
    std::set<uint32_t> grams;
    // Each 4-byte sequence is packed into one integer, so the set drops repeats. Writing the bound
    // as i + 4 <= size avoids an unsigned subtraction that would wrap for short inputs.
    for (size_t i = 0; i + 4 <= d.size(); ++i) grams.insert(uint32_t(d[i]) | d[i + 1] << 8 | d[i + 2] << 16 | uint32_t(d[i + 3]) << 24);
    // 300 bytes hold 297 overlapping sequences of 4. If two were equal, the pass could count a
    // match and the literal total below would no longer be 300, so the test stops here instead of
    // blaming the pass.
    ASSERT_EQ(grams.size(), d.size() - 3) << "the input must not repeat a 4-byte sequence";

    std::vector<Vok32s> table(kHash, -32768);
    std::vector<Vok32u> lc(286, 0), dc(30, 0);
    const Vok8u* src = d.data();
    // Starting at 1000 shows that the position is advanced, not set from zero. It also puts the
    // initial entries out of reach: 1000 + 32768 = 33768, which is more than the window of 32768.
    Vok32s len = 300, pos = 1000;
    ASSERT_EQ(voksDeflateLZ77FastestGetStat_8u(&src, &len, &pos, d.data(), kWin, table.data(), kHash, lc.data(),
                                               dc.data(), 2), vokStatusOk);
    EXPECT_EQ(pos, 1300);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(src, d.data() + 300);
    uint64_t literals = 0;
    for (int s = 0; s < 256; ++s) literals += lc[size_t(s)];
    EXPECT_EQ(literals, 300u);
    // The range starts at 256, so this also requires that the pass does not count the end-of-block
    // symbol. Whoever builds a code from these counts has to allow for that symbol separately.
    for (int s = 256; s < 286; ++s) EXPECT_EQ(lc[size_t(s)], 0u);
    for (int s = 0; s < 30; ++s) EXPECT_EQ(dc[size_t(s)], 0u);
}

TEST(DeflateFastest, StatisticsNeverConsumeMoreThanTheSource) {
    for (auto kind : vok::datagen::allKinds()) {
        // The lengths sit around the edges of the parse: 3, 4 and 5 around a 4-byte sequence, 258
        // and 259 around the longest match, and 262, which is 258 + 4.
        for (Vok32s n : {0, 1, 3, 4, 5, 258, 259, 262, 1000}) {
            std::vector<uint8_t> d = vok::datagen::generate(kind, size_t(n), 3);
            // The added byte keeps data() from being null when n is 0, which would fail the
            // argument check. It is not part of the source, as len stays n.
            d.push_back(0);
            std::vector<Vok32s> table(kHash, -32768);
            std::vector<Vok32u> lc(286, 0), dc(30, 0);
            const Vok8u* src = d.data();
            Vok32s len = n, pos = 0;
            ASSERT_EQ(voksDeflateLZ77FastestGetStat_8u(&src, &len, &pos, d.data(), kWin, table.data(), kHash,
                                                       lc.data(), dc.data(), 2), vokStatusOk);
            EXPECT_GE(len, 0);
            // The pass may leave up to three bytes uncounted at the end, so a caller cannot assume
            // that len reaches 0. The position must account for exactly the bytes that were taken.
            EXPECT_LE(len, 3);
            EXPECT_EQ(pos, n - len);
        }
    }
}

// With ample room, a non-final statistics pass and a non-final fixed-code
// call parse the same symbols: the fixed-code bits of the counted symbols
// equal the bits the encoder wrote.
TEST(DeflateFastest, StatisticsMirrorTheEncoder) {
    for (auto kind : vok::datagen::allKinds()) {
        std::vector<uint8_t> d = vok::datagen::generate(kind, 20000, 5);
        std::vector<Vok32s> statTable(kHash, -32768);
        std::vector<Vok32u> lc(286, 0), dc(30, 0);
        const Vok8u* s = d.data();
        Vok32s len = Vok32s(d.size()), pos = 0;
        ASSERT_EQ(voksDeflateLZ77FastestGetStat_8u(&s, &len, &pos, d.data(), kWin, statTable.data(), kHash,
                                                   lc.data(), dc.data(), 0), vokStatusOk);
        uint64_t bits = 0;
        for (uint32_t sym = 0; sym < 286; ++sym) {
            // Length symbols 265 to 284 carry extra bits in groups of four: 265 gives (265 - 261)
            // / 4 = 1 and 284 gives 5. Symbol 285 stands for length 258 alone and has none.
            uint32_t extra = sym >= 265 && sym < 285 ? (sym - 261) / 4 : 0;
            bits += uint64_t(lc[sym]) * (fastest_test::fixedCode(sym).second + extra);
        }
        // A fixed distance code has 5 bits plus its extra bits, none for codes 0 to 3 and then one
        // more for every second code: code 4 has 4 / 2 - 1 = 1 and code 29 has 13.
        for (uint32_t c = 0; c < 30; ++c) bits += uint64_t(dc[c]) * (5 + (c < 4 ? 0 : c / 2 - 1));

        Call c(d);
        // A fixed literal takes at most 9 bits, so two bytes of room per source byte cannot run
        // out. That matters because the two parses are only comparable when the encoder never
        // stops for lack of room.
        c.out.assign(d.size() * 2 + 64, 0);
        c.dstLen = Vok32s(c.out.size());
        c.dst = c.out.data();
        c.flush = 0;
        ASSERT_EQ(c.run(), vokStatusOk);
        EXPECT_EQ(c.pos, pos) << vok::datagen::kindName(kind);
        // No block header was put in pending beforehand, so the encoder's total consists of
        // symbols only and can equal the computed sum.
        EXPECT_EQ(uint64_t(c.idx) * 8 + c.pendingCount, bits) << vok::datagen::kindName(kind);
    }
}

// 300 copies of one byte in the fixed code: a literal, a match of 258 at
// distance 1 and a match of 41 at distance 255, bit for bit.
TEST(DeflateFastest, FixedCodeOfOneByteRepeated) {
    std::vector<uint8_t> d(300, 'a');
    Call c(d);
    c.pending = 3;  // final block, fixed code
    c.pendingCount = 3;
    ASSERT_EQ(c.runNoHeader(), vokStatusOk);
    EXPECT_EQ(c.len, 0);
    EXPECT_EQ(c.pos, 300);

    // The expected stream is built by hand from the parse 1 + 258 + 41 = 300. The second match
    // starts at position 259, and distance 255 takes it back to position 4.
    BitSink want;
    want.put(3, 3);
    auto code = fastest_test::fixedCode('a');
    want.put(code.first, code.second);
    code = fastest_test::fixedCode(285);  // length 258
    want.put(code.first, code.second);
    want.put(0, 5);  // distance 1
    code = fastest_test::fixedCode(273);  // lengths 35..42
    want.put(code.first, code.second);
    want.put(41 - 35, 3);
    // Huffman codes enter the stream from their top bit, while extra bits enter from the lowest.
    // The 5-bit code 15, 01111, is therefore put in as 11110, but the 62 that follows goes in
    // unreversed.
    want.put(fastest_test::reverse(15, 5), 5);  // distances 193..256
    want.put(255 - 193, 6);
    // The parts are 3 header bits, 8 for the literal, 8 + 5 for the first match and 7 + 3 + 5 + 6
    // for the second. That is 45 bits, hence 5 whole bytes and 5 bits left pending.
    ASSERT_EQ(want.bits, 45u);
    EXPECT_EQ(c.idx, 5u);
    EXPECT_EQ(c.pendingCount, 5u);
    std::vector<uint8_t> got(c.out.begin(), c.out.begin() + 5);
    // The unfinished sixth byte exists only in pending, so it is appended before the comparison
    // with the expected bytes.
    got.push_back(uint8_t(c.pending));
    EXPECT_EQ(got, want.bytes);
    EXPECT_EQ(c.pending >> 5, 0) << "no stray bits above the pending count";

#if defined(VOKDC_HAVE_PEERS)
    fastest_test::Sink sink;
    sink.out.assign(c.out.begin(), c.out.begin() + 5);
    sink.pending = c.pending;
    sink.pendingCount = c.pendingCount;
    // The encoder does not end the block itself. In the fixed code the end-of-block symbol is
    // seven zero bits, which have to follow the pending bits before the stream can be inflated.
    sink.putBits(0, 7);  // end of block
    sink.alignFinal();
    EXPECT_TRUE(fastest_test::inflatesTo(sink.out, d));
#endif
}

TEST(DeflateFastest, StreamStartCopiesHeaderFromItsFourthBit) {
    std::vector<uint8_t> d = text(258);
    Call c(d);
    c.useDynamic(true);
    c.pending = 0x5A5 & 0x7FF;  // 11 pending bits of the caller
    c.pendingCount = 11;
    // A nonzero index at the start separates the two uses of the destination: idx counts against
    // dstLen, but the new bytes are expected at dst itself, not at dst + idx.
    c.idx = 3;
    c.flush = 0;
    ASSERT_EQ(c.run(), vokStatusOk);
    // Non-final, 258 bytes at position 0: only the first byte, after the header.
    EXPECT_EQ(c.len, 257);
    EXPECT_EQ(c.pos, 1);

    BitSink want;
    want.put(0x5A5 & 0x7FF, 11);
    // The first three bits of a deflate block give its final flag and type. They are left out of
    // the copy because they are up to the caller, who can supply them through the pending bits.
    want.copyBits(c.header.data(), 3, c.headerBits);
    want.put(c.lit[d[0]].codeOrCount, c.lit[d[0]].length);
    const uint32_t written = c.idx - 3;
    EXPECT_EQ(written * 8 + c.pendingCount, want.bits);
    std::vector<uint8_t> got(c.out.begin(), c.out.begin() + written);
    // Up to 16 bits can be pending, so the unfinished tail may span two bytes. Each is added only
    // if it holds at least one bit, to match the length of the expected bytes.
    if (c.pendingCount > 0) got.push_back(uint8_t(c.pending));
    if (c.pendingCount > 8) got.push_back(uint8_t(c.pending >> 8));
    EXPECT_EQ(got, want.bytes);

    // The same arguments without the header cannot start the stream.
    Call f(d);
    f.useDynamic(false);
    f.flush = 0;
    // Position 0 with dynamic tables calls for a header, and this entry point has no way to take
    // one. The call must fail before it consumes input.
    EXPECT_EQ(f.runNoHeader(), vokStatusNullPointer);
    EXPECT_EQ(f.len, 258);
}

TEST(DeflateFastest, NonFinalCallKeepsALookaheadOf258) {
    Call c(text(258));
    c.flush = 0;
    ASSERT_EQ(c.runNoHeader(), vokStatusOk);
    // A non-final fixed-code call codes only while more than 258 bytes remain. With 258 it does
    // nothing and still succeeds; with 259, below, it codes one byte and stops.
    EXPECT_EQ(c.len, 258);
    EXPECT_EQ(c.pos, 0);
    EXPECT_EQ(c.idx, 0u);

    Call more(text(259));
    more.flush = 0;
    ASSERT_EQ(more.runNoHeader(), vokStatusOk);
    EXPECT_EQ(more.pos, 1);
}

TEST(DeflateFastest, FirstLiteralNeedsEightBytesOfRoomAfterIt) {
    // Tables from all-zero counts give literals of 8 or 9 bits, so the first
    // literal completes a byte: with 8 bytes of room the call fails, with 9
    // it codes the literal.
    Call c(text(100));
    c.useDynamic(false);
    c.pos = 10;  // not a stream start; the source ends within 258 of 0
    // The literal fills one of the 8 bytes, which leaves 7 after it, one too few. With 9 bytes, 8
    // are left and the call goes ahead.
    c.dstLen = 8;
    EXPECT_EQ(c.runNoHeader(), vokStatusBadSize);
    EXPECT_EQ(c.len, 100);

    Call ok(text(100));
    ok.useDynamic(false);
    ok.pos = 10;
    ok.dstLen = 9;
    ok.flush = 0;
    ASSERT_EQ(ok.runNoHeader(), vokStatusOk);
    // Only 99 bytes follow, far fewer than the 258-byte lookahead, yet one byte is coded. The
    // first literal of a dynamic call is thus exempt from the lookahead rule.
    EXPECT_EQ(ok.pos, 11);
    EXPECT_EQ(ok.idx * 8 + ok.pendingCount, ok.lit[text(100)[0]].length);

    // Fewer than 8 bytes of room: the rule does not apply.
    Call small(text(100));
    small.useDynamic(false);
    small.pos = 10;
    small.dstLen = 7;
    small.flush = 0;
    ASSERT_EQ(small.runNoHeader(), vokStatusOk);
    // With the rule out of play the lookahead decides, and as 100 bytes are fewer than 258 nothing
    // is consumed. The call still reports success.
    EXPECT_EQ(small.pos, 10);
}

TEST(DeflateFastest, UnderFourBytesOfRoomOnlyLiteralsAreWritten) {
    // Zeros match everywhere, and the fixed code gives byte 0 eight bits, so
    // consumed bytes and written bits tell whether any match was coded.
    std::vector<uint8_t> d(2000, 0);
    for (Vok32s room = 1; room <= 3; ++room) {
        Call c(d);
        c.pending = 3;
        c.pendingCount = 3;
        c.dstLen = room;
        ASSERT_EQ(c.runNoHeader(), vokStatusOk);
        const Vok32s consumed = 2000 - c.len;
        EXPECT_GT(consumed, 0);
        // A match would consume many zeros for few bits, 258 of them for 8 + 5 = 13, and break
        // this equation. With one byte of room the sum can be 11 bits for one literal or 19 for
        // two, the latter with 11 bits pending.
        EXPECT_EQ(uint64_t(c.idx) * 8 + c.pendingCount, 3u + 8u * uint64_t(consumed)) << room;
        EXPECT_EQ(c.idx, Vok32u(room)) << "the room is used";
        EXPECT_LE(c.pendingCount, 16u);
    }
}

// Hostile tables, positions, pending bits and rooms, with every buffer a
// heap block of exactly its size (the window holds windowSize bytes of
// history, as the caller promises): nothing is read or written outside them
// and the bookkeeping stays consistent.
TEST(DeflateFastest, HostileArgumentsStayInsideTheBuffers) {
    vok::datagen::Rng rng(99);
    for (int round = 0; round < 300; ++round) {
        // The shifts cover the accepted sizes: 256 to 32768 for the window and 256 to 65536 for
        // the table. The sizes have to be valid here, or the argument checks would end the call
        // before the loops ran.
        const Vok32s windowSize = Vok32s(256) << rng.below(8);
        const Vok32s hashSize = Vok32s(256) << rng.below(9);
        const size_t len = size_t(rng.below(3000));
        auto kind = vok::datagen::allKinds()[size_t(rng.below(vok::datagen::allKinds().size()))];
        // History and source come from one generated run, so the source can really match into the
        // window, both when they are adjacent and when they are in separate blocks.
        std::vector<uint8_t> all = vok::datagen::generate(kind, size_t(windowSize) + len, uint64_t(round));
        std::unique_ptr<uint8_t[]> win(new uint8_t[size_t(windowSize)]);
        std::memcpy(win.get(), all.data(), size_t(windowSize));
        std::unique_ptr<uint8_t[]> src(new uint8_t[len + 1]);
        std::memcpy(src.get(), all.data() + windowSize, len);
        std::unique_ptr<Vok32s[]> table(new Vok32s[size_t(hashSize)]);
        // About one round in four starts just below 2^31. A base of 0x7FFFFFF0 is 15 short of the
        // largest signed value, so a source of up to 2999 bytes can reach past it.
        const Vok32s pos = Vok32s(rng.below(4) == 0 ? 0x7FFFFFF0u - rng.below(5000) : rng.below(100000));
        // Entries range from 40000 before the position to 29999 after it, so some are too old for
        // the largest window, some usable and some ahead. The sum is made in unsigned arithmetic
        // because it may wrap near 2^31, where signed overflow would be undefined.
        for (Vok32s k = 0; k < hashSize; ++k) table[size_t(k)] = Vok32s(uint32_t(pos) + uint32_t(rng.below(70000)) - 40000u);
        // Half of the rounds get at most 40 bytes, so the end of the room and the rules for small
        // rooms come up often.
        const Vok32s room = Vok32s(1 + rng.below(rng.below(2) ? 40 : 6000));
        std::unique_ptr<uint8_t[]> dst(new uint8_t[size_t(room)]);
        const bool dynamic = rng.below(2) == 1;
        std::vector<VokDeflateCodeEntry> lit(286), dist(30);
        if (dynamic) {
            std::vector<Vok32u> lc(286), dc(30);
            // The counts have nothing to do with the source, so frequent bytes may get long codes
            // and the output may grow well past what fitted tables would give.
            for (auto& c : lc) c = Vok32u(rng.below(1000));
            for (auto& c : dc) c = Vok32u(rng.below(1000));
            ASSERT_EQ(voksDeflateLZ77FastestGenHuffTable_8u(lc.data(), dc.data(), lit.data(), dist.data()),
                      vokStatusOk);
        }
        {
            // The statistics pass over the same table, window apart.
            std::vector<Vok32s> statTable(table.get(), table.get() + hashSize);
            std::vector<Vok32u> lc(286), dc(30);
            const Vok8u* ss = src.get();
            Vok32s sn = Vok32s(len), sp = pos;
            // The window argument is the address that corresponds to the current position, with
            // the history in front of it. Here that is the end of the win block, so only the bytes
            // before the pointer may be read.
            ASSERT_EQ(voksDeflateLZ77FastestGetStat_8u(&ss, &sn, &sp, win.get() + windowSize, windowSize,
                                                       statTable.data(), hashSize, lc.data(), dc.data(),
                                                       Vok32s(rng.below(3))), vokStatusOk);
            EXPECT_GE(sn, 0);
        }
        // History and source in one exact-size block first.
        std::unique_ptr<uint8_t[]> flat(new uint8_t[all.size()]);
        std::memcpy(flat.get(), all.data(), all.size());
        const Vok8u* s = flat.get() + windowSize;
        Vok32s n = Vok32s(len), p = pos == 0 ? 1 : pos;  // position 0 would need a header
        // Pending is 16 random bits while the count may be smaller, so there can be stray bits
        // above the valid ones.
        Vok16u pending = Vok16u(rng.next());
        Vok32u pendingCount = Vok32u(rng.below(17));
        Vok32u idx = 0;
        VokStatus st = voksDeflateLZ77Fastest_8u(&s, &n, &p, s, windowSize, table.get(), hashSize, &pending,
                                                 &pendingCount, dst.get(), room, &idx,
                                                 dynamic ? lit.data() : nullptr, dynamic ? dist.data() : nullptr,
                                                 Vok32s(rng.below(3)));
        EXPECT_TRUE(st == vokStatusOk || st == vokStatusBadSize);
        EXPECT_LE(pendingCount, 16u);
        // The same call with the window apart from the source.
        s = src.get();
        n = Vok32s(len);
        p = pos == 0 ? 1 : pos;
        // Only the count is drawn again. Pending and the table stay as the first call left them,
        // which makes another irregular starting state.
        pendingCount = Vok32u(rng.below(17));
        idx = 0;
        st = voksDeflateLZ77Fastest_8u(&s, &n, &p, win.get() + windowSize, windowSize, table.get(), hashSize,
                                       &pending, &pendingCount, dst.get(), room, &idx,
                                       dynamic ? lit.data() : nullptr, dynamic ? dist.data() : nullptr,
                                       Vok32s(rng.below(3)));
        if (st != vokStatusOk) {
            EXPECT_EQ(st, vokStatusBadSize);  // only the first-literal rule can refuse
            // After a refusal there is no progress to check, so the round ends here.
            continue;
        }
        EXPECT_LE(pendingCount, 16u);
        EXPECT_LE(idx, Vok32u(room));
        EXPECT_GE(n, 0);
        // The source pointer and the remaining length must tell the same story: the pointer has
        // moved by exactly the bytes that are gone from n.
        EXPECT_EQ(s, src.get() + (len - size_t(n)));
    }
}

#if defined(VOKDC_HAVE_PEERS)

// Every small destination: more than 16 bits can wait when the room ends,
// and the next call must continue the stream exactly.
TEST(DeflateFastest, EverySmallDestinationContinuesTheStream) {
    std::vector<uint8_t> d = text(3000, 11);
    std::vector<uint8_t> z = vok::datagen::generate(vok::datagen::Kind::Runs, 3000, 2);
    // Text gives mostly short symbols and the runs give long matches, so the room can end in the
    // middle of either kind.
    d.insert(d.end(), z.begin(), z.end());
    for (bool dynamic : {false, true}) {
        // These rooms cross the encoder's limits: under 4 bytes only literals are written, and
        // from 8 bytes on the first-literal rule applies to the dynamic code.
        for (size_t room = 1; room <= 24; ++room) {
            EncodeOptions o;
            o.dynamic = dynamic;
            o.roomMax = room;
            o.fixedRoom = true;
            auto r = encodeStream(d, o);
            ASSERT_TRUE(r.ok);
            EXPECT_TRUE(fastest_test::inflatesTo(r.stream, d)) << "room " << room << " dynamic " << dynamic;
            EXPECT_LE(r.maxPending, 16u);
        }
    }
}

TEST(DeflateFastest, GeneratedDataInPiecesInflates) {
    for (auto kind : vok::datagen::allKinds()) {
        // 150000 bytes are more than four full windows, so the history has to slide and old table
        // entries have to drop out of reach.
        std::vector<uint8_t> d = vok::datagen::generate(kind, 150000, 9);
        // Odd variants use the dynamic code. Each pair tightens the limits, from 1 MiB of room
        // down to pieces of at most 600 bytes with room for 40, and the last pair also separates
        // the window from the source.
        for (int variant = 0; variant < 6; ++variant) {
            EncodeOptions o;
            o.dynamic = variant % 2 == 1;
            o.pieceMax = variant < 2 ? 0 : variant < 4 ? 7000 : 600;
            o.roomMax = variant < 2 ? (1 << 20) : variant < 4 ? 3000 : 40;
            o.separateWindow = variant >= 4;
            o.seed = uint64_t(variant) + 1;
            auto r = encodeStream(d, o);
            ASSERT_TRUE(r.ok);
            EXPECT_TRUE(fastest_test::inflatesTo(r.stream, d))
                << vok::datagen::kindName(kind) << " variant " << variant;
        }
    }
}

// A window that is the source buffer itself has loops of its own (some for
// 4096- and 8192-entry tables with a 32 KiB window, some for the stream's
// first window): they must code the bytes, count the symbols and leave the
// table that the general loops give with the window apart.
TEST(DeflateFastest, SourceAsWindowCodesAsWindowApart) {
    for (auto kind : vok::datagen::allKinds()) {
        const std::vector<uint8_t> d = vok::datagen::generate(kind, 120000, 11);
        // 16384 is not among the table sizes with loops of their own, and neither is the 2048-byte
        // window, so these combinations cover the remaining paths as well.
        for (Vok32s hashSize : {8192, 4096, 16384}) {
            for (Vok32s windowSize : {32768, 2048}) {
                for (int variant = 0; variant < 4; ++variant) {
                    EncodeOptions o;
                    o.dynamic = variant % 2 == 1;
                    o.pieceMax = 50000;
                    o.roomMax = variant < 2 ? (1 << 20) : 3000;
                    o.hashSize = hashSize;
                    o.windowSize = windowSize;
                    o.seed = uint64_t(variant) + 3;
                    const auto flat = encodeStream(d, o);
                    // Only this option changes between the two runs. The seed and limits stay the
                    // same, so a difference in the streams can be put down to the placement of the
                    // window.
                    o.separateWindow = true;
                    const auto apart = encodeStream(d, o);
                    ASSERT_TRUE(flat.ok && apart.ok);
                    EXPECT_EQ(flat.stream, apart.stream)
                        << vok::datagen::kindName(kind) << " hash " << hashSize << " window " << windowSize
                        << " variant " << variant;
                }
                // The statistics pass over the second half, the first half
                // being history in the table.
                std::vector<Vok32s> table(size_t(hashSize), -32768);
                std::vector<Vok32u> lc(286, 0), dc(30, 0);
                // The first pass is non-final and keeps its lookahead, so it stops before the
                // middle. The second pass therefore starts from pos, not from half, or bytes would
                // be skipped.
                const size_t half = d.size() / 2;
                const Vok8u* s = d.data();
                Vok32s len = Vok32s(half), pos = 0;
                ASSERT_EQ(voksDeflateLZ77FastestGetStat_8u(&s, &len, &pos, d.data(), windowSize, table.data(),
                                                           hashSize, lc.data(), dc.data(), 0), vokStatusOk);
                // The table and counts are duplicated after the first pass, so that both second
                // passes start from the same state and can be compared entry by entry.
                std::vector<Vok32s> table2 = table;
                std::vector<Vok32u> lc2 = lc, dc2 = dc;
                const Vok8u* start = d.data() + pos;
                // The copy puts the remaining bytes at another address. Both calls get start as
                // their window, so only the second one has a source that differs from it.
                const std::vector<uint8_t> copy(d.begin() + pos, d.end());
                Vok32s len1 = Vok32s(d.size()) - pos, pos1 = pos;
                Vok32s len2 = len1, pos2 = pos;
                const Vok8u* s1 = start;
                const Vok8u* s2 = copy.data();
                ASSERT_EQ(voksDeflateLZ77FastestGetStat_8u(&s1, &len1, &pos1, start, windowSize, table.data(),
                                                           hashSize, lc.data(), dc.data(), 2), vokStatusOk);
                ASSERT_EQ(voksDeflateLZ77FastestGetStat_8u(&s2, &len2, &pos2, start, windowSize, table2.data(),
                                                           hashSize, lc2.data(), dc2.data(), 2), vokStatusOk);
                EXPECT_EQ(pos1, pos2);
                EXPECT_EQ(lc, lc2) << vok::datagen::kindName(kind) << " hash " << hashSize;
                EXPECT_EQ(dc, dc2) << vok::datagen::kindName(kind) << " hash " << hashSize;
                // Equal counts are not enough: a table that differed here would change the parse
                // of a later piece.
                EXPECT_EQ(table, table2) << vok::datagen::kindName(kind) << " hash " << hashSize;
            }
        }
    }
}

TEST(DeflateFastest, ShortSourcesInflate) {
    // These lengths surround the 4-byte sequence and the 258-byte lookahead. Length 0 must still
    // give a complete stream that inflates to nothing.
    for (size_t n : {0, 1, 2, 3, 4, 5, 8, 200, 257, 258, 259, 261, 262, 300}) {
        std::vector<uint8_t> d = text(n, n + 1);
        for (bool dynamic : {false, true}) {
            EncodeOptions o;
            o.dynamic = dynamic;
            auto r = encodeStream(d, o);
            ASSERT_TRUE(r.ok);
            EXPECT_TRUE(fastest_test::inflatesTo(r.stream, d)) << n << " dynamic " << dynamic;
        }
    }
}

TEST(DeflateFastest, SmallWindowAndHash) {
    std::vector<uint8_t> d = vok::datagen::generate(vok::datagen::Kind::Log, 60000, 4);
    EncodeOptions o;
    // 256 is the smallest accepted size for both. Pieces may be longer than the window, so a match
    // within one piece can already be too far back, and so small a table makes positions overwrite
    // each other often.
    o.windowSize = 256;
    o.hashSize = 256;
    o.pieceMax = 1000;
    o.roomMax = 500;
    o.separateWindow = true;
    auto r = encodeStream(d, o);
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(fastest_test::inflatesTo(r.stream, d));
}

TEST(DeflateFastest, PositionsNear2To31MoveTheStreamBack) {
    std::vector<uint8_t> d = vok::datagen::generate(vok::datagen::Kind::Text, 200000, 6);
    EncodeOptions o;
    // The largest signed position is reached after 120000 of the 200000 bytes. The last 80000
    // cannot be numbered by simply counting on, and the stream must still inflate to the input.
    o.startPos = 0x7FFFFFFF - 120000;
    o.pieceMax = 20000;
    auto r = encodeStream(d, o);
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(fastest_test::inflatesTo(r.stream, d));
}

// Table entries at or above the position being coded (stale or hostile)
// never give a match of distance 0 or beyond the window.
TEST(DeflateFastest, EntriesAheadOfThePositionAreNoCandidates) {
    std::vector<uint8_t> d = vok::datagen::generate(vok::datagen::Kind::Binary, 5000, 8);
    // Coding starts at position 0, so a fill of 0 means distance 0 at the first byte. A fill of
    // 2500 is ahead for half of the data and may then become a real candidate, 4999 is the last
    // byte, and 0x7FFFFFFF stays ahead throughout.
    for (Vok32s fill : {0, 1, 2500, 4999, 0x7FFFFFFF}) {
        Call c(d);
        std::fill(c.table.begin(), c.table.end(), fill);
        c.pending = 3;
        c.pendingCount = 3;
        c.out.assign(20000, 0);
        // Assigning a larger size can move the vector's storage, so the destination pointer has to
        // be taken again.
        c.dst = c.out.data();
        c.dstLen = 20000;
        ASSERT_EQ(c.runNoHeader(), vokStatusOk);
        // The block is closed by hand below, which is only right once the whole source has been
        // coded.
        ASSERT_EQ(c.len, 0);
        fastest_test::Sink sink;
        sink.out.assign(c.out.begin(), c.out.begin() + c.idx);
        sink.pending = c.pending;
        sink.pendingCount = c.pendingCount;
        sink.putBits(0, 7);
        sink.alignFinal();
        EXPECT_TRUE(fastest_test::inflatesTo(sink.out, d)) << fill;
    }
}

TEST(DeflateFastest, CorpusInPiecesInflates) {
    auto files = vok::datagen::readCorpus(vok::datagen::corpusDir());
    // The skip leaves the test at once, so without a corpus it is reported as skipped and not as
    // passed.
    if (files.empty()) GTEST_SKIP() << "VOKDC_CORPUS not set";
    for (const auto& f : files) {
        // Variant 0 is dynamic with no piece limit set, variant 1 uses the fixed code in pieces of
        // at most 65536 bytes, and variant 2 is dynamic with the window apart and room for at most
        // 200 bytes, which takes many calls per piece.
        for (int variant = 0; variant < 3; ++variant) {
            EncodeOptions o;
            o.dynamic = variant != 1;
            o.pieceMax = variant == 0 ? 0 : 65536;
            o.roomMax = variant == 2 ? 200 : 16384;
            o.separateWindow = variant == 2;
            auto r = encodeStream(f.data, o);
            ASSERT_TRUE(r.ok);
            EXPECT_TRUE(fastest_test::inflatesTo(r.stream, f.data)) << f.name << " variant " << variant;
        }
    }
}

#endif

}  // namespace
