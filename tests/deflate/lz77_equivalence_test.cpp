/*
 * lz77_equivalence_test.cpp - the LZ77 matcher against the plain scalar
 * parse kept in lz77_reference.h: for every level and for custom limits, over
 * generated data and the corpus, streamed in random pieces with random room
 * and flush values, from ordinary, hostile and near-2^31 starting tables,
 * both must return the same status and bookkeeping and write the same
 * arrays, counts and hash tables after every call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "datagen.h"
#include "lz77_reference.h"
#include "vokdc.h"

namespace {

using vok::datagen::Kind;
using vok::datagen::Rng;

// Fills the head table of an empty stream. From position 0 it lies 32768 back, as far as the
// largest window used here, and later positions leave it farther behind.
constexpr int32_t kNoPos = -32768;

enum class Api { Level, Fast, Slow };

// One way of calling the matcher. Level calls read level and ignore params; Fast and Slow calls
// read params and ignore level. name() puts the values in use into failure messages, so a failing
// stream can be identified.
struct Config {
    Api api;
    int32_t level;
    VokDeflateLevelParams params;

    std::string name() const {
        if (api == Api::Level) return "level " + std::to_string(level);
        return std::string(api == Api::Fast ? "fast {" : "slow {") + std::to_string(params.chainLimit) + "," +
               std::to_string(params.goodLength) + "," + std::to_string(params.niceLength) + "," +
               std::to_string(params.lazyLimit) + "}";
    }
};

// Gives 50 configurations: levels 0 to 29, then 12 custom limit sets for the fast parse and 8 for
// the slow one.
std::vector<Config> configs() {
    std::vector<Config> v;
    for (int32_t l = 0; l < 30; ++l) v.push_back({Api::Level, l, {}});
    // The sets include zeros, limits above 258 (the longest deflate match) and sets whose
    // goodLength exceeds niceLength, so the limits are tried outside their usual order and range
    // as well.
    const VokDeflateLevelParams fast[] = {{1, 4, 4, 4},      {2, 258, 258, 258}, {0, 0, 0, 0},     {1000, 4, 300, 258},
                                          {4, 4, 258, 4},    {7, 5, 6, 300},     {3, 16, 17, 15},  {8, 8, 8, 8},
                                          {32, 12, 40, 258}, {4, 16, 16, 9},     {16, 300, 5, 64}, {2, 4, 4, 1000}};
    const VokDeflateLevelParams slow[] = {{1, 4, 4, 4},     {3, 4, 258, 4},   {8, 258, 258, 258}, {64, 16, 128, 258},
                                          {2000, 300, 300, 300}, {5, 31, 33, 30}, {4, 32, 16, 17},   {128, 8, 256, 16}};
    for (const auto& p : fast) v.push_back({Api::Fast, 0, p});
    for (const auto& p : slow) v.push_back({Api::Slow, 0, p});
    return v;
}

// The caller's side of one stream: tables, counts and position.
struct Side {
    // head has one entry per hash value and prev one per window position; compareStream sizes them
    // from hs and ws. Being vectors, they are copied in full when one Side is assigned to another.
    std::vector<int32_t> head, prev;
    std::vector<VokDeflateCodeEntry> litLenCount = std::vector<VokDeflateCodeEntry>(286, VokDeflateCodeEntry{0, 0});
    std::vector<VokDeflateCodeEntry> distCount = std::vector<VokDeflateCodeEntry>(30, VokDeflateCodeEntry{0, 0});
    int32_t pos = 0;
};

// What one call returned: src, len and room hold the values the call left behind, and lit and dist
// the whole output arrays, including entries it did not write.
struct CallResult {
    VokStatus status;
    const Vok8u* src;
    int32_t len, room;
    std::vector<Vok8u> lit;
    std::vector<Vok16u> dist;
};

// Makes one call of the parse under test or of the reference, with identical arguments. Position,
// hash tables and counts are updated in place in s, so each parse must keep its own Side from call
// to call; src, len and room are copied into the result first, so the caller's values stay
// unchanged.
CallResult callOne(bool reference, const Config& c, Side& s, int32_t ws, int32_t hs, const Vok8u* src, int32_t len,
                   const Vok8u* win, int32_t room, int32_t flush) {
    CallResult r;
    r.src = src;
    r.len = len;
    r.room = room;
    // One spare entry past the room, marked, shows a write beyond it.
    r.lit.assign(size_t(std::max(room, 0)) + 1, 0xA5);
    // The extra entry also keeps both arrays non-empty when room is 0, so the call still gets real
    // pointers.
    r.dist.assign(size_t(std::max(room, 0)) + 1, 0xA5A5);
    auto* L = r.lit.data();
    auto* D = r.dist.data();
    if (c.api == Api::Level) {
        r.status = reference ? vok::lz77ref::lz77Level(&r.src, &r.len, &s.pos, win, ws, s.head.data(), s.prev.data(),
                                                      hs, s.litLenCount.data(), s.distCount.data(), L, D, &r.room,
                                                      c.level, flush)
                             : voksDeflateLZ77_8u(&r.src, &r.len, &s.pos, win, ws, s.head.data(), s.prev.data(), hs,
                                                  s.litLenCount.data(), s.distCount.data(), L, D, &r.room, c.level,
                                                  flush);
    } else if (c.api == Api::Fast) {
        r.status = reference ? vok::lz77ref::lz77Fast(&r.src, &r.len, &s.pos, win, ws, s.head.data(), s.prev.data(),
                                                     hs, s.litLenCount.data(), s.distCount.data(), L, D, &r.room,
                                                     &c.params, flush)
                             : voksDeflateLZ77Fast_8u(&r.src, &r.len, &s.pos, win, ws, s.head.data(), s.prev.data(),
                                                      hs, s.litLenCount.data(), s.distCount.data(), L, D, &r.room,
                                                      &c.params, flush);
    } else {
        r.status = reference ? vok::lz77ref::lz77Slow(&r.src, &r.len, &s.pos, win, ws, s.head.data(), s.prev.data(),
                                                     hs, s.litLenCount.data(), s.distCount.data(), L, D, &r.room,
                                                     &c.params, flush)
                             : voksDeflateLZ77Slow_8u(&r.src, &r.len, &s.pos, win, ws, s.head.data(), s.prev.data(),
                                                      hs, s.litLenCount.data(), s.distCount.data(), L, D, &r.room,
                                                      &c.params, flush);
    }
    return r;
}

// Compares the length fields as well as the counts. They start as random values, so a parse that
// changes one shows up here. The loop runs over a, so b must be at least as long.
bool sameEntries(const std::vector<VokDeflateCodeEntry>& a, const std::vector<VokDeflateCodeEntry>& b) {
    for (size_t k = 0; k < a.size(); ++k) {
        if (a[k].codeOrCount != b[k].codeOrCount || a[k].length != b[k].length) return false;
    }
    return true;
}

// Empty starts at position 0 with no history. Hostile starts at any 32-bit position with all five
// kinds of table entry drawn below. NearTop starts shortly before INT32_MAX with only the first
// two kinds.
enum class Start { Empty, Hostile, NearTop };

struct StreamCase {
    Config config;
    int32_t ws, hs;
    Start start;
    bool apart;         // each call's window and source in buffers of their own
    // Each step of the stream makes 1 to maxPiece more source bytes available, and a call usually
    // gets room for 1 to maxRoom entries.
    size_t maxPiece;
    uint32_t maxRoom;
};

// Declared ahead because compareStream uses it to make the history bytes.
std::vector<uint8_t> mixedData(size_t size, uint64_t seed);

// Streams data through both parses in lockstep and compares everything after
// each call. Returns the number of calls made. Tables that do not start
// empty may name any position of the last windowSize, so such a stream
// starts with windowSize - 1 bytes of history before its first source byte.
size_t compareStream(const StreamCase& k, const std::vector<uint8_t>& input, uint64_t seed) {
    Rng rng(seed);
    const size_t history = k.start == Start::Empty ? 0 : size_t(k.ws) - 1;
    std::vector<uint8_t> data = history ? mixedData(history, rng.next()) : std::vector<uint8_t>();
    data.insert(data.end(), input.begin(), input.end());
    Side ours, ref;
    ours.head.assign(size_t(k.hs), kNoPos);
    ours.prev.assign(size_t(k.ws), 0);
    if (k.start != Start::Empty) {
        // The NearTop start lies 20000 to 59999 below INT32_MAX, while the tests stream up to
        // 89999 bytes, so a stream can hold more bytes than there are positions left.
        const int32_t p0 = k.start == Start::NearTop ? INT32_MAX - 20000 - int32_t(rng.below(40000))
                                                     : int32_t(uint32_t(rng.next()));
        ours.pos = p0;
        for (auto* t : {&ours.head, &ours.prev}) {
            for (auto& e : *t) {
                // NearTop draws only cases 0 and 1, entries behind the position or at the floor;
                // Hostile draws all five.
                switch (rng.below(k.start == Start::NearTop ? 2 : 5)) {
                    // Distances run from 0 to 3 * ws - 1, so about a third fall inside the window
                    // and the rest are too old. The subtraction is done unsigned because p0 may be
                    // near INT32_MIN, where signed arithmetic would overflow.
                    case 0: e = int32_t(uint32_t(p0) - uint32_t(rng.below(3 * uint64_t(k.ws)))); break;
                    case 1: e = kNoPos - int32_t(rng.below(3)); break;
                    // A position 0 to 299 ahead of the start, which the stream reaches only later;
                    // it may wrap past INT32_MAX.
                    case 2: e = int32_t(uint32_t(p0) + uint32_t(rng.below(300))); break;
                    case 3: e = int32_t(uint32_t(rng.next())); break;
                    default: e = rng.below(2) ? INT32_MAX : INT32_MIN; break;
                }
            }
        }
    }
    // Counts close to the wrap.
    for (auto& e : ours.litLenCount) e = VokDeflateCodeEntry{uint16_t(65535 - rng.below(40)), uint16_t(rng.next())};
    // Counts start between 65496 and 65535, so a symbol used 40 times is certain to carry its
    // 16-bit count past the top.
    for (auto& e : ours.distCount) e = VokDeflateCodeEntry{uint16_t(65535 - rng.below(40)), uint16_t(rng.next())};
    // Must come after all the random filling: both sides start from equal copies, and from here
    // each parse changes only its own.
    ref = ours;

    // Stands in for an empty vector's data(), which may be null, so that the calls always get a
    // valid pointer.
    static const Vok8u dummy = 0;
    // Both are indexes into data: bytes before consumed are history, and those from consumed up to
    // avail are the source of the next call. Starting at history keeps the made-up bytes from
    // being parsed as source.
    size_t consumed = history, avail = history, calls = 0;
    bool last = false;
    const std::string what = k.config.name() + " ws " + std::to_string(k.ws) + " hs " + std::to_string(k.hs) +
                             " seed " + std::to_string(seed);
    // The outer loop reveals more source; the inner loop calls both parses until that source is
    // dealt with. Bytes left unconsumed are offered again together with the next piece.
    while (!last) {
        avail = std::min(data.size(), avail + 1 + size_t(rng.below(k.maxPiece)));
        last = avail == data.size();
        // A call with no room, or one that fills its room, is followed by another, so the guard
        // ends a stream that would otherwise repeat forever.
        for (int guard = 0;; ++guard) {
            if (guard >= 1 << 20) {
                ADD_FAILURE() << "no progress: " << what;
                return calls;
            }
            // About one call in 50 gets room for only 0, 1 or 2 entries, to reach the paths where
            // output runs out at once.
            const int32_t room = rng.below(50) == 0 ? int32_t(rng.below(3)) : 1 + int32_t(rng.below(k.maxRoom));
            // Flush is 0 or 1 while more source is to come and 2 or 3 once the rest of the data is
            // on offer.
            const int32_t flush = last ? 2 + int32_t(rng.below(2)) : int32_t(rng.below(2));
            std::vector<Vok8u> srcBuf, winBuf;
            const Vok8u* src;
            const Vok8u* win;
            if (k.apart) {
                size_t hist = std::min(consumed, size_t(k.ws));
                srcBuf.assign(data.begin() + std::ptrdiff_t(consumed), data.begin() + std::ptrdiff_t(avail));
                winBuf.assign(data.begin() + std::ptrdiff_t(consumed - hist), data.begin() + std::ptrdiff_t(consumed));
                src = srcBuf.empty() ? &dummy : srcBuf.data();
                // win points just past the history, not at its start. In the single buffer that is
                // the same address as src; here it is the end of a separate copy of at most ws
                // bytes.
                win = winBuf.empty() ? &dummy : winBuf.data() + hist;
            } else {
                src = data.data() + consumed;
                win = src;
            }
            const int32_t len = int32_t(avail - consumed);
            CallResult a = callOne(false, k.config, ours, k.ws, k.hs, src, len, win, room, flush);
            CallResult b = callOne(true, k.config, ref, k.ws, k.hs, src, len, win, room, flush);
            ++calls;
            // These checks do not stop the test, so one bad call reports everything that differs.
            // Source positions are compared as offsets from src.
            EXPECT_EQ(a.status, b.status) << what;
            EXPECT_EQ(a.src - src, b.src - src) << what << " call " << calls;
            EXPECT_EQ(a.len, b.len) << what;
            EXPECT_EQ(a.room, b.room) << what << " call " << calls;
            EXPECT_EQ(ours.pos, ref.pos) << what;
            // Whole arrays are compared, so stray writes after the last entry, or into the marked
            // spare one, count as differences too.
            EXPECT_TRUE(a.lit == b.lit) << "literal/length arrays differ: " << what << " call " << calls;
            EXPECT_TRUE(a.dist == b.dist) << "distance arrays differ: " << what << " call " << calls;
            EXPECT_TRUE(sameEntries(ours.litLenCount, ref.litLenCount)) << "counts differ: " << what;
            EXPECT_TRUE(sameEntries(ours.distCount, ref.distCount)) << "counts differ: " << what;
            EXPECT_TRUE(ours.head == ref.head) << "head tables differ: " << what << " call " << calls;
            EXPECT_TRUE(ours.prev == ref.prev) << "prev tables differ: " << what << " call " << calls;
            // After a difference the two sides no longer hold the same state, and later
            // comparisons would only repeat the failure.
            if (::testing::Test::HasFailure()) return calls;
            const size_t used = size_t(a.src - src);
            // room comes back reduced by the entries written: 600 going in and 0 coming out means
            // 600 written, so the output was full and another call follows; 599 written means the
            // call stopped for another reason.
            const int32_t written = room - a.room;
            consumed += used;
            if (last) {
                // On the final piece a call that fills its room exactly may also have consumed
                // everything, so the end of the data is tested as well as spare room.
                if (consumed == data.size() || written < room) break;
            } else if (written < room) {
                break;
            }
        }
    }
    return calls;
}

std::vector<uint8_t> mixedData(size_t size, uint64_t seed) {
    // Pieces of every kind back to back, so that a stream changes character.
    std::vector<uint8_t> out;
    Rng rng(seed);
    const auto& kinds = vok::datagen::allKinds();
    // Pieces are 1 to 9000 bytes long, and the last is cut to give exactly size bytes.
    while (out.size() < size) {
        std::vector<uint8_t> piece =
            vok::datagen::generate(kinds[rng.below(kinds.size())], 1 + rng.below(9000), rng.next());
        out.insert(out.end(), piece.begin(), piece.end());
    }
    out.resize(size);
    return out;
}

// Runs 300 streams, six rounds for each configuration. Rounds 0 to 2 use large pieces and much
// room, rounds 3 to 5 small ones, and odd rounds keep window and source in separate buffers.
TEST(Lz77Equivalence, EveryConfigOnGeneratedDataInPieces) {
    Rng rng(77);
    size_t calls = 0;
    for (const Config& c : configs()) {
        for (int round = 0; round < 6; ++round) {
            // Windows are 256 to 32768 entries and hash tables 256 to 65536, in powers of two. The
            // shift has the type of its left operand, int, so these values need no cast inside the
            // braces, unlike the last two.
            StreamCase k{c, 256 << rng.below(8), 256 << rng.below(9), Start::Empty, round % 2 == 1,
                         size_t(round < 3 ? 70000 : 3000), uint32_t(round < 3 ? 20000 : 600)};
            if (round == 0) k.ws = 32768, k.hs = 32768;
            // Round 5 changes kind within the stream; the others use one kind throughout. The
            // index needs allKinds() to hold at least seven kinds.
            std::vector<uint8_t> data = round == 5 ? mixedData(60000, rng.next())
                                                   : vok::datagen::generate(vok::datagen::allKinds()[rng.below(7)],
                                                                            20000 + rng.below(120000), rng.next());
            calls += compareStream(k, data, rng.next());
            if (HasFailure()) return;
        }
    }
    EXPECT_GT(calls, 0u);
}

TEST(Lz77Equivalence, HostileAndNearTopTables) {
    Rng rng(78);
    for (const Config& c : configs()) {
        for (Start start : {Start::Hostile, Start::NearTop}) {
            for (bool apart : {false, true}) {
                // Small windows matter here: with ws 256, table entries reach up to 767 positions
                // back, and many must be turned down as too old.
                StreamCase k{c, 256 << rng.below(8), 256 << rng.below(9), start, apart, 30000, 8000};
                std::vector<uint8_t> data = mixedData(20000 + rng.below(50000), rng.next());
                compareStream(k, data, rng.next());
                if (HasFailure()) return;
            }
        }
    }
}

// The one-buffer loops kept for the codec's table sizes (32768-entry window,
// 65536-entry hash) at levels 1-3, started from tables that name positions
// ahead, garbage and the floor, and from positions near 2^31.
TEST(Lz77Equivalence, CodecTableSizesFromHostileAndNearTopTables) {
    Rng rng(80);
    for (int32_t l : {1, 2, 3}) {
        for (Start start : {Start::Hostile, Start::NearTop}) {
            for (int round = 0; round < 2; ++round) {
                StreamCase k{{Api::Level, l, {}}, 32768, 65536, start, false, 40000, 12000};
                std::vector<uint8_t> data = mixedData(30000 + rng.below(60000), rng.next());
                compareStream(k, data, rng.next());
                if (HasFailure()) return;
            }
        }
    }
}

TEST(Lz77Equivalence, CorpusAtTheCodecLevels) {
    const std::string dir = vok::datagen::corpusDir();
    if (dir.empty()) GTEST_SKIP() << "no corpus (VOKDC_CORPUS)";
    auto files = vok::datagen::readCorpus(dir);
    Rng rng(79);
    for (const auto& f : files) {
        // Only the first 400000 bytes of a file are used, which is still more than one piece of at
        // most 140000.
        const size_t n = std::min<size_t>(f.data.size(), 400000);
        std::vector<uint8_t> data(f.data.begin(), f.data.begin() + std::ptrdiff_t(n));
        for (int32_t l : {0, 1, 4, 6, 9, 19, 21}) {
            // Levels 1 and 6 run with a 32768-entry hash table and the others with 65536; only
            // level 4 uses separate buffers.
            StreamCase k{{Api::Level, l, {}}, 32768, l == 1 || l == 6 ? 32768 : 65536, Start::Empty, l == 4,
                         140000, 20000};
            compareStream(k, data, rng.next());
            if (HasFailure()) return;
        }
    }
}

}  // namespace
