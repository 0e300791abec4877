// Single-pass deflate at the edges of the caller's memory: a stream that
// starts at the first byte of its block, a history apart that holds only the
// stream's bytes so far, tables whose entries are floors below -32768 or
// hostile values, and sources and destinations that end where their block
// ends. On Linux the blocks sit against an unmapped page, so that a read or
// write one byte outside faults in every build, not only under the
// sanitizers; elsewhere they are exact-size heap blocks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "datagen.h"
#include "fastest_test_util.h"
#include "vokdc.h"

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

// A block of n bytes with nothing readable just before it (Front) or just
// after it (Back).
class Block {
public:
    enum Edge { Front, Back };
    Block(size_t n, Edge edge) : size_(n) {
#if defined(__linux__)
        page_ = size_t(sysconf(_SC_PAGESIZE));
        const size_t span = (n + page_ - 1) / page_ * page_;
        mapped_ = span + 2 * page_;
        void* m = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) {
            mapped_ = 0;
        } else {
            base_ = static_cast<uint8_t*>(m);
            mprotect(base_, page_, PROT_NONE);
            mprotect(base_ + page_ + span, page_, PROT_NONE);
            data_ = edge == Front ? base_ + page_ : base_ + page_ + span - n;
            return;
        }
#endif
        (void)edge;
        heap_.reset(new uint8_t[n ? n : 1]);
        data_ = heap_.get();
    }
    ~Block() {
#if defined(__linux__)
        if (mapped_) munmap(base_, mapped_);
#endif
    }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    uint8_t* data() { return data_; }
    size_t size() const { return size_; }
    void fill(const std::vector<uint8_t>& bytes, size_t from = 0) {
        if (size_) std::memcpy(data_, bytes.data() + from, size_);
    }

private:
    size_t size_;
    uint8_t* data_ = nullptr;
    std::unique_ptr<uint8_t[]> heap_;
#if defined(__linux__)
    size_t page_ = 0, mapped_ = 0;
    uint8_t* base_ = nullptr;
#endif
};

struct Sizes {
    Vok32s hash, window;
};
// The table sizes with loops of their own (4096 and 8192 entries with a
// 32 KiB window), the largest table, and small ones.
constexpr Sizes kSizes[] = {{4096, 32768}, {8192, 32768}, {65536, 32768}, {4096, 2048}, {256, 256}};

// Entries that are no candidate at the start of a stream: the floor, floors
// below it in every residue near a window boundary, and hostile positions
// before the stream.
std::vector<Vok32s> noCandidateFills(Vok32s window) {
    return {-32768, -32769, -32770, -32771, -32772, -65535, INT32_MIN, INT32_MIN + 1, -1, -2, -100,
            -(window - 1), -(window / 2), 1 - 32768};
}

// A run of one byte (few positions inserted), then noise up to and past the
// first window, so that the first-window loops end on literal steps.
std::vector<uint8_t> runThenNoise(Vok32s window, uint64_t seed) {
    const size_t total = size_t(window) + 3000;
    const size_t run = window > 200 ? size_t(window) - 100 : size_t(window) / 2;
    std::vector<uint8_t> d(total, 0);
    vok::datagen::Rng rng(seed);
    for (size_t k = run; k < total; ++k) d[k] = uint8_t(rng.next());
    return d;
}

// One encoder call with the fixed code and flush 2 into a 2x destination
// that ends at its block's end. Returns the stream with the block bits and
// end of block added.
struct Coded {
    std::vector<uint8_t> stream;
    Vok32s left = -1;
};

Coded encodeFixed(const Vok8u* src, Vok32s len, Vok32s pos, const Vok8u* window, Vok32s windowSize,
                  std::vector<Vok32s> table, Vok32s hashSize) {
    Coded c;
    const size_t room = size_t(len) * 2 + 64;
    Block dst(room, Block::Back);
    fastest_test::Sink sink;
    sink.pending = 3;  // final block, fixed code
    sink.pendingCount = 3;
    Vok32u idx = 0;
    const Vok8u* s = src;
    Vok32s n = len, p = pos;
    EXPECT_EQ(voksDeflateLZ77Fastest_8u(&s, &n, &p, window, windowSize, table.data(), hashSize, &sink.pending,
                                        &sink.pendingCount, dst.data(), Vok32s(room), &idx, nullptr, nullptr, 2),
              vokStatusOk);
    c.left = n;
    sink.out.assign(dst.data(), dst.data() + idx);
    sink.putBits(0, 7);
    sink.alignFinal();
    c.stream = std::move(sink.out);
    return c;
}

