// The deflate stages chained as a caller chains them: the matcher parses the
// input in pieces into blocks of entries and counts, the table builder makes
// codes from the counts, the header generator and the writer emit each
// block through one pending-bits pair, and zlib inflates the result.
#include <gtest/gtest.h>

#include <vector>

#include "datagen.h"
#include "huff_test_util.h"
#include "vokdc.h"

#if defined(VOKDC_HAVE_PEERS)

namespace {

// Window size handed to the matcher and the number of prev slots. It equals the longest distance
// the deflate format can express.
constexpr Vok32s kWindowSize = 32768;
constexpr Vok32s kHashSize = 65536;

// Raw deflate of data at a level, fed in pieces of up to pieceMax bytes,
// with blocks of at most blockEntries entries.
std::vector<uint8_t> deflateByStages(const std::vector<uint8_t>& data, Vok32s level, size_t pieceMax,
                                     Vok32s blockEntries, uint64_t seed) {
    vok::datagen::Rng rng(seed);
    // Slots of head begin at minus the window size, a value no real position can take, since
    // positions here run from 0. Both arrays live across all matcher calls, so a later piece can
    // match bytes of an earlier one.
    std::vector<Vok32s> head(kHashSize, -32768), prev(kWindowSize, 0);
    std::vector<VokDeflateCodeEntry> litCounts(286), distCounts(30);
    huff_test::Entries block;
    std::vector<uint8_t> litLen(size_t(blockEntries) + 1);
    std::vector<uint16_t> dist(size_t(blockEntries) + 1);
    huff_test::StreamBuilder out(1024 + data.size() * 2);
    // An empty vector may return a null data pointer, so an empty input passes the address of this
    // byte instead.
    uint8_t empty = 0;

    // Turns the entries and counts gathered so far into one deflate block: codes from the counts,
    // header, symbols, end-of-block code. It then clears both, because the matcher adds to the
    // counts over several calls and the next block must start from zero.
    auto emitBlock = [&](bool final) {
        std::vector<Vok32u> lc(286), dc(30);
        for (int s = 0; s < 286; ++s) lc[s] = litCounts[s].codeOrCount;
        for (int s = 0; s < 30; ++s) dc[s] = distCounts[s].codeOrCount;
        // The end-of-block symbol is no matcher entry but is written once per block, so its count
        // is set by hand.
        lc[256] = 1;
        std::vector<VokDeflateCodeEntry> lit(286), dst(30);
        ASSERT_EQ(voksDeflateLZ77FastestGenHuffTable_8u(lc.data(), dc.data(), lit.data(), dst.data()), vokStatusOk);
        out.dynamicHeader(final, lit.data(), dst.data());
        out.symbols(block, 0, block.size(), lit.data(), dst.data());
        out.bits(lit[256].codeOrCount, lit[256].length);
        block = huff_test::Entries();
        for (auto& e : litCounts) e.codeOrCount = 0;
        for (auto& e : distCounts) e.codeOrCount = 0;
    };

    const size_t n = data.size();
    size_t pos = 0;
    // The added 1 keeps a piece of non-empty data from being empty. For empty data min gives 0,
    // and the first call is already the final one.
    size_t pieceEnd = std::min(n, size_t(1 + rng.below(pieceMax)));
    for (;;) {
        const Vok8u* base = n ? data.data() : &empty;
        const Vok8u* src = base + pos;
        Vok32s len = Vok32s(pieceEnd - pos);
        Vok32s position = Vok32s(pos);
        // A block may span several matcher calls, so only the entries still free are offered: with
        // 64 per block and 10 held, room is 54.
        Vok32s room = blockEntries - Vok32s(block.size());
        const Vok32s roomBefore = room;
        // The final flush is asked for only once the piece reaches the end of the data. Until then
        // the matcher may leave the tail of a piece unread.
        const Vok32s flush = pieceEnd == n ? 2 : 0;
        EXPECT_EQ(voksDeflateLZ77_8u(&src, &len, &position, base + pos, kWindowSize, head.data(), prev.data(),
                                     kHashSize, litCounts.data(), distCounts.data(), litLen.data(), dist.data(), &room,
                                     level, flush),
                  vokStatusOk);
        // The matcher reports its progress three ways, through src, len and position. The pointer
        // is taken as the measure and the other two must agree with it.
        size_t consumed = size_t(src - (base + pos));
        EXPECT_EQ(size_t(position), pos + consumed);
        EXPECT_EQ(size_t(len), pieceEnd - pos - consumed);
        // Room falls by one per entry written, so the difference is the number of new entries at
        // the front of litLen and dist.
        for (Vok32s i = 0; i < roomBefore - room; ++i) {
            if (dist[i] == 0) block.literal(litLen[i]);
            else block.match(litLen[i] + 3u, dist[i]);
        }
        pos += consumed;
        // This test comes before the one for a full block, so a block that fills exactly at the
        // end of the data is written once, as the final one.
        if (pos == n && flush == 2) break;
        if (room == 0) {
            emitBlock(false);
        } else if (pieceEnd < n) {
            // Bytes the matcher left unread stay at pos, and the longer piece offers them again
            // together with new ones.
            pieceEnd = std::min(n, pieceEnd + size_t(1 + rng.below(pieceMax)));
        } else {
            // Nothing would change on another round, so the loop stops here instead of spinning.
            ADD_FAILURE() << "a final call with room left did not consume its source";
            break;
        }
    }
    // Runs for empty input too: the block then holds only its header and the end-of-block code.
    emitBlock(true);
    return out.take();
}

TEST(DeflateRoad, EveryLevelInflatesWithZlib) {
    for (Vok32s level = 0; level <= 29; ++level) {
        for (auto kind : vok::datagen::allKinds()) {
            std::vector<uint8_t> data = vok::datagen::generate(kind, 60000, uint64_t(level) + 1);
            SCOPED_TRACE(::testing::Message() << "level " << level << ", " << vok::datagen::kindName(kind));
            std::vector<uint8_t> stream = deflateByStages(data, level, 9000, 4096, uint64_t(level));
            EXPECT_TRUE(huff_test::inflatesTo(stream, data));
            // Matches are found: never much larger than zlib's fastest level.
            uLongf zlen = compressBound(uLong(data.size()));
            std::vector<uint8_t> z(zlen);
            ASSERT_EQ(compress2(z.data(), &zlen, data.data(), uLong(data.size()), 1), Z_OK);
            // The bound is a quarter over zlib's size plus 512 bytes for small outputs: 20000
            // bytes from zlib allow 25512 here.
            EXPECT_LE(stream.size(), zlen + zlen / 4 + 512);
        }
    }
}

// Pieces of at most 100 bytes and blocks of at most 64 entries make the sizes 261 and 262 take at
// least three pieces each, while size 0 goes straight to the final call.
TEST(DeflateRoad, EmptyAndTinyInputs) {
    for (size_t size : {size_t(0), size_t(1), size_t(3), size_t(261), size_t(262)}) {
        std::vector<uint8_t> data = vok::datagen::generate(vok::datagen::Kind::Text, size, 3);
        for (Vok32s level : {0, 1, 6, 9, 15, 29}) {
            SCOPED_TRACE(::testing::Message() << "size " << size << ", level " << level);
            EXPECT_TRUE(huff_test::inflatesTo(deflateByStages(data, level, 100, 64, 9), data));
        }
    }
}

// Pieces may be up to 70000 bytes, more than twice the window, so one matcher call can cover data
// beyond the reach of any distance.
TEST(DeflateRoad, CorpusInflatesWithZlib) {
    auto corpus = vok::datagen::readCorpus(vok::datagen::corpusDir());
    if (corpus.empty()) GTEST_SKIP() << "VOKDC_CORPUS not set";
    for (const auto& f : corpus) {
        for (Vok32s level : {1, 6, 9}) {
            SCOPED_TRACE(::testing::Message() << f.name << ", level " << level);
            EXPECT_TRUE(huff_test::inflatesTo(deflateByStages(f.data, level, 70000, 16384, 4), f.data));
        }
    }
}

}  // namespace

#endif
