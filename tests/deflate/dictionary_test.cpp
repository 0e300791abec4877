// Dictionary preset and hash update: argument checks, what each mode writes
// to the head and prev tables and the window, and streams that use the
// inserted positions (a matcher call after a hash update, single-pass
// streams after a stored block or a dictionary, inflated by zlib).
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "datagen.h"
#include "fastest_test_util.h"
#include "vokdc.h"

namespace {

using fastest_test::hash4;

// Marks a hash bucket or chain end without a position. Even seen from position 0 it lies 32768
// bytes back, a whole window of the largest size.
constexpr Vok32s kNone = -32768;

std::vector<uint8_t> text(size_t n, uint64_t seed = 1) {
    return vok::datagen::generate(vok::datagen::Kind::Text, n, seed);
}

// Random bytes repeat nothing by themselves, so every long match found in
// them refers to bytes put there on purpose.
std::vector<uint8_t> noise(size_t n, uint64_t seed) {
    return vok::datagen::generate(vok::datagen::Kind::Random, n, seed);
}

// Fresh tables with a different fill in each, so a test can tell entries that were written from
// those left alone: kNone in head, 77 in prev, 0xEE in the window.
struct Tables {
    std::vector<Vok32s> head, prev;
    std::vector<uint8_t> window;
    Tables(Vok32u hashSize, Vok32s windowSize)
        : head(hashSize, kNone), prev(size_t(windowSize), 77), window(size_t(windowSize), 0xEE) {}
};

TEST(DeflateDictionary, ArgumentChecks) {
    std::vector<uint8_t> d = text(1000);
    Tables t(4096, 4096);
    // From here on each call spoils an argument of an otherwise usable set, and the counts at the
    // end show that the refusals came before any write.
    EXPECT_EQ(voksDeflateDictionarySet_8u(nullptr, 1000, t.head.data(), 4096, t.prev.data(), t.window.data(), 4096, 1),
              vokStatusNullPointer);
    EXPECT_EQ(voksDeflateDictionarySet_8u(d.data(), 1000, nullptr, 4096, t.prev.data(), t.window.data(), 4096, 1),
              vokStatusNullPointer);
    // The window size 100 is no power of two and is below the 128 refused further down, so this
    // also expects the null pointer to be reported ahead of a bad size.
    EXPECT_EQ(voksDeflateDictionarySet_8u(d.data(), 1000, t.head.data(), 4096, nullptr, t.window.data(), 100, 1),
              vokStatusNullPointer);
    EXPECT_EQ(voksDeflateDictionarySet_8u(d.data(), 1000, t.head.data(), 4096, t.prev.data(), nullptr, 4096, 1),
              vokStatusNullPointer);
    EXPECT_EQ(voksDeflateDictionarySet_8u(d.data(), 1000, t.head.data(), 4096, t.prev.data(), t.window.data(), 128, 1),
              vokStatusBadSize);
    // The head table really has 4096 entries, so a size of 131072 must be refused before the table
    // is touched.
    EXPECT_EQ(voksDeflateDictionarySet_8u(d.data(), 1000, t.head.data(), 131072, t.prev.data(), t.window.data(), 4096,
                                          1), vokStatusBadSize);
    EXPECT_EQ(voksDeflateUpdateHash_8u(nullptr, 0, 10, t.head.data(), 4096, t.prev.data(), 4096, 1),
              vokStatusNullPointer);
    EXPECT_EQ(voksDeflateUpdateHash_8u(d.data(), 0, 10, nullptr, 4096, t.prev.data(), 4096, 1), vokStatusNullPointer);
    EXPECT_EQ(voksDeflateUpdateHash_8u(d.data(), 0, 10, t.head.data(), 4096, nullptr, 100, 1), vokStatusNullPointer);
    EXPECT_EQ(voksDeflateUpdateHash_8u(d.data(), 0, 10, t.head.data(), 4096, t.prev.data(), 65536, 1),
              vokStatusBadSize);
    EXPECT_EQ(voksDeflateUpdateHash_8u(d.data(), 0, 10, t.head.data(), 100, t.prev.data(), 4096, 1), vokStatusBadSize);
    EXPECT_EQ(std::count(t.head.begin(), t.head.end(), kNone), 4096) << "failed checks write nothing";
    EXPECT_EQ(std::count(t.window.begin(), t.window.end(), 0xEE), 4096);
}

TEST(DeflateDictionary, ShortDictionariesWriteNothing) {
    std::vector<uint8_t> d = text(10);
    for (Vok32s mode : {0, 1, -1}) {
        for (Vok32u n : {0u, 2u, 3u}) {
            if (n == 3 && mode == 0) continue;  // three bytes are enough for the rolling hash
            Tables t(256, 256);
            EXPECT_EQ(voksDeflateDictionarySet_8u(d.data(), n, t.head.data(), 256, t.prev.data(), t.window.data(), 256,
                                                  mode), vokStatusOk);
            // The window is the telling check here: head would stay empty for any dictionary below
            // 258 bytes, even one that had been copied.
            EXPECT_EQ(std::count(t.window.begin(), t.window.end(), 0xEE), 256) << mode << " " << n;
            EXPECT_EQ(std::count(t.head.begin(), t.head.end(), kNone), 256);
        }
    }
}

TEST(DeflateDictionary, WindowKeepsTheLastBytesAndShortOnesAreNotHashed) {
    std::vector<uint8_t> d = text(300);
    Tables t(1024, 256);
    ASSERT_EQ(voksDeflateDictionarySet_8u(d.data(), 300, t.head.data(), 1024, t.prev.data(), t.window.data(), 256, 1),
              vokStatusOk);
    // Of 300 bytes the last 256 are kept, so the window starts with d[300 - 256] = d[44].
    EXPECT_TRUE(std::equal(t.window.begin(), t.window.end(), d.begin() + 44));
    EXPECT_EQ(std::count(t.head.begin(), t.head.end(), kNone), 1024) << "256 bytes < 258: no position";
    EXPECT_EQ(std::count(t.prev.begin(), t.prev.end(), 77), 256);
}

// Replays the insertion with a map and compares each link. If a hash occurs at 10 and then at 50,
// prev[10] is kNone, prev[50] is 10 and head ends at 50.
TEST(DeflateDictionary, ChainedModeLinksEveryPosition) {
    std::vector<uint8_t> d = text(1000, 3);
    const Vok32u hashSize = 1024;  // small, so that chains have several links
    Tables t(hashSize, 32768);
    ASSERT_EQ(voksDeflateDictionarySet_8u(d.data(), 1000, t.head.data(), hashSize, t.prev.data(), t.window.data(),
                                          32768, 1), vokStatusOk);
    // A dictionary shorter than the window is placed at the window's start, so its offsets are
    // also its positions.
    EXPECT_TRUE(std::equal(d.begin(), d.end(), t.window.begin()));
    std::map<uint32_t, Vok32s> last;  // hash -> latest position
    // The last position with 258 bytes from it to the end is 1000 - 258 = 742.
    for (Vok32s p = 0; p <= 742; ++p) {
        uint32_t h = hash4(d.data() + p, hashSize - 1);
        auto it = last.find(h);
        // The map must be read before it is updated, as prev holds the earlier position with this
        // hash and not p itself.
        EXPECT_EQ(t.prev[size_t(p)], it == last.end() ? kNone : it->second) << p;
        last[h] = p;
    }
    // Goes over the whole table, so buckets that no position hashed to are also checked to be
    // still kNone.
    for (uint32_t h = 0; h < hashSize; ++h) {
        auto it = last.find(h);
        EXPECT_EQ(t.head[h], it == last.end() ? kNone : it->second) << h;
    }
    EXPECT_EQ(t.prev[743], 77) << "positions after n - 258 are not inserted";
}

TEST(DeflateDictionary, RollingModeFillsHeadOnly) {
    std::vector<uint8_t> d = text(600, 4);
    // Zero and a negative mode are expected to give the same head table and to leave prev alone.
    for (Vok32s mode : {0, -3}) {
        const Vok32u hashSize = 4096;
        Tables t(hashSize, 1024);
        ASSERT_EQ(voksDeflateDictionarySet_8u(d.data(), 600, t.head.data(), hashSize, t.prev.data(), t.window.data(),
                                              1024, mode), vokStatusOk);
        std::vector<Vok32s> want(hashSize, kNone);
        // Primes the hash with two bytes, so that the first turn of the loop adds the third and
        // completes the hash of position 0.
        uint32_t h = (uint32_t(d[0]) << 5) ^ d[1];
        for (Vok32s p = 0; p <= 600 - 258; ++p) {
            // With 12 bits kept and a shift of 5, a byte is pushed out after three more steps, so
            // the hash covers just d[p] to d[p + 2]. For the bytes 97, 98, 99 the primed value is
            // 3138 and the result is 2083.
            h = ((h << 5) ^ d[size_t(p) + 2]) & (hashSize - 1);
            // Positions rise, so a later one with the same hash replaces the earlier, as it must
            // in head.
            want[h] = p;
        }
        EXPECT_EQ(t.head, want) << mode;
        EXPECT_EQ(std::count(t.prev.begin(), t.prev.end(), 77), 1024);
    }
}

// Unlike the dictionary call, a hash update does not need 258 bytes after a position, only the
// bytes that its hash reads.
TEST(DeflateDictionary, HashUpdateInsertsPositionsWithEnoughBytes) {
    std::vector<uint8_t> d = text(100, 5);
    struct Case {
        Vok32s mode;
        Vok32u len;
        int inserted;
    };
    // Mode 0 hashes three bytes and the others here four, so a length n gives n - 2 or n - 3
    // positions: 10 bytes give 8 in mode 0 and 7 in mode 7.
    for (Case k : {Case{0, 2, 0}, Case{0, 3, 1}, Case{1, 3, 0}, Case{1, 4, 1}, Case{7, 10, 7}, Case{0, 10, 8}}) {
        Tables t(65536, 256);
        // The source pointer stands for this position, so head receives 1000 and up although the
        // bytes are read from d[0].
        const Vok32u pos = 1000;
        ASSERT_EQ(voksDeflateUpdateHash_8u(d.data(), pos, k.len, t.head.data(), 65536, t.prev.data(), 256, k.mode),
                  vokStatusOk);
        std::vector<Vok32s> set;
        for (Vok32s e : t.head)
            if (e != kNone) set.push_back(e);
        // Entries come out in hash order, so they are sorted before being compared with the rising
        // positions.
        std::sort(set.begin(), set.end());
        std::vector<Vok32s> want;
        for (int i = 0; i < k.inserted; ++i) want.push_back(Vok32s(pos) + i);
        EXPECT_EQ(set, want) << k.mode << " " << k.len;  // no hash collisions among these few
        if (k.mode != 0) {
            for (int i = 0; i < k.inserted; ++i) {
                EXPECT_EQ(t.head[hash4(d.data() + i, 65535)], Vok32s(pos) + i);
                // prev is indexed by the position modulo the window size: position 1000 goes to
                // entry 1000 & 255 = 232.
                EXPECT_EQ(t.prev[(pos + Vok32u(i)) & 255], kNone);
            }
        } else {
            EXPECT_EQ(std::count(t.prev.begin(), t.prev.end(), 77), 256);
        }
    }
}

// Bytes that entered the window through a hash update are found by a later
// matcher call in both hash modes.
TEST(DeflateDictionary, MatcherFindsUpdatedBytes) {
    // Noise followed by its own copy leaves 4000 as the one distance at which long matches are to
    // be expected.
    std::vector<uint8_t> half = noise(4000, 6);
    std::vector<uint8_t> d = half;
    d.insert(d.end(), half.begin(), half.end());
    // The value selects the hash, so the update and the matcher must be given the same one;
    // otherwise the matcher would look in buckets that the update never filled.
    for (Vok32s chain : {0, 4}) {
        std::vector<Vok32s> head(65536, kNone), prev(32768, 0);
        ASSERT_EQ(voksDeflateUpdateHash_8u(d.data(), 0, 4000, head.data(), 65536, prev.data(), 32768, chain),
                  vokStatusOk);
        std::vector<VokDeflateCodeEntry> lc(286), dc(30);
        std::vector<Vok8u> litLen(8000);
        std::vector<Vok16u> dist(8000);
        const Vok8u* src = d.data() + 4000;
        Vok32s len = 4000, pos = 4000, room = 8000;
        VokDeflateLevelParams lim{chain, 8, 258, 258};
        // The window argument is the same address as the source, and the history is the 4000 bytes
        // of d just before it. The final 2 asks for the input to be coded to its end, so len must
        // reach 0.
        ASSERT_EQ(voksDeflateLZ77Fast_8u(&src, &len, &pos, d.data() + 4000, 32768, head.data(), prev.data(), 65536,
                                         lc.data(), dc.data(), litLen.data(), dist.data(), &room, &lim, 2),
                  vokStatusOk);
        ASSERT_EQ(len, 0);
        // The copy is coded as long matches into the first half.
        uint32_t copied = 0;
        // room counts down as symbols are stored, so 8000 - room is how many there are. A length
        // is stored less 3 to fit a byte: 255 stands for a match of 258.
        for (Vok32s k = 0; k < 8000 - room; ++k)
            if (dist[size_t(k)] == 4000) copied += litLen[size_t(k)] + 3u;
        // Leaves 100 of the 4000 bytes for literals and other distances, for example where a match
        // can't start or go on.
        EXPECT_GE(copied, 3900u) << chain;
    }
}

#if defined(VOKDC_HAVE_PEERS)

// A stored block, a hash update over its bytes, then a fixed-code block
// whose matches reach back into the stored bytes.
TEST(DeflateDictionary, StoredBlockThenSinglePassBlock) {
    std::vector<uint8_t> half = noise(3000, 7);
    std::vector<uint8_t> d = half;
    d.insert(d.end(), half.begin(), half.end());
    fastest_test::Sink sink;
    sink.putBits(0, 3);  // stored, not final
    // A stored block's length field starts on a byte boundary, so the three header bits are padded
    // first.
    sink.alignFinal();
    // Both go low byte first: 3000 is 0x0BB8, written B8 0B, and its complement 0xF447 is written
    // 47 F4.
    for (uint32_t v : {3000u, ~3000u & 0xFFFFu}) {  // LEN and NLEN
        sink.out.push_back(uint8_t(v));
        sink.out.push_back(uint8_t(v >> 8));
    }
    sink.out.insert(sink.out.end(), half.begin(), half.end());
    std::vector<Vok32s> table(65536, kNone), prev(32768);
    // Mode 1 enters the positions under the four-byte hash that the single-pass encoder looks up.
    // prev is filled as well, but that encoder takes no chain table.
    ASSERT_EQ(voksDeflateUpdateHash_8u(d.data(), 0, 3000, table.data(), 65536, prev.data(), 32768, 1), vokStatusOk);
    // The header bits wait in sink.pending, which the encoder receives by pointer, so its first
    // code follows them without a gap.
    sink.putBits(3, 3);  // final, fixed code
    const Vok8u* src = d.data() + 3000;
    Vok32s len = 3000, pos = 3000;
    std::vector<uint8_t> out(4000);
    Vok32u idx = 0;
    ASSERT_EQ(voksDeflateLZ77Fastest_8u(&src, &len, &pos, d.data() + 3000, 32768, table.data(), 65536, &sink.pending,
                                        &sink.pendingCount, out.data(), 4000, &idx, nullptr, nullptr, 2),
              vokStatusOk);
    ASSERT_EQ(len, 0);
    // At most 258 bytes fit in a match, so 3000 bytes need at least 12, at a few bytes each. As
    // literals of 8 or 9 bits they would take 3000 bytes or more.
    EXPECT_LT(idx, 100u) << "the copy refers to the stored bytes";
    sink.out.insert(sink.out.end(), out.begin(), out.begin() + idx);
    // End of block is seven zero bits in the fixed code. The encoder does not write it, so it is
    // added before the last byte is padded.
    sink.putBits(0, 7);
    sink.alignFinal();
    EXPECT_TRUE(fastest_test::inflatesTo(sink.out, d));
}

// A dictionary preset for the single-pass encoder; zlib inflates the stream
// with the same dictionary.
TEST(DeflateDictionary, SinglePassStreamWithDictionary) {
    std::vector<uint8_t> dict = noise(40000, 8);
    std::vector<uint8_t> data(dict.end() - 3000, dict.end());
    std::vector<uint8_t> more = noise(2000, 9);
    data.insert(data.end(), more.begin(), more.end());
    // Both windows are smaller than the dictionary, so just its tail is kept, yet both exceed the
    // 3000 bytes that the data repeats.
    for (Vok32s windowSize : {32768, 4096}) {
        std::vector<Vok32s> table(65536, kNone), prev(static_cast<size_t>(windowSize), 0);
        // The window buffer holds the kept dictionary and then the data.
        std::vector<uint8_t> window(size_t(windowSize) + data.size());
        // The kept bytes take positions 0 to windowSize - 1. With 4096 the data's first byte has
        // its twin at 4096 - 3000 = 1096.
        ASSERT_EQ(voksDeflateDictionarySet_8u(dict.data(), Vok32u(dict.size()), table.data(), 65536, prev.data(),
                                              window.data(), windowSize, 1), vokStatusOk);
        std::copy(data.begin(), data.end(), window.begin() + windowSize);
        fastest_test::Sink sink;
        sink.putBits(3, 3);
        const Vok8u* src = window.data() + windowSize;
        // The data must start at position windowSize, right behind the dictionary, or the
        // distances worked out from the table would be wrong.
        Vok32s len = Vok32s(data.size()), pos = windowSize;
        // A fixed-code literal takes at most 9 bits, so twice the data size is ample room for one
        // call.
        std::vector<uint8_t> out(data.size() * 2);
        Vok32u idx = 0;
        ASSERT_EQ(voksDeflateLZ77Fastest_8u(&src, &len, &pos, src, windowSize, table.data(), 65536, &sink.pending,
                                            &sink.pendingCount, out.data(), Vok32s(out.size()), &idx, nullptr,
                                            nullptr, 2), vokStatusOk);
        ASSERT_EQ(len, 0);
        sink.out.assign(out.begin(), out.begin() + idx);
        sink.putBits(0, 7);
        sink.alignFinal();
        // The inflater is given the same tail that the window kept, since no match can reach
        // further back than that.
        std::vector<uint8_t> kept(dict.end() - windowSize, dict.end());
        EXPECT_TRUE(fastest_test::inflatesTo(sink.out, data, &kept)) << windowSize;
        // The 2000 random bytes take some 2250 in the fixed code; the 3000
        // from the dictionary only a few matches.
        EXPECT_LT(sink.out.size(), 2400u) << "the first part refers to the dictionary";
    }
}

#endif

}  // namespace