struct Counts {
    std::vector<Vok32u> lit = std::vector<Vok32u>(286, 0), dist = std::vector<Vok32u>(30, 0);
    Vok32s pos = 0;
    bool operator==(const Counts& o) const { return lit == o.lit && dist == o.dist && pos == o.pos; }
};

Counts countFinal(const Vok8u* src, Vok32s len, Vok32s pos, const Vok8u* window, Vok32s windowSize,
                  std::vector<Vok32s> table, Vok32s hashSize) {
    Counts c;
    const Vok8u* s = src;
    Vok32s n = len;
    c.pos = pos;
    EXPECT_EQ(voksDeflateLZ77FastestGetStat_8u(&s, &n, &c.pos, window, windowSize, table.data(), hashSize,
                                               c.lit.data(), c.dist.data(), 2),
              vokStatusOk);
    return c;
}

// A stream that starts at the first byte of its block (window = source,
// position 0): no table entry may make the stages read before the block,
// and every entry that names no byte of the stream codes and counts as the
// floor does.
TEST(DeflateFastestBounds, StreamStartReadsNothingBeforeTheBlock) {
    for (const Sizes& z : kSizes) {
        const std::vector<uint8_t> d = runThenNoise(z.window, uint64_t(z.hash));
        Block block(d.size(), Block::Front);
        block.fill(d);
        const Vok32s len = Vok32s(d.size());
        const std::vector<Vok32s> floorTable(size_t(z.hash), -32768);
        const Coded ref = encodeFixed(block.data(), len, 0, block.data(), z.window, floorTable, z.hash);
        const Counts refCounts = countFinal(block.data(), len, 0, block.data(), z.window, floorTable, z.hash);
        ASSERT_EQ(ref.left, 0);
        for (Vok32s fill : noCandidateFills(z.window)) {
            const std::vector<Vok32s> table(size_t(z.hash), fill);
            EXPECT_EQ(encodeFixed(block.data(), len, 0, block.data(), z.window, table, z.hash).stream, ref.stream)
                << "hash " << z.hash << " window " << z.window << " fill " << fill;
            EXPECT_TRUE(countFinal(block.data(), len, 0, block.data(), z.window, table, z.hash) == refCounts)
                << "hash " << z.hash << " window " << z.window << " fill " << fill;
        }
#if defined(VOKDC_HAVE_PEERS)
        EXPECT_TRUE(fastest_test::inflatesTo(ref.stream, d));
        // Any entries at all: whatever matches they give are real ones.
        vok::datagen::Rng rng(uint64_t(z.window));
        for (int round = 0; round < 4; ++round) {
            std::vector<Vok32s> table(size_t(z.hash));
            for (auto& e : table) e = Vok32s(uint32_t(rng.next()) >> (round * 8));
            const Coded c = encodeFixed(block.data(), len, 0, block.data(), z.window, table, z.hash);
            EXPECT_TRUE(fastest_test::inflatesTo(c.stream, d)) << "hash " << z.hash << " round " << round;
            countFinal(block.data(), len, 0, block.data(), z.window, table, z.hash);
        }
#endif
    }
}

// A stream that starts at a position of a window or more with its table at
// the floor, its source at the first byte of its block and the window the
// source: there is no history, and the stages must not read any on the
// strength of the position alone. The parse is the one of a stream at 0.
TEST(DeflateFastestBounds, LatePositionWithNoHistoryReadsNothingBeforeTheBlock) {
    for (const Sizes& z : kSizes) {
        const std::vector<uint8_t> d = runThenNoise(z.window, uint64_t(z.window));
        std::vector<uint8_t> text = vok::datagen::generate(vok::datagen::Kind::Text, size_t(z.window) * 2, 9);
        std::vector<uint8_t> all = text;
        all.insert(all.end(), d.begin(), d.end());
        Block block(all.size(), Block::Front);
        block.fill(all);
        const Vok32s len = Vok32s(all.size());
        const std::vector<Vok32s> floorTable(size_t(z.hash), -32768);
        const Coded ref = encodeFixed(block.data(), len, 0, block.data(), z.window, floorTable, z.hash);
        const Counts refCounts = countFinal(block.data(), len, 0, block.data(), z.window, floorTable, z.hash);
        for (Vok32s start : {z.window, z.window + 7, Vok32s(1) << 20, Vok32s(0x7FFFFFFF) - 2 * len}) {
            EXPECT_EQ(encodeFixed(block.data(), len, start, block.data(), z.window, floorTable, z.hash).stream,
                      ref.stream)
                << "hash " << z.hash << " window " << z.window << " start " << start;
            const Counts c = countFinal(block.data(), len, start, block.data(), z.window, floorTable, z.hash);
            EXPECT_TRUE(c.lit == refCounts.lit && c.dist == refCounts.dist)
                << "hash " << z.hash << " window " << z.window << " start " << start;
        }
    }
}

// A history apart from the source that holds just the stream's bytes so far
// (its block starts at position 0), and the same bytes as one block with the
// source: entries before the stream are no candidates either way.
TEST(DeflateFastestBounds, ShortHistoryReadsNothingBeforeTheStream) {
    for (const Sizes& z : kSizes) {
        const std::vector<uint8_t> d = vok::datagen::generate(vok::datagen::Kind::Text, size_t(z.window) + 4000, 5);
        for (Vok32s history : {Vok32s(1), Vok32s(300), z.window / 2, z.window - 1}) {
            Block hist(size_t(history), Block::Front);
            hist.fill(d);
            Block src(d.size() - size_t(history), Block::Back);
            src.fill(d, size_t(history));
            Block flat(d.size(), Block::Front);
            flat.fill(d);
            const Vok32s len = Vok32s(src.size());
            const Vok8u* flatSrc = flat.data() + history;
            // The history's positions in the table, as a stream that coded
            // them would leave it; then entries before the stream on top.
            std::vector<Vok32s> base(size_t(z.hash), -32768);
            for (Vok32s p = 0; p + 4 <= history; ++p)
                base[fastest_test::hash4(d.data() + p, uint32_t(z.hash - 1))] = p;
            const Coded ref = encodeFixed(src.data(), len, history, hist.data() + history, z.window, base, z.hash);
            const Counts refCounts =
                countFinal(src.data(), len, history, hist.data() + history, z.window, base, z.hash);
            vok::datagen::Rng rng{uint64_t(history) + 1};
            for (Vok32s fill : noCandidateFills(z.window)) {
                std::vector<Vok32s> table = base;
                for (auto& e : table)
                    if (e == -32768 || rng.below(2) == 0) e = fill;
                // Entries of the history that were replaced lose matches, so
                // the reference is the same table with the floor in their place.
                std::vector<Vok32s> same = table;
                for (auto& e : same)
                    if (e < 0) e = -32768;
                const Coded want = encodeFixed(src.data(), len, history, hist.data() + history, z.window, same, z.hash);
                const Counts wantCounts =
                    countFinal(src.data(), len, history, hist.data() + history, z.window, same, z.hash);
                const std::string where = "hash " + std::to_string(z.hash) + " window " + std::to_string(z.window) +
                                          " history " + std::to_string(history) + " fill " + std::to_string(fill);
                EXPECT_EQ(encodeFixed(src.data(), len, history, hist.data() + history, z.window, table, z.hash).stream,
                          want.stream)
                    << where;
                EXPECT_EQ(encodeFixed(flatSrc, len, history, flatSrc, z.window, table, z.hash).stream, want.stream)
                    << where;
                EXPECT_TRUE(countFinal(src.data(), len, history, hist.data() + history, z.window, table, z.hash) ==
                            wantCounts)
                    << where;
                EXPECT_TRUE(countFinal(flatSrc, len, history, flatSrc, z.window, table, z.hash) == wantCounts)
                    << where;
            }
            EXPECT_TRUE(countFinal(flatSrc, len, history, flatSrc, z.window, base, z.hash) == refCounts);
#if defined(VOKDC_HAVE_PEERS)
            std::vector<uint8_t> tail(d.begin() + history, d.end());
            std::vector<uint8_t> head(d.begin(), d.begin() + history);
            EXPECT_TRUE(fastest_test::inflatesTo(ref.stream, tail, &head));
#endif
        }
    }
}

// A history and source in one block that holds only windowSize - 1 bytes
// before the source (the farthest a match can reach), while the table still
// holds positions a whole window back: data of period windowSize codes as
// literals (a distance of windowSize is no match), so every position is in
// the table when its twin a window later is coded.
TEST(DeflateFastestBounds, HistoryOfOneWindowLessOneByte) {
    for (const Sizes& z : kSizes) {
        const size_t w = size_t(z.window);
        vok::datagen::Rng rng(w + 7);
        std::vector<uint8_t> d(4 * w + 1000);
        for (size_t k = 0; k < w; ++k) d[k] = uint8_t(rng.next());
        for (size_t k = w; k < d.size(); ++k) d[k] = d[k - w];
        // The first part through the encoder, the whole data at hand.
        std::vector<Vok32s> table(size_t(z.hash), -32768);
        std::vector<uint8_t> out(d.size() * 2 + 64);
        const Vok8u* s = d.data();
        Vok32s n = Vok32s(2 * w + 300), pos = 0;
        Vok16u pending = 3;
        Vok32u pendingCount = 3, idx = 0;
        ASSERT_EQ(voksDeflateLZ77Fastest_8u(&s, &n, &pos, d.data(), z.window, table.data(), z.hash, &pending,
                                            &pendingCount, out.data(), Vok32s(out.size()), &idx, nullptr, nullptr, 0),
                  vokStatusOk);
        ASSERT_GE(size_t(pos), w);
        // The rest from a block that starts windowSize - 1 bytes before it.
        const size_t from = size_t(pos) - (w - 1);
        Block block(d.size() - from, Block::Front);
        block.fill(d, from);
        const Vok8u* src = block.data() + (w - 1);
        const Coded got = encodeFixed(src, Vok32s(d.size()) - pos, pos, src, z.window, table, z.hash);
        const Coded apart = encodeFixed(d.data() + pos, Vok32s(d.size()) - pos, pos, d.data() + pos, z.window,
                                        table, z.hash);
        EXPECT_EQ(got.stream, apart.stream) << "hash " << z.hash << " window " << z.window;
        EXPECT_TRUE(countFinal(src, Vok32s(d.size()) - pos, pos, src, z.window, table, z.hash) ==
                    countFinal(d.data() + pos, Vok32s(d.size()) - pos, pos, d.data() + pos, z.window, table, z.hash));
    }
}

// Sources that end where their block ends and destinations of a few bytes
// that end where theirs does, fed call after call (the fixed code, the
// history and source in one block, whose first byte is position 0): the
// stream must go on exactly where each call stopped.
TEST(DeflateFastestBounds, SourceAndRoomEndAtTheirBlocksEnd) {
    const std::vector<uint8_t> text = vok::datagen::generate(vok::datagen::Kind::Text, 40000, 12);
    for (size_t len : {size_t(1), size_t(4), size_t(7), size_t(258), size_t(259), size_t(262), size_t(263),
                       size_t(600), size_t(32767), size_t(32768), size_t(33030), size_t(40000)}) {
        const std::vector<uint8_t> d(text.begin(), text.begin() + long(len));
        Block block(len, Block::Back);
        block.fill(d);
        for (size_t room : {size_t(1), size_t(3), size_t(8), size_t(9), size_t(23), size_t(4096)}) {
            if (room < 8 && len > 1000) continue;  // many calls, nothing new
            std::vector<Vok32s> table(8192, -32768);
            fastest_test::Sink sink;
            sink.putBits(3, 3);  // final block, fixed code
            const Vok8u* s = block.data();
            Vok32s n = Vok32s(len), pos = 0;
            Vok32s flush = 0;
            for (int calls = 0; n > 0 && calls < 200000; ++calls) {
                Block dst(room, Block::Back);
                Vok32u idx = 0;
                const Vok32s before = n;
                ASSERT_EQ(voksDeflateLZ77Fastest_8u(&s, &n, &pos, s, 32768, table.data(), 8192, &sink.pending,
                                                    &sink.pendingCount, dst.data(), Vok32s(room), &idx, nullptr,
                                                    nullptr, flush),
                          vokStatusOk);
                ASSERT_LE(idx, room);
                ASSERT_LE(sink.pendingCount, 16u);
                sink.out.insert(sink.out.end(), dst.data(), dst.data() + idx);
                if (n == before && idx == 0) flush = 2;  // the lookahead left: finish
            }
            ASSERT_EQ(n, 0) << "len " << len << " room " << room;
            sink.putBits(0, 7);
            sink.alignFinal();
#if defined(VOKDC_HAVE_PEERS)
            EXPECT_TRUE(fastest_test::inflatesTo(sink.out, d)) << "len " << len << " room " << room;
#endif
            // The statistics pass over the same block, in pieces that end there.
            std::vector<Vok32s> statTable(8192, -32768);
            Counts c;
            const Vok8u* ss = block.data();
            Vok32s sn = Vok32s(len), sp = 0;
            ASSERT_EQ(voksDeflateLZ77FastestGetStat_8u(&ss, &sn, &sp, ss, 32768, statTable.data(), 8192,
                                                       c.lit.data(), c.dist.data(), 0),
                      vokStatusOk);
            ASSERT_EQ(voksDeflateLZ77FastestGetStat_8u(&ss, &sn, &sp, ss, 32768, statTable.data(), 8192,
                                                       c.lit.data(), c.dist.data(), 2),
                      vokStatusOk);
            EXPECT_LE(sn, 3);
        }
    }
}

}  // namespace
