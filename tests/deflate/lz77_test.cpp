/*
 * lz77_test.cpp - the LZ77 matcher: argument checks, the exact parses of
 * small inputs, the lookahead, room and window-move rules, and round trips
 * of every level over generated data and the corpus fed in random pieces.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "datagen.h"
#include "lz77_expand.h"
#include "lz77_reference.h"
#include "vokdc.h"

namespace {

using vok::datagen::Kind;
using vok::datagen::Rng;
using vok::testing::Lz77Entries;
using vok::testing::Lz77Limits;

// Marks an empty head entry and is also the floor that moved table entries are clamped to. From
// position 0 it lies 32768 back, one more than 32767, the longest distance a 32768-byte window
// allows, so an empty entry is out of reach from the first byte on.
constexpr int32_t kNoPos = -32768;

// Picks the entry point in Matcher::call: Level passes a level number, Fast and Slow pass a
// pointer to explicit limits.
enum class Api { Level, Fast, Slow };

struct Config {
    Api api;
    int32_t level;                 // Api::Level
    VokDeflateLevelParams params;  // Api::Fast, Api::Slow

    // Tells chain-searching configurations from single-probe ones, which are levels 0, 10 and 20
    // and the fast parse with chainLimit 0. The checks depend on it: chained parses are held to
    // matches of at least 4 bytes instead of 3, are expected to move prev, and file positions
    // under a different hash.
    bool chained() const {
        if (api == Api::Level) return level % 10 != 0;
        return api == Api::Slow || params.chainLimit > 0;
    }
    // Labels failure messages, for example "level 6" or "fast {4,5,258,4}"; the numbers are
    // chainLimit, goodLength, niceLength and lazyLimit, in that order.
    std::string name() const {
        if (api == Api::Level) return "level " + std::to_string(level);
        return std::string(api == Api::Fast ? "fast {" : "slow {") + std::to_string(params.chainLimit) + "," +
               std::to_string(params.goodLength) + "," + std::to_string(params.niceLength) + "," +
               std::to_string(params.lazyLimit) + "}";
    }
};

// These three helpers fill the half of Config that Matcher::call does not read with zeros.
Config level(int32_t l) { return {Api::Level, l, {}}; }
Config fast(VokDeflateLevelParams p) { return {Api::Fast, 0, p}; }
Config slow(VokDeflateLevelParams p) { return {Api::Slow, 0, p}; }

// The caller's side of a stream: tables, counts and position kept between
// calls.
struct Matcher {
    // Both sizes are handed to the matcher with each call and must agree with the vectors below:
    // prev has windowSize entries and head has hashSize.
    int32_t windowSize;
    int32_t hashSize;
    // Indexed by hash value; an entry holds a stream position filed under that hash, or kNoPos.
    std::vector<int32_t> head;
    // Indexed by position & (windowSize - 1); an entry links that position to an older one with
    // the same hash. Positions windowSize apart share a slot, so the later one overwrites the link
    // of the earlier.
    std::vector<int32_t> prev;
    // One counter per deflate literal/length symbol: 0 to 255 for literal bytes, 257 to 285 for
    // match lengths. The matcher adds to codeOrCount and must leave the length half alone.
    std::vector<VokDeflateCodeEntry> litLenCount = std::vector<VokDeflateCodeEntry>(286, VokDeflateCodeEntry{0, 0});
    std::vector<VokDeflateCodeEntry> distCount = std::vector<VokDeflateCodeEntry>(30, VokDeflateCodeEntry{0, 0});
    // Stream position of the next source byte. It is not an offset into a buffer: it runs on
    // across calls and drops back to windowSize when the matcher moves the window.
    int32_t pos = 0;

    explicit Matcher(int32_t ws = 32768, int32_t hs = 65536)
        : windowSize(ws), hashSize(hs), head(size_t(hs), kNoPos), prev(size_t(ws), 0) {}

    // Forwards to the entry point that c.api names, with this object's tables, counts and
    // position, so consecutive calls continue one stream. The callee updates *src, *len and *room
    // in place. win points just past the history, so it equals *src when both lie in one buffer. A
    // flush of 2 marks the final call, and 0 says that more input follows.
    VokStatus call(const Config& c, const Vok8u** src, int32_t* len, const Vok8u* win, Vok8u* lit, Vok16u* dist,
                   int32_t* room, int32_t flush) {
        switch (c.api) {
            case Api::Level:
                return voksDeflateLZ77_8u(src, len, &pos, win, windowSize, head.data(), prev.data(), hashSize,
                                          litLenCount.data(), distCount.data(), lit, dist, room, c.level, flush);
            case Api::Fast:
                return voksDeflateLZ77Fast_8u(src, len, &pos, win, windowSize, head.data(), prev.data(), hashSize,
                                              litLenCount.data(), distCount.data(), lit, dist, room, &c.params,
                                              flush);
            case Api::Slow:
                return voksDeflateLZ77Slow_8u(src, len, &pos, win, windowSize, head.data(), prev.data(), hashSize,
                                              litLenCount.data(), distCount.data(), lit, dist, room, &c.params,
                                              flush);
        }
        // The cases above cover the three enumerators, so this line serves an api value outside
        // them.
        return vokStatusFailure;
    }
};

// One call over a whole buffer (history and source in one buffer).
struct OneCall {
    VokStatus status;
    // Bytes the source pointer advanced; it can be less than the input when the call is not final
    // or the room runs out.
    int32_t consumed;
    Lz77Entries entries;
};

// Passes the start of data as both source and window, so a fresh matcher at position 0 has no
// history. The default room of 1 << 20 = 1048576 entries exceeds the inputs used here even if they
// came out as one literal per byte.
OneCall parseOnce(Matcher& m, const Config& c, const std::vector<uint8_t>& data, int32_t flush,
                  int32_t room = 1 << 20) {
    // The spare element keeps data() from being null when room is 0; a null array would be refused
    // before the room is looked at.
    std::vector<Vok8u> lit(size_t(room) + 1);
    std::vector<Vok16u> dist(size_t(room) + 1);
    // An empty vector may give a null data(), which the matcher rejects, so an empty input borrows
    // the address of this byte with a length of 0.
    static const Vok8u dummy = 0;
    const Vok8u* src = data.empty() ? &dummy : data.data();
    const Vok8u* s0 = src;
    int32_t len = int32_t(data.size());
    int32_t r = room;
    OneCall out;
    out.status = m.call(c, &src, &len, src, lit.data(), dist.data(), &r, flush);
    out.consumed = int32_t(src - s0);
    // The matcher counts room down, so the number of entries written is the room given minus the
    // room left.
    out.entries.append(lit.data(), dist.data(), size_t(room - r));
    return out;
}

// Streams data through the matcher in random pieces with random room,
// checking each call's bookkeeping; with separate buffers every call gets its
// source and its window history in buffers of their exact sizes, so a read
// outside either is caught by the address sanitizer.
struct StreamRun {
    Lz77Entries entries;
    size_t calls = 0;
};

// The outer loop makes more input available, and the inner one calls the matcher on it until it
// needs the next piece. The ASSERT macros return from this function alone, so callers have to test
// HasFatalFailure afterwards. On success run->entries describes the whole of data, and m holds the
// final tables.
void streamThrough(const Config& c, const std::vector<uint8_t>& data, uint64_t seed, bool separate, Matcher& m,
                   StreamRun* run, size_t maxPiece = 70000, uint32_t maxRoom = 5000) {
    Rng rng(seed);
    static const Vok8u dummy = 0;
    size_t consumed = 0, avail = 0;
    bool last = false;
    while (!last) {
        // The input grows by 1 to maxPiece bytes: below(600) gives 0 to 599, hence 1 to 600 more.
        // Bytes left over from the previous piece are offered again, since the source starts at
        // consumed. Empty data makes last true at once and leads to a single final call of length
        // 0.
        avail = std::min(data.size(), avail + 1 + size_t(rng.below(maxPiece)));
        last = avail == data.size();
        for (int guard = 0;; ++guard) {
            ASSERT_LT(guard, 1 << 22) << "no progress";
            // Room is at least 1 because a call with room 0 does nothing, and the inner loop would
            // then spin without progress.
            int32_t room = 1 + int32_t(rng.below(maxRoom));
            std::vector<Vok8u> lit(static_cast<size_t>(room));
            std::vector<Vok16u> dist(static_cast<size_t>(room));
            std::vector<Vok8u> srcBuf, winBuf;
            const Vok8u* src;
            const Vok8u* win;
            if (separate) {
                // History is cut to the window: with windowSize 256 and 1000 bytes consumed,
                // winBuf holds bytes 744 to 999 and win points just past its end. Near the start
                // of the stream there are fewer than windowSize bytes to give.
                size_t hist = std::min(consumed, size_t(m.windowSize));
                srcBuf.assign(data.begin() + std::ptrdiff_t(consumed), data.begin() + std::ptrdiff_t(avail));
                winBuf.assign(data.begin() + std::ptrdiff_t(consumed - hist), data.begin() + std::ptrdiff_t(consumed));
                src = srcBuf.empty() ? &dummy : srcBuf.data();
                win = winBuf.empty() ? &dummy : winBuf.data() + hist;
            } else {
                src = data.data() + consumed;
                win = src;
            }
            const Vok8u* s0 = src;
            const int32_t len0 = int32_t(avail - consumed);
            int32_t len = len0;
            const int32_t pos0 = m.pos;
            const int32_t room0 = room;
            // The counters accumulate over the whole stream, so a copy from before the call is
            // needed to find what this call added.
            std::vector<VokDeflateCodeEntry> lc0 = m.litLenCount, dc0 = m.distCount;
            ASSERT_EQ(m.call(c, &src, &len, win, lit.data(), dist.data(), &room, last ? 2 : 0), vokStatusOk);
            ++run->calls;
            const int32_t used = int32_t(src - s0);
            const int32_t written = room0 - room;
            ASSERT_GE(used, 0);
            ASSERT_LE(used, len0);
            ASSERT_EQ(len, len0 - used);
            ASSERT_GE(written, 0);
            ASSERT_LE(written, room0);
            // The position advances by the bytes consumed, from where it was
            // or from windowSize after a move.
            ASSERT_TRUE(m.pos - used == pos0 || m.pos - used == m.windowSize) << m.pos << " " << pos0;
            Lz77Entries now;
            now.append(lit.data(), dist.data(), size_t(written));
            // Counts the symbols again from the entries just written, independently of the
            // matcher's own counters.
            vok::testing::Lz77Counts rc = vok::testing::lz77Recount(now);
            for (size_t k = 0; k < 286; ++k) {
                // The cast makes the difference modulo 65536, so it stays right when a 16-bit
                // counter wraps: from 65535 to 2 is an increase of 3.
                ASSERT_EQ(uint16_t(m.litLenCount[k].codeOrCount - lc0[k].codeOrCount), rc.litLen[k]) << k;
                ASSERT_EQ(m.litLenCount[k].length, lc0[k].length);
            }
            for (size_t k = 0; k < 30; ++k) {
                ASSERT_EQ(uint16_t(m.distCount[k].codeOrCount - dc0[k].codeOrCount), rc.dist[k]) << k;
                ASSERT_EQ(m.distCount[k].length, dc0[k].length);
            }
            run->entries.append(lit.data(), dist.data(), size_t(written));
            consumed += size_t(used);
            // On the last piece a call may stop early only because its room is full, so the loop
            // goes on with fresh room until the input is used up.
            if (last) {
                if (consumed == data.size()) break;
                ASSERT_EQ(written, room0) << "a final call stopped before the end with room left";
            } else if (written < room0) {
                break;  // stopped at the lookahead: the next piece is needed
            }
        }
    }
}

// Expands the stream's entries and checks them against the input and the
// limits of the mode.
void checkRoundTrip(const Config& c, const std::vector<uint8_t>& data, const Lz77Entries& e, int32_t windowSize) {
    Lz77Limits lim;
    lim.minLength = c.chained() ? 4 : 3;
    // The longest distance accepted is one less than the window, 32767 for a window of 32768,
    // although deflate itself allows 32768.
    lim.maxDistance = windowSize - 1;
    std::vector<uint8_t> out;
    std::string err = vok::testing::lz77Expand(e, lim, &out);
    ASSERT_EQ(err, "") << c.name();
    ASSERT_EQ(out.size(), data.size()) << c.name();
    ASSERT_TRUE(out == data) << c.name();
    if (c.chained()) {
        // Chained modes never cover the last three bytes with a match.
        size_t at = 0, lastMatchEnd = 0;
        for (size_t k = 0; k < e.size(); ++k) {
            // A distance of 0 marks a literal, which covers one byte; otherwise litLen holds the
            // match length minus 3.
            at += e.dist[k] == 0 ? 1 : size_t(e.litLen[k]) + 3;
            if (e.dist[k] != 0) lastMatchEnd = at;
        }
        // For 10 bytes of input the last match may end at byte 7 at the latest. The max covers
        // inputs shorter than 3 bytes: the bound is then 3, so lastMatchEnd must be 0 and the
        // entries must be literals.
        ASSERT_LE(lastMatchEnd + 3, std::max<size_t>(data.size(), 3)) << c.name();
    }
}

std::vector<Config> allLevels() {
    std::vector<Config> v;
    // 29 is the highest level the matcher accepts.
    for (int32_t l = 0; l < 30; ++l) v.push_back(level(l));
    return v;
}

// Limits outside the level table: smallest budgets (chainLimit >> 2 is 0),
// the strictest and loosest length rules.
std::vector<Config> customConfigs() {
    // The values are chainLimit, goodLength, niceLength and lazyLimit. fast({0, 0, 0, 0}) selects
    // the single-probe mode, which ignores the other three; the slow list has no such entry
    // because the lazy parse refuses a chainLimit of 0.
    return {fast({1, 4, 4, 4}),     fast({2, 258, 258, 258}), fast({0, 0, 0, 0}),       fast({1000, 4, 300, 258}),
            slow({1, 4, 4, 4}),     slow({3, 4, 258, 4}),     slow({8, 258, 258, 258}), slow({64, 16, 128, 258}),
            slow({2000, 300, 300, 300})};
}

// ---------------------------------------------------------------------------
// Argument checks.

TEST(Lz77Args, LevelOutsideRangeIsCheckedBeforeAnyPointer) {
    for (int32_t l : {30, -1, 1000, INT32_MIN}) {
        // The pointers are null and the sizes 0 here as well, so vokStatusBadSize for the level
        // together with the null-pointer status for level 29 below shows which test comes first.
        EXPECT_EQ(voksDeflateLZ77_8u(nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, l, 0),
                  vokStatusBadSize)
            << l;
    }
    // A valid level with null pointers reaches the pointer checks.
    EXPECT_EQ(voksDeflateLZ77_8u(nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, 29, 0),
              vokStatusNullPointer);
}

// Every argument valid; each case spoils some of them.
struct ArgSet {
    // The pointer members below refer to this object's own vectors and integers, so the backing
    // member must be declared before the pointer that is initialised from it. A copied ArgSet
    // would still point into the one it was copied from, which is why each case builds its own and
    // passes it by reference.
    std::vector<Vok8u> data = std::vector<Vok8u>(1000, 7);
    const Vok8u* src = data.data();
    const Vok8u** ppSrc = &src;
    int32_t len = 1000;
    int32_t* pLen = &len;
    int32_t pos = 0;
    int32_t* pPos = &pos;
    const Vok8u* win = data.data();
    int32_t ws = 4096;
    std::vector<int32_t> headV = std::vector<int32_t>(1024, kNoPos);
    std::vector<int32_t> prevV = std::vector<int32_t>(4096, 0);
    int32_t* head = headV.data();
    int32_t* prev = prevV.data();
    int32_t hs = 1024;
    std::vector<VokDeflateCodeEntry> lcV = std::vector<VokDeflateCodeEntry>(286, VokDeflateCodeEntry{0, 0});
    std::vector<VokDeflateCodeEntry> dcV = std::vector<VokDeflateCodeEntry>(30, VokDeflateCodeEntry{0, 0});
    VokDeflateCodeEntry* lc = lcV.data();
    VokDeflateCodeEntry* dc = dcV.data();
    // A fill that is easy to tell from output, so that untouched() can notice a write. With 2000
    // entries there is room for the 1000 source bytes even as literals.
    std::vector<Vok8u> litV = std::vector<Vok8u>(2000, 0xEE);
    std::vector<Vok16u> distV = std::vector<Vok16u>(2000, 0xEEEE);
    Vok8u* lit = litV.data();
    Vok16u* dist = distV.data();
    int32_t room = 2000;
    int32_t* pRoom = &room;
    // Valid for both parses: the chain has at least one candidate and the three lengths are at
    // least 4.
    VokDeflateLevelParams params{4, 8, 16, 16};
    const VokDeflateLevelParams* pParams = &params;

    // Runs as a final call, so a successful run has to consume the 1000 bytes.
    VokStatus run(Api api) {
        if (api == Api::Fast)
            return voksDeflateLZ77Fast_8u(ppSrc, pLen, pPos, win, ws, head, prev, hs, lc, dc, lit, dist, pRoom,
                                          pParams, 2);
        return voksDeflateLZ77Slow_8u(ppSrc, pLen, pPos, win, ws, head, prev, hs, lc, dc, lit, dist, pRoom, pParams,
                                      2);
    }
    // Nothing that a failing call could have written has changed.
    bool untouched() const {
        // Compares with the initial values above, read from the members and vectors themselves and
        // not through the pointers, because the case under test may have set a pointer to null.
        return len == 1000 && pos == 0 && room == 2000 &&
               std::all_of(headV.begin(), headV.end(), [](int32_t e) { return e == kNoPos; }) &&
               std::all_of(litV.begin(), litV.end(), [](Vok8u b) { return b == 0xEE; }) &&
               std::all_of(lcV.begin(), lcV.end(), [](VokDeflateCodeEntry e) { return e.codeOrCount == 0; });
    }
};

TEST(Lz77Args, NullsSizesAndLimitsInOrder) {
    using Spoil = void (*)(ArgSet&);
    struct Case {
        const char* what;
        Spoil spoil;
        VokStatus expect;
    };
    // Several cases spoil two arguments to pin the order of the checks. A null source address with
    // window size 0 must report the null pointer, and a window of 128 with chainLimit -1 must
    // report the size: pointers come first, then sizes, then limits. The sizes tried are a factor
    // of two outside the accepted ranges, 256 to 32768 for the window and 256 to 65536 for the
    // hash, or no power of two.
    const Case cases[] = {
        {"source address", [](ArgSet& a) { a.ppSrc = nullptr; a.ws = 0; }, vokStatusNullPointer},
        {"source length", [](ArgSet& a) { a.pLen = nullptr; a.hs = 3; }, vokStatusNullPointer},
        {"position", [](ArgSet& a) { a.pPos = nullptr; }, vokStatusNullPointer},
        {"window", [](ArgSet& a) { a.win = nullptr; }, vokStatusNullPointer},
        {"head", [](ArgSet& a) { a.head = nullptr; }, vokStatusNullPointer},
        {"prev", [](ArgSet& a) { a.prev = nullptr; }, vokStatusNullPointer},
        {"literal/length counts", [](ArgSet& a) { a.lc = nullptr; }, vokStatusNullPointer},
        {"distance counts", [](ArgSet& a) { a.dc = nullptr; }, vokStatusNullPointer},
        {"literal/length array", [](ArgSet& a) { a.lit = nullptr; }, vokStatusNullPointer},
        {"distance array", [](ArgSet& a) { a.dist = nullptr; }, vokStatusNullPointer},
        {"room", [](ArgSet& a) { a.pRoom = nullptr; a.params.chainLimit = -1; }, vokStatusNullPointer},
        {"source behind the address", [](ArgSet& a) { a.src = nullptr; a.ws = 100; }, vokStatusNullPointer},
        {"limits", [](ArgSet& a) { a.pParams = nullptr; a.ws = 100; }, vokStatusNullPointer},
        {"window too small", [](ArgSet& a) { a.ws = 128; a.params.chainLimit = -1; }, vokStatusBadSize},
        {"window too large", [](ArgSet& a) { a.ws = 65536; }, vokStatusBadSize},
        {"window not a power of two", [](ArgSet& a) { a.ws = 3000; a.hs = 3; }, vokStatusBadSize},
        {"hash too small", [](ArgSet& a) { a.hs = 128; a.params.chainLimit = -1; }, vokStatusBadSize},
        {"hash too large", [](ArgSet& a) { a.hs = 131072; }, vokStatusBadSize},
        {"hash not a power of two", [](ArgSet& a) { a.hs = 1000; }, vokStatusBadSize},
        {"negative chain", [](ArgSet& a) { a.params.chainLimit = -1; }, vokStatusBadArgument},
        {"short good length", [](ArgSet& a) { a.params.goodLength = 3; }, vokStatusBadArgument},
        {"short nice length", [](ArgSet& a) { a.params.niceLength = 3; }, vokStatusBadArgument},
        {"short lazy limit", [](ArgSet& a) { a.params.lazyLimit = 3; }, vokStatusBadArgument},
    };
    for (Api api : {Api::Fast, Api::Slow}) {
        for (const Case& c : cases) {
            ArgSet a;
            c.spoil(a);
            // Taken after the case has been applied, since one case sets the source pointer itself
            // to null.
            const Vok8u* srcBefore = a.src;
            EXPECT_EQ(a.run(api), c.expect) << c.what << (api == Api::Fast ? " (fast)" : " (slow)");
            EXPECT_TRUE(a.untouched()) << c.what;
            EXPECT_EQ(a.src, srcBefore) << c.what;
        }
    }
    // The greedy parse's single-probe mode ignores the other limits; the lazy
    // parse needs at least one candidate.
    {
        ArgSet a;
        a.params = {0, 0, 0, 0};
        EXPECT_EQ(a.run(Api::Fast), vokStatusOk);
        ArgSet b;
        // The lengths are valid here, so the chainLimit of 0 is what the lazy parse must refuse.
        b.params = {0, 8, 16, 16};
        EXPECT_EQ(b.run(Api::Slow), vokStatusBadArgument);
        EXPECT_TRUE(b.untouched());
    }
    // The smallest and largest sizes are accepted.
    for (auto [ws, hs] : {std::pair{256, 256}, std::pair{32768, 65536}}) {
        for (Api api : {Api::Fast, Api::Slow}) {
            ArgSet a;
            a.ws = ws;
            a.hs = hs;
            // The tables must have exactly the sizes passed in, and assign may move the storage,
            // so the raw head and prev pointers are taken again afterwards.
            a.headV.assign(size_t(hs), kNoPos);
            a.prevV.assign(size_t(ws), 0);
            a.head = a.headV.data();
            a.prev = a.prevV.data();
            EXPECT_EQ(a.run(api), vokStatusOk) << ws << " " << hs;
            EXPECT_EQ(a.len, 0);
        }
    }
}

// ---------------------------------------------------------------------------
// Exact parses.

TEST(Lz77Parse, LevelZeroOverThousandZeros) {
    Matcher m;
    std::vector<uint8_t> zeros(1000, 0);
    OneCall r = parseOnce(m, level(0), zeros, 2);
    ASSERT_EQ(r.status, vokStatusOk);
    EXPECT_EQ(r.consumed, 1000);
    EXPECT_EQ(m.pos, 1000);
    std::vector<std::pair<int, int>> got;  // (length or -1 for a literal, distance)
    // Turns entries into readable pairs: a match stores its length minus 3, so a stored 255
    // becomes 258, the longest deflate match.
    for (size_t k = 0; k < r.entries.size(); ++k)
        got.push_back(r.entries.dist[k] == 0 ? std::pair{-1, int(r.entries.litLen[k])}
                                             : std::pair{r.entries.litLen[k] + 3, int(r.entries.dist[k])});
    // The first byte has no history and must be a literal. Three matches of 258 bring the parse to
    // 1 + 774 = 775, the match of 223 to 998, and the last two bytes follow as literals, which
    // makes 1000.
    const std::vector<std::pair<int, int>> want = {{-1, 0},  {258, 1}, {258, 1}, {258, 1},
                                                   {223, 1}, {-1, 0},  {-1, 0}};
    EXPECT_EQ(got, want);
    // Counts: 3 literals of byte 0; lengths 258 (symbol 285) three times and
    // 223 (symbol 283) once; distance code 0 four times.
    EXPECT_EQ(m.litLenCount[0].codeOrCount, 3);
    EXPECT_EQ(m.litLenCount[285].codeOrCount, 3);
    EXPECT_EQ(m.litLenCount[283].codeOrCount, 1);
    EXPECT_EQ(m.distCount[0].codeOrCount, 4);
    int total = 0;
    for (auto& e : m.litLenCount) total += e.codeOrCount;
    // 3 literals, 3 lengths of 258 and one of 223 make 7, so no other symbol was counted, the
    // end-of-block symbol 256 included.
    EXPECT_EQ(total, 7);
}

TEST(Lz77Parse, NonFinalCallKeepsTheLookahead) {
    std::vector<uint8_t> data = vok::datagen::generate(Kind::Text, 261, 5);
    for (const Config& c : {level(0), level(1), level(4), level(6), level(9), level(19), fast({1, 4, 4, 4}),
                            slow({1, 4, 4, 4})}) {
        {
            Matcher m;
            // With 260 bytes a call that is not final must wait for more input: nothing consumed,
            // nothing written and nothing filed in head. One byte more, 261, is enough for it to
            // start.
            OneCall r = parseOnce(m, c, std::vector<uint8_t>(data.begin(), data.begin() + 260), 0);
            ASSERT_EQ(r.status, vokStatusOk);
            EXPECT_EQ(r.consumed, 0) << c.name();
            EXPECT_EQ(r.entries.size(), 0u) << c.name();
            EXPECT_EQ(m.pos, 0);
            EXPECT_TRUE(std::all_of(m.head.begin(), m.head.end(), [](int32_t e) { return e == kNoPos; }));
        }
        // Flush values 0 and 1 are both held to the same rule: with 261 bytes at least one entry
        // must come out.
        for (int32_t flush : {0, 1}) {
            Matcher m;
            OneCall r = parseOnce(m, c, data, flush);
            ASSERT_EQ(r.status, vokStatusOk);
            EXPECT_GE(r.consumed, 1) << c.name();
            EXPECT_GE(r.entries.size(), 1u) << c.name();
            EXPECT_EQ(m.pos, r.consumed);
        }
    }
}

TEST(Lz77Parse, FinalCallConsumesEverythingAtEverySmallLength) {
    // Lengths around the lookahead and the 3- and 4-byte minimums, over data
    // with matches everywhere and with none.
    std::vector<int> sizes;
    for (int n = 0; n <= 12; ++n) sizes.push_back(n);
    for (int n = 255; n <= 270; ++n) sizes.push_back(n);
    std::vector<Config> configs = allLevels();
    for (const Config& c : customConfigs()) configs.push_back(c);
    for (Kind kind : {Kind::Zeros, Kind::Random, Kind::Periodic}) {
        for (int n : sizes) {
            std::vector<uint8_t> data = vok::datagen::generate(kind, size_t(n), 9);
            for (const Config& c : configs) {
                // Both tables have the smallest size accepted. Inputs of 257 to 270 bytes are
                // longer than this window, so the round trip also holds the parse to distances of
                // at most 255.
                Matcher m(256, 256);
                OneCall r = parseOnce(m, c, data, 2);
                ASSERT_EQ(r.status, vokStatusOk);
                ASSERT_EQ(r.consumed, n) << c.name() << " " << n;
                checkRoundTrip(c, data, r.entries, 256);
            }
        }
    }
}

TEST(Lz77Parse, LazyParseWithRoomOneWritesOneEntry) {
    std::vector<uint8_t> data = vok::datagen::generate(Kind::Text, 1000, 2);
    for (const Config& c : {level(5), level(6), level(9), level(29), slow({4, 8, 16, 16})}) {
        // With one byte as the first entry, the result must be the same whether or not the call is
        // final.
        for (int32_t flush : {0, 2}) {
            Matcher m;
            OneCall r = parseOnce(m, c, data, flush, 1);
            ASSERT_EQ(r.status, vokStatusOk);
            ASSERT_EQ(r.entries.size(), 1u) << c.name();
            EXPECT_EQ(r.entries.dist[0], 0);  // the first byte has no history
            EXPECT_EQ(r.entries.litLen[0], data[0]);
            EXPECT_EQ(r.consumed, 1);
        }
    }
    // Room 1 over a run: after the first literal, the single entry of the
    // next call is a long match.
    std::vector<uint8_t> run(1000, 'a');
    Matcher m;
    OneCall first = parseOnce(m, level(6), run, 0, 1);
    ASSERT_EQ(first.consumed, 1);
    // The source now starts at the second byte and the window pointer equals it, so run[0] is the
    // one byte of history, in step with m.pos, which is 1.
    const Vok8u* src = run.data() + 1;
    int32_t len = 999, room = 1;
    Vok8u lit[1];
    Vok16u dist[1];
    ASSERT_EQ(m.call(level(6), &src, &len, src, lit, dist, &room, 0), vokStatusOk);
    EXPECT_EQ(room, 0);
    EXPECT_EQ(dist[0], 1);
    EXPECT_EQ(lit[0], 255);  // 258 bytes
    // Of the 999 bytes offered the match takes 258, which leaves 741 for a later call.
    EXPECT_EQ(len, 999 - 258);
}

TEST(Lz77Parse, RoomZeroWritesNothing) {
    std::vector<uint8_t> data = vok::datagen::generate(Kind::Text, 1000, 2);
    for (const Config& c : {level(0), level(1), level(6)}) {
        Matcher m;
        // Room 0 is a valid argument: the call succeeds without consuming or writing.
        OneCall r = parseOnce(m, c, data, 2, 0);
        ASSERT_EQ(r.status, vokStatusOk);
        EXPECT_EQ(r.consumed, 0);
        EXPECT_EQ(r.entries.size(), 0u);
    }
}

// Distances at the edges of their codes, and at the edge of the window.
TEST(Lz77Parse, DistancesAndTheirCodes) {
    struct Case {
        int distance;
        int code;  // -1: outside the window, no match
    };
    // The values sit on both sides of code borders: 4 and 5 fall into codes 3 and 4, 256 and 257
    // into codes 15 and 16. 24577 is the first distance of code 29, and 32767 the longest the
    // window allows.
    const Case cases[] = {{1, 0}, {4, 3}, {5, 4}, {256, 15}, {257, 16}, {24577, 29}, {32767, 29}, {32768, -1}};
    for (const Case& k : cases) {
        for (const Config& c : {level(1), level(6), level(9)}) {
            // distance random bytes, then 100 bytes that repeat them at
            // exactly that distance.
            std::vector<uint8_t> data = vok::datagen::generate(Kind::Random, size_t(k.distance), 77);
            // The source index moves along with the growing vector, so the repeat stays at the
            // same distance; for distance 1 this gives a run of one byte value.
            for (int t = 0; t < 100; ++t) data.push_back(data[data.size() - size_t(k.distance)]);
            Matcher m;
            OneCall r = parseOnce(m, c, data, 2);
            ASSERT_EQ(r.status, vokStatusOk);
            checkRoundTrip(c, data, r.entries, 32768);
            bool found = false;
            for (size_t e = 0; e < r.entries.size(); ++e) {
                if (r.entries.dist[e] == 0) continue;
                if (r.entries.dist[e] == k.distance) found = true;
            }
            if (k.code < 0) {
                // Distance 32768 would also be counted under code 29, so that counter has to stay
                // 0 as well. The random data is fixed by its seed, which makes the outcome
                // repeatable.
                EXPECT_FALSE(found) << k.distance;
                EXPECT_EQ(m.distCount[29].codeOrCount, 0) << "random data matched by chance";
            } else {
                EXPECT_TRUE(found) << c.name() << " " << k.distance;
                EXPECT_GE(m.distCount[size_t(k.code)].codeOrCount, 1) << c.name() << " " << k.distance;
            }
        }
    }
}

// Two candidates for one position: the newer (met first in the chain)
// matches 6 bytes, the older 20. The limits decide which one the parse takes.
TEST(Lz77Parse, LimitsDecideWhichCandidateIsTaken) {
    std::vector<uint8_t> data = vok::datagen::generate(Kind::Random, 3000, 61);  // 2000 lies before the lookahead
    const std::vector<uint8_t> x = vok::datagen::generate(Kind::Random, 20, 62);
    // The 20 bytes of x are planted at 100 and 2000 and their first 6 at 1000. Seen from 2000, the
    // newer candidate is 1000 back with 6 matching bytes and the older one 1900 back with 20.
    std::copy(x.begin(), x.end(), data.begin() + 100);
    std::copy(x.begin(), x.begin() + 6, data.begin() + 1000);
    // XOR with a nonzero value guarantees a different byte, so the match with position 1000 ends
    // after exactly 6 bytes. The same trick at 2020 stops the older candidate at exactly 20.
    data[1006] = uint8_t(x[6] ^ 0x55);
    std::copy(x.begin(), x.end(), data.begin() + 2000);
    data[2020] = uint8_t(data[120] ^ 0x55);
    struct Case {
        Config config;
        int length, distance;
        // Number of bytes parsed. 2100 leaves 100 bytes from position 2000 on, which puts that
        // position inside the last 261 bytes of the final call.
        size_t size = 3000;
    };
    // Length and distance are what the entry at position 2000 must hold. The two slow rows differ
    // only in chainLimit: 128 reaches the older candidate, while 1 stops after the newer.
    const Case cases[] = {
        {fast({4, 16, 258, 4}), 20, 1900},        // the whole chain is searched
        {fast({4, 5, 258, 4}), 6, 1000},          // 6 >= goodLength: the budget drops to 4 >> 2 = 1
        {fast({4, 5, 258, 4}), 20, 1900, 2100},   // ... but not in the last 261 bytes of a final call
        {fast({8, 5, 258, 4}), 20, 1900},         // ... to 8 >> 2 = 2, enough for the second
        {fast({4, 258, 6, 4}), 6, 1000},          // 6 >= niceLength ends the search
        {fast({4, 258, 6, 4}), 6, 1000, 2100},
        {fast({1, 258, 258, 4}), 6, 1000},        // one candidate only
        {slow({128, 8, 258, 16}), 20, 1900},
        {slow({1, 8, 258, 16}), 6, 1000},
        {level(1), 20, 1900},
        {level(6), 20, 1900},
    };
    for (const Case& k : cases) {
        Matcher m;
        const std::vector<uint8_t> input(data.begin(), data.begin() + std::ptrdiff_t(k.size));
        OneCall r = parseOnce(m, k.config, input, 2);
        ASSERT_EQ(r.status, vokStatusOk);
        checkRoundTrip(k.config, input, r.entries, 32768);
        // Follows the stream position of each entry. If no entry starts at exactly 2000, because
        // an earlier match ran across it, seen stays false and the case fails.
        size_t at = 0;
        bool seen = false;
        for (size_t e = 0; e < r.entries.size() && at <= 2000; ++e) {
            const bool isMatch = r.entries.dist[e] != 0;
            if (at == 2000) {
                ASSERT_TRUE(isMatch) << k.config.name();
                EXPECT_EQ(r.entries.litLen[e] + 3, k.length) << k.config.name();
                EXPECT_EQ(r.entries.dist[e], k.distance) << k.config.name();
                seen = true;
            } else if (at >= 1000 && at < 1006) {
                // The 6-byte copy at 1000 is itself a match of the first piece.
            } else {
                // Nothing is repeated on purpose before position 1000, so a match there would be a
                // chance hit in the random data and would upset the expected chains.
                EXPECT_FALSE(isMatch && at < 1000) << k.config.name() << " at " << at;
            }
            at += isMatch ? size_t(r.entries.litLen[e]) + 3 : 1;
        }
        EXPECT_TRUE(seen) << k.config.name();
    }
}

TEST(Lz77Parse, CountsWrapAndLeaveTheLengthHalf) {
    for (const Config& c : {level(0), level(1), level(6)}) {
        Matcher m;
        // The counters start just below the 16-bit limit, so the first literal wraps its counter
        // to 0. With 3 literals, as level 0 gives for this input, 65535 + 3 becomes 2. The odd
        // length values show whether a carry or a wide store spills into the other half.
        for (auto& e : m.litLenCount) e = {65535, 0xABCD};
        for (auto& e : m.distCount) e = {65534, 0x1234};
        std::vector<uint8_t> zeros(1000, 0);
        OneCall r = parseOnce(m, c, zeros, 2);
        ASSERT_EQ(r.status, vokStatusOk);
        vok::testing::Lz77Counts rc = vok::testing::lz77Recount(r.entries);
        // The wrap check below needs at least one zero literal; without one the counter would stay
        // at 65535.
        ASSERT_GE(rc.litLen[0], 1);
        for (size_t k = 0; k < 286; ++k) {
            EXPECT_EQ(m.litLenCount[k].codeOrCount, uint16_t(65535 + rc.litLen[k])) << k;
            EXPECT_EQ(m.litLenCount[k].length, 0xABCD);
        }
        EXPECT_EQ(m.litLenCount[0].codeOrCount, rc.litLen[0] - 1);  // wrapped
        for (size_t k = 0; k < 30; ++k) {
            EXPECT_EQ(m.distCount[k].codeOrCount, uint16_t(65534 + rc.dist[k])) << k;
            EXPECT_EQ(m.distCount[k].length, 0x1234);
        }
    }
}

// ---------------------------------------------------------------------------
// Table contents the parse must not trust.

TEST(Lz77Tables, EntriesAtOrAboveThePositionNeverGiveDistanceZero) {
    std::vector<uint8_t> data = vok::datagen::generate(Kind::Text, 5000, 4);
    // Position 0 already meets an entry equal to itself when bad is 0, and 5000 and above lie
    // ahead of the whole input. A distance of 0 in the output would be read as a literal, so such
    // entries must be dropped; entries that do lie behind the position must still be compared byte
    // by byte, which the round trip confirms.
    for (int32_t bad : {0, 1, 1000, 4999, 5000, 100000, INT32_MAX}) {
        for (const Config& c : {level(0), level(1), level(6), level(19), slow({4, 8, 16, 16})}) {
            Matcher m;
            std::fill(m.head.begin(), m.head.end(), bad);
            std::fill(m.prev.begin(), m.prev.end(), bad);
            OneCall r = parseOnce(m, c, data, 2);
            ASSERT_EQ(r.status, vokStatusOk);
            ASSERT_EQ(r.consumed, 5000);
            checkRoundTrip(c, data, r.entries, 32768);
        }
    }
}

TEST(Lz77Tables, WindowMovesBackNearTwoToThe31) {
    // History of windowSize bytes, then a source; the stream position of the
    // source is close to 2^31 and the tables hold positions of every age.
    const int32_t ws = 4096;
    std::vector<uint8_t> all = vok::datagen::generate(Kind::Text, size_t(ws) + 20000, 8);
    const std::vector<uint8_t> history(all.begin(), all.begin() + ws);
    const std::vector<uint8_t> source(all.begin() + ws, all.end());
    // The 20000 source bytes would still fit below INT32_MAX, with 10000 to spare, but this is
    // near enough for the matcher to move the window before it parses.
    const int32_t start = INT32_MAX - 30000;
    for (const Config& c : {level(0), level(1), level(6), level(9), level(12)}) {
        Matcher m(ws, 4096);
        Rng rng(3);
        // The ages run from 1 to 12288, three windows. The move subtracts start - 4096, so an
        // entry of age a becomes 4096 - a, at lowest -8192, and none of these entries reaches the
        // floor.
        for (auto& e : m.head) e = start - 1 - int32_t(rng.below(3 * uint64_t(ws)));
        for (auto& e : m.prev) e = start - 1 - int32_t(rng.below(3 * uint64_t(ws)));
        // Four fixed cases: age 5 becomes 4096 - 5 = 4091; age 40000 would become -35904 and is
        // clamped to -32768; an empty entry stays empty; and INT32_MIN must end at the floor too,
        // although a plain 32-bit subtraction from it would overflow.
        m.head[0] = start - 5;
        m.head[1] = start - 40000;
        m.head[2] = kNoPos;
        m.head[3] = INT32_MIN;
        m.pos = start;
        std::vector<int32_t> prevBefore = m.prev;
        const Vok8u* src = all.data() + ws;
        int32_t len = int32_t(source.size());
        // Room for one entry only: the parse stops at once, so the moved
        // tables are seen before the parse rewrites them.
        int32_t room = 1;
        Vok8u lit[1];
        Vok16u dist[1];
        ASSERT_EQ(m.call(c, &src, &len, src, lit, dist, &room, 0), vokStatusOk);
        const int32_t used = int32_t(src - (all.data() + ws));
        // After the move the source starts at position ws, and the position then advances by the
        // bytes consumed as usual.
        EXPECT_EQ(m.pos, ws + used) << c.name();
        const int32_t d = start - ws;
        int moved = 0;
        for (size_t k = 4; k < m.head.size(); ++k) {
            EXPECT_GE(m.head[k], kNoPos);
            // The newest old entry, start - 1, becomes ws - 1, and what this call files itself
            // lies below ws + used.
            EXPECT_LT(m.head[k], ws + used);
            if (m.head[k] > kNoPos) ++moved;
        }
        EXPECT_GT(moved, 0);
        // The four fixed entries (unless the one insertion replaced them).
        if (m.head[0] != ws) {
            EXPECT_EQ(m.head[0], ws - 5);
        }
        if (m.head[1] != ws) {
            EXPECT_EQ(m.head[1], kNoPos);
        }
        if (m.head[2] != ws) {
            EXPECT_EQ(m.head[2], kNoPos);
        }
        if (m.head[3] != ws) {
            EXPECT_EQ(m.head[3], kNoPos);
        }
        // prev moves with chains; the single-probe mode leaves it alone.
        size_t changed = 0;
        for (size_t k = 0; k < m.prev.size(); ++k) {
            if (m.prev[k] != prevBefore[k]) ++changed;
            // Position ws maps to slot 0 of prev, which the single insertion overwrites, so this
            // slot is left out of the comparison.
            if (c.chained() && k != size_t(ws) % m.prev.size()) {
                EXPECT_EQ(m.prev[k], std::max(prevBefore[k] - d, kNoPos));
            }
        }
        if (!c.chained()) {
            EXPECT_EQ(changed, 0u);
        }

        // The rest of the stream continues from the moved position and
        // expands against the history.
        Lz77Entries e;
        e.append(lit, dist, 1);
        // Final calls with fresh room of 3000 entries go on until the source is used up; position
        // and tables carry over from the moved state.
        while (len > 0) {
            std::vector<Vok8u> l2(3000);
            std::vector<Vok16u> d2(3000);
            int32_t r2 = 3000;
            ASSERT_EQ(m.call(c, &src, &len, src, l2.data(), d2.data(), &r2, 2), vokStatusOk);
            e.append(l2.data(), d2.data(), size_t(3000 - r2));
        }
        std::vector<uint8_t> out;
        Lz77Limits lim;
        lim.minLength = c.chained() ? 4 : 3;
        lim.maxDistance = ws - 1;
        // The history is passed as the bytes before the stream, so distances may reach into it,
        // while out holds just the expanded source.
        ASSERT_EQ(vok::testing::lz77Expand(e, lim, &out, history), "") << c.name();
        EXPECT_TRUE(out == source) << c.name();
    }
}

TEST(Lz77Tables, FloorEntriesNearTwoToThe31AreNoCandidates) {
    // Close enough to 2^31 that position - (-32768) would overflow, yet far
    // enough that the window does not move: the floor entries must stay no
    // candidates and the window pointer has no history before it.
    const int32_t ws = 256;
    std::vector<uint8_t> data(1000, 0);
    const int32_t len0 = int32_t(data.size());
    // Leaves 2257 positions below INT32_MAX: the window of 256, twice the 1000 source bytes and
    // one more. Adding 32768 to this position exceeds the int32_t range, so a distance computed
    // from a floor entry would wrap if it were taken in 32 bits.
    const int32_t start = int32_t(0x7FFFFFFFu - uint32_t(ws) - 2u * uint32_t(len0) - 1u);
    for (const Config& c : {level(0), level(1), level(6)}) {
        Matcher m(ws, 256);
        m.pos = start;
        // The window pointer is the start of this separate heap buffer, so following a false
        // candidate would read in front of the allocation, where the address sanitizer can see it.
        std::vector<Vok8u> src(data);
        const Vok8u* p = src.data();
        int32_t len = len0, room = 2000;
        std::vector<Vok8u> lit(2000);
        std::vector<Vok16u> dist(2000);
        ASSERT_EQ(m.call(c, &p, &len, p, lit.data(), dist.data(), &room, 2), vokStatusOk);
        EXPECT_EQ(len, 0);
        EXPECT_EQ(m.pos, start + len0) << "the stream must not have moved";
        Lz77Entries e;
        e.append(lit.data(), dist.data(), size_t(2000 - room));
        ASSERT_EQ(e.dist[0], 0) << "the first byte has no history";
        checkRoundTrip(c, data, e, ws);
    }
}

// Whatever the tables and the position hold, the parse reads only the
// windowSize - 1 bytes of history it may refer to and the source (both in
// buffers of exactly that size here), and writes entries that expand to the
// bytes it consumed.
TEST(Lz77Tables, HostileTablesStayInsideTheBuffers) {
    Rng rng(2024);
    std::vector<Config> configs = allLevels();
    for (const Config& c : customConfigs()) configs.push_back(c);
    const Kind kinds[] = {Kind::Text, Kind::Zeros, Kind::Random, Kind::Runs, Kind::Periodic};
    for (int round = 0; round < 400; ++round) {
        // Gives 256 to 32768 for the window and, with one more step, 256 to 65536 for the hash:
        // the accepted powers of two.
        const int32_t ws = 256 << rng.below(8);
        const int32_t hs = 256 << rng.below(9);
        const Config& c = configs[rng.below(configs.size())];
        const Kind kind = kinds[rng.below(5)];
        // The first ws - 1 bytes serve as history, which is exactly the longest distance allowed,
        // and 0 to 2999 bytes remain as source.
        std::vector<uint8_t> all = vok::datagen::generate(kind, size_t(ws) - 1 + size_t(rng.below(3000)), round);
        std::vector<uint8_t> history(all.begin(), all.begin() + (ws - 1));
        std::vector<uint8_t> source(all.begin() + (ws - 1), all.end());
        int32_t pos;
        // Positions are small, close to INT32_MAX, zero or negative, or arbitrary 32-bit values.
        switch (rng.below(4)) {
            case 0: pos = int32_t(rng.below(100000)); break;
            case 1: pos = INT32_MAX - int32_t(rng.below(40000)); break;
            case 2: pos = -int32_t(rng.below(100000)); break;
            default: pos = int32_t(uint32_t(rng.next())); break;
        }
        Matcher m(ws, hs);
        for (auto* t : {&m.head, &m.prev}) {
            for (auto& e : *t) {
                // Mixes arbitrary values, positions up to two windows back of which about half are
                // within reach, positions at or ahead of the current one, values at or just below
                // the floor, and the two extremes. The sums are taken in uint32_t because signed
                // overflow would be undefined.
                switch (rng.below(5)) {
                    case 0: e = int32_t(uint32_t(rng.next())); break;
                    case 1: e = int32_t(uint32_t(pos) - uint32_t(rng.below(2 * uint64_t(ws)))); break;
                    case 2: e = int32_t(uint32_t(pos) + uint32_t(rng.below(300))); break;
                    case 3: e = kNoPos - int32_t(rng.below(3)); break;
                    default: e = rng.below(2) ? INT32_MAX : INT32_MIN; break;
                }
            }
        }
        m.pos = pos;
        // Even rounds: history and source apart; odd rounds: one buffer.
        static const Vok8u dummy = 0;
        const bool apart = round % 2 == 0;
        std::vector<uint8_t> joined(all);
        // In one buffer the source starts right after the ws - 1 history bytes, so the window
        // pointer is the same address. With separate buffers the window pointer is the end of
        // history, and an empty source borrows dummy.
        const Vok8u* src = apart ? (source.empty() ? &dummy : source.data()) : joined.data() + (ws - 1);
        const Vok8u* win = apart ? history.data() + history.size() : src;
        const Vok8u* s0 = src;
        int32_t len = int32_t(source.size());
        // Room may be 0 here, hence the spare element in the arrays below.
        int32_t room = int32_t(rng.below(4000));
        std::vector<Vok8u> lit(size_t(room) + 1);
        std::vector<Vok16u> dist(size_t(room) + 1);
        const int32_t room0 = room;
        const int32_t flush = rng.below(2) ? 2 : 0;
        ASSERT_EQ(m.call(c, &src, &len, win, lit.data(), dist.data(), &room, flush), vokStatusOk);
        const size_t used = size_t(src - s0);
        ASSERT_LE(used, source.size());
        ASSERT_GE(room, 0);
        Lz77Entries e;
        e.append(lit.data(), dist.data(), size_t(room0 - room));
        Lz77Limits lim;
        lim.maxDistance = ws - 1;
        std::vector<uint8_t> out;
        ASSERT_EQ(vok::testing::lz77Expand(e, lim, &out, history), "") << c.name() << " round " << round;
        // The call may stop early for lack of room or lookahead, so the expansion is compared with
        // the consumed part of the source and not with all of it.
        ASSERT_EQ(out.size(), used) << c.name() << " round " << round;
        ASSERT_TRUE(std::equal(out.begin(), out.end(), source.begin())) << c.name() << " round " << round;
    }
}

// ---------------------------------------------------------------------------
// Round trips.

TEST(Lz77RoundTrip, TwoCallsReachIntoTheFirstPiece) {
    std::vector<uint8_t> data = vok::datagen::generate(Kind::Text, 40000, 12);
    for (const Config& c : {level(0), level(1), level(6), level(9)}) {
        Matcher m;
        Lz77Entries e;
        OneCall a = parseOnce(m, c, std::vector<uint8_t>(data.begin(), data.begin() + 20000), 0);
        ASSERT_EQ(a.status, vokStatusOk);
        // A call that is not final may leave at most 261 bytes of its piece unconsumed.
        ASSERT_GT(a.consumed, 20000 - 262);
        e = a.entries;
        // The unconsumed tail of the first piece is offered again in front of the new bytes. The
        // first piece was a temporary copy that is gone by now; this works because the tables hold
        // stream positions and not addresses, and the same bytes lie before src in data.
        const Vok8u* src = data.data() + a.consumed;
        int32_t len = int32_t(data.size()) - a.consumed;
        std::vector<Vok8u> lit(40000);
        std::vector<Vok16u> dist(40000);
        int32_t room = 40000;
        ASSERT_EQ(m.call(c, &src, &len, src, lit.data(), dist.data(), &room, 2), vokStatusOk);
        ASSERT_EQ(len, 0);
        size_t second = e.size();
        e.append(lit.data(), dist.data(), size_t(40000 - room));
        checkRoundTrip(c, data, e, 32768);
        // Some match of the second call starts in its source and reaches
        // back before it.
        size_t at = size_t(a.consumed);
        bool reaches = false;
        for (size_t k = second; k < e.size(); ++k) {
            // at - a.consumed is the offset of the match in the second source; a longer distance
            // reaches before it. For example, a match at offset 10 with distance 50 starts 40
            // bytes before the source.
            if (e.dist[k] != 0 && e.dist[k] > at - size_t(a.consumed)) reaches = true;
            at += e.dist[k] == 0 ? 1 : size_t(e.litLen[k]) + 3;
        }
        EXPECT_TRUE(reaches) << c.name();
    }
}

TEST(Lz77RoundTrip, EveryLevelOnGeneratedDataInPieces) {
    std::vector<Config> configs = allLevels();
    for (const Config& c : customConfigs()) configs.push_back(c);
    uint64_t seed = 1;
    for (Kind kind : vok::datagen::allKinds()) {
        // 150001 bytes are more than four windows of 32768, so the slots of prev are reused
        // several times within one stream.
        std::vector<uint8_t> data = vok::datagen::generate(kind, 150001, seed);
        for (const Config& c : configs) {
            for (bool separate : {false, true}) {
                Matcher m;
                StreamRun run;
                streamThrough(c, data, ++seed, separate, m, &run);
                // A fatal failure inside a helper ends only that helper, so the test has to ask
                // for it and stop here, adding the data kind and configuration to the report.
                if (HasFatalFailure()) FAIL() << vok::datagen::kindName(kind) << " " << c.name();
                checkRoundTrip(c, data, run.entries, 32768);
                if (HasFatalFailure()) FAIL() << vok::datagen::kindName(kind) << " " << c.name();
            }
        }
    }
}

TEST(Lz77RoundTrip, SmallWindowsAndHashesInSmallPieces) {
    struct Sizes {
        int32_t ws, hs;
    };
    uint64_t seed = 100;
    // The pairs are the smallest window with the smallest hash, a small window with the largest
    // hash, and the largest window with a hash of 256, where many positions share one entry and
    // chains grow long.
    for (Sizes sz : {Sizes{256, 256}, Sizes{1024, 65536}, Sizes{32768, 256}}) {
        for (Kind kind : {Kind::Text, Kind::Runs, Kind::Binary}) {
            std::vector<uint8_t> data = vok::datagen::generate(kind, 30000, seed);
            for (const Config& c : {level(0), level(1), level(4), level(5), level(9), level(13), level(19),
                                    slow({1, 4, 4, 4}), fast({2, 258, 258, 258})}) {
                Matcher m(sz.ws, sz.hs);
                StreamRun run;
                // Pieces of at most 600 bytes and room for at most 300 entries make calls stop
                // often, both at the lookahead and for lack of room.
                streamThrough(c, data, ++seed, true, m, &run, 600, 300);
                if (HasFatalFailure()) FAIL() << sz.ws << " " << sz.hs << " " << c.name();
                checkRoundTrip(c, data, run.entries, sz.ws);
                if (HasFatalFailure()) FAIL() << sz.ws << " " << sz.hs << " " << c.name();
            }
        }
    }
}

// The window apart from the source must not change the parse: the same
// pieces and rooms give the same entries as history and source in one buffer.
TEST(Lz77RoundTrip, SeparateWindowParsesLikeOneBuffer) {
    std::vector<uint8_t> data = vok::datagen::generate(Kind::Log, 120000, 31);
    for (const Config& c : {level(0), level(1), level(3), level(6), level(9), level(11), level(17), level(29)}) {
        StreamRun flat, apart;
        Matcher m1, m2;
        // The same seed gives both runs the same pieces and rooms as long as the matchers consume
        // and write alike. Once they differ, the draws fall out of step as well, so a small
        // difference is unlikely to vanish again.
        streamThrough(c, data, 55, false, m1, &flat, 3000, 700);
        streamThrough(c, data, 55, true, m2, &apart, 3000, 700);
        if (HasFatalFailure()) FAIL() << c.name();
        EXPECT_TRUE(flat.entries.litLen == apart.entries.litLen && flat.entries.dist == apart.entries.dist)
            << c.name();
        // The entries are stream positions, so they can be compared although the two runs used
        // different buffers.
        EXPECT_TRUE(m1.head == m2.head) << c.name();
    }
}

// CRC-32C of 4 bytes from a zero register, bit by bit.
uint32_t crc32cWord(const uint8_t* p) {
    // The register starts at zero and is not inverted at the end, unlike the usual checksum, since
    // the value serves as the table hash of the chained modes.
    uint32_t crc = 0;
    for (int k = 0; k < 4; ++k) {
        crc ^= p[k];
        // 0u - (crc & 1u) is all ones when the low bit is set and 0 otherwise, so the polynomial
        // is applied without a branch.
        for (int b = 0; b < 8; ++b) crc = (crc >> 1) ^ (0x82F63B78u & (0u - (crc & 1u)));
    }
    return crc;
}

// Every head entry of the matcher holds a position filed under its own hash,
// and the recent links of each chain stay under that hash, in decreasing
// order. Returns the number of entries checked.
size_t checkFiling(const Config& c, const Matcher& m, const std::vector<uint8_t>& data) {
    const int32_t n = int32_t(data.size());
    const int32_t ws = m.windowSize;
    // hashSize is a power of two, so the mask keeps the low bits that index head.
    const uint32_t mask = uint32_t(m.hashSize) - 1u;
    size_t filed = 0;
    for (uint32_t h = 0; h <= mask; ++h) {
        int32_t e = m.head[h];
        if (e == kNoPos) continue;
        EXPECT_GE(e, 0) << c.name();
        // The single-probe hash needs three bytes, so the last position that can be filed is n -
        // 3.
        EXPECT_LT(e, n - 2) << c.name();
        // Leaves before the bytes at e are read, since a position out of range would index outside
        // data.
        if (e < 0 || e >= n - 2) return filed;
        const uint8_t* b = data.data() + e;
        if (!c.chained()) {
            // With a mask of 15 bits or fewer the rolling hash holds exactly
            // the 3 bytes at the position.
            if (mask > 32767) continue;
            uint32_t rolled = ((uint32_t(b[0]) << 10) ^ (uint32_t(b[1]) << 5) ^ b[2]) & mask;
            EXPECT_EQ(rolled, h) << c.name() << " position " << e;
            ++filed;
            continue;
        }
        // The chained hash covers four bytes, so the last possible position is one lower than
        // above.
        EXPECT_LT(e, n - 3) << c.name();
        EXPECT_EQ(crc32cWord(b) & mask, h) << c.name() << " position " << e;
        ++filed;
        // A link is still the one its position wrote when no later position
        // shares its slot.
        int32_t cur = e;
        // The slot of cur is reused by cur + ws, which exists only if it is at most n - 1. With n
        // = 100000 and ws = 1024, links of positions above 98975 are therefore still their own.
        // The walk ends after 16 links.
        for (int k = 0; k < 16 && cur > n - 1 - ws; ++k) {
            int32_t next = m.prev[uint32_t(cur) & uint32_t(ws - 1)];
            if (next < 0) break;
            EXPECT_LT(next, cur) << c.name();
            // A link that does not go back has been reported already; stopping here avoids
            // following it in circles or reading beyond data.
            if (next >= cur) break;
            EXPECT_EQ(crc32cWord(data.data() + next) & mask, h) << c.name() << " link " << next;
            cur = next;
        }
    }
    return filed;
}

TEST(Lz77Tables, PositionsAreFiledUnderTheirHash) {
    std::vector<uint8_t> data = vok::datagen::generate(Kind::Text, 100000, 41);
    const std::vector<Config> configs = {level(0), level(1), level(2), level(6), level(9), level(12),
                                         slow({4, 8, 16, 16})};
    for (const Config& c : configs) {
        for (auto [ws, hs] : {std::pair{32768, 65536}, std::pair{1024, 4096}}) {
            Matcher m(ws, hs);
            StreamRun run;
            streamThrough(c, data, 7, true, m, &run, 9000, 2000);
            if (HasFatalFailure()) FAIL() << c.name();
            size_t filed = checkFiling(c, m, data);
            // In the single-probe mode with 65536 hash entries checkFiling skips the hash
            // comparison and returns 0, so a minimum can be asked for just in the other cases.
            if (c.chained() || hs <= 32768) {
                EXPECT_GT(filed, 64u) << c.name();
            }
        }
    }
    // Single final calls, short and long, through every path of the parses.
    for (size_t size : {5u, 200u, 261u, 262u, 600u, 5000u}) {
        std::vector<uint8_t> piece(data.begin(), data.begin() + std::ptrdiff_t(size));
        for (const Config& c : configs) {
            // Rooms of 1 and 2 stop the parse after its first entries, and 100000 lets it reach
            // the end, so the tables are examined after both kinds of exit.
            for (int32_t room : {1, 2, 100000}) {
                Matcher m(1024, 4096);
                OneCall r = parseOnce(m, c, piece, 2, room);
                ASSERT_EQ(r.status, vokStatusOk);
                checkFiling(c, m, piece);
                // checkFiling reports through EXPECT, which is not fatal, so HasFailure is needed
                // here and HasFatalFailure would miss it.
                if (HasFailure()) FAIL() << c.name() << " size " << size << " room " << room;
            }
        }
    }
}

TEST(Lz77RoundTrip, EveryLevelOnTheCorpus) {
    std::string dir = vok::datagen::corpusDir();
    if (dir.empty()) GTEST_SKIP() << "VOKDC_CORPUS is not set";
    std::vector<vok::datagen::NamedInput> files = vok::datagen::readCorpus(dir);
    ASSERT_FALSE(files.empty());
    uint64_t seed = 1000;
    for (const auto& f : files) {
        for (const Config& c : allLevels()) {
            Matcher m;
            StreamRun run;
            ++seed;
            // Odd seeds use one buffer and even seeds separate ones, so neighbouring levels take
            // turns.
            streamThrough(c, f.data, seed, seed % 2 == 0, m, &run, 200000, 20000);
            if (HasFatalFailure()) FAIL() << f.name << " " << c.name();
            checkRoundTrip(c, f.data, run.entries, 32768);
            if (HasFatalFailure()) FAIL() << f.name << " " << c.name();
        }
    }
}

// Deeper searches find more: over text, the lazy parse of level 6 needs fewer
// entries than level 1 and level 1 fewer than literals alone (a check that
// the chains and the lazy decision are at work at all).
TEST(Lz77RoundTrip, DeeperSearchesGiveFewerEntries) {
    std::vector<uint8_t> data = vok::datagen::generate(Kind::Text, 200000, 21);
    auto entriesOf = [&](const Config& c) {
        Matcher m;
        // A fresh matcher and a single final call per level, so the entry counts differ by the
        // search alone.
        return parseOnce(m, c, data, 2).entries.size();
    };
    size_t l0 = entriesOf(level(0)), l1 = entriesOf(level(1)), l6 = entriesOf(level(6));
    // As literals the 200000 bytes would need 200000 entries; fewer than 100000 means that an
    // entry covers more than two bytes on average.
    EXPECT_LT(l0, size_t(data.size()) / 2);
    EXPECT_LT(l1, size_t(data.size()) / 2);
    EXPECT_LT(l6, l1);
}

}  // namespace

// The one-buffer loops of levels 1-3 have a variant with the codec's table
// sizes (32768-entry window, 65536-entry hash) as constants: on one buffer
// fed in pieces, its arrays, counts and tables equal the plain reference
// parse call for call.
TEST(Lz77Parse, CodecTableSizesMatchTheReferenceParse) {
    std::vector<std::vector<uint8_t>> inputs;
    for (Kind k : {Kind::Text, Kind::Log, Kind::Binary}) inputs.push_back(vok::datagen::generate(k, 300000, 5));
    const std::string dir = vok::datagen::corpusDir();
    if (!dir.empty()) {
        for (auto& f : vok::datagen::readCorpus(dir))
            inputs.emplace_back(f.data.begin(), f.data.begin() + std::ptrdiff_t(std::min<size_t>(f.data.size(), 300000)));
    }
    for (int32_t lv : {1, 2, 3}) {
        for (const std::vector<uint8_t>& data : inputs) {
            // Each implementation keeps its own tables, counts and position for the whole stream,
            // so a difference in one call would carry into the later ones.
            Matcher ours, ref;
            const int32_t n = int32_t(data.size());
            int32_t at = 0;
            while (at < n) {
                // Pieces of up to 100000 bytes, room for 20000 entries.
                const int32_t piece = std::min(n - at, 100000);
                // The flush is final as soon as the piece reaches the end of the data. Such a call
                // can still stop for lack of room, and then the loop makes another final call on
                // what is left.
                const int32_t flush = at + piece == n ? 2 : 0;
                // The arrays are new and zeroed for each call and compared in full below, so a
                // write beyond the entries that were reported shows up too.
                std::vector<uint8_t> litA(20000), litB(20000);
                std::vector<uint16_t> distA(20000), distB(20000);
                const Vok8u *srcA = data.data() + at, *srcB = srcA;
                Vok32s lenA = piece, lenB = piece, roomA = 20000, roomB = 20000;
                // The sizes are written out here and must equal the defaults of Matcher, which
                // gave the tables their lengths.
                ASSERT_EQ(voksDeflateLZ77_8u(&srcA, &lenA, &ours.pos, srcA, 32768, ours.head.data(), ours.prev.data(),
                                             65536, ours.litLenCount.data(), ours.distCount.data(), litA.data(),
                                             distA.data(), &roomA, lv, flush),
                          vokStatusOk);
                ASSERT_EQ(vok::lz77ref::lz77Level(&srcB, &lenB, &ref.pos, srcB, 32768, ref.head.data(), ref.prev.data(),
                                                  65536, ref.litLenCount.data(), ref.distCount.data(), litB.data(),
                                                  distB.data(), &roomB, lv, flush),
                          vokStatusOk);
                ASSERT_EQ(srcA, srcB) << "level " << lv;
                ASSERT_EQ(roomA, roomB) << "level " << lv;
                ASSERT_EQ(ours.pos, ref.pos);
                ASSERT_TRUE(litA == litB && distA == distB) << "level " << lv << " at " << at;
                // Comparing whole tables catches a position that was filed differently even when
                // the entries of this call do not show it.
                ASSERT_TRUE(ours.head == ref.head && ours.prev == ref.prev) << "level " << lv << " at " << at;
                for (size_t k = 0; k < 286; ++k) ASSERT_EQ(ours.litLenCount[k].codeOrCount, ref.litLenCount[k].codeOrCount);
                for (size_t k = 0; k < 30; ++k) ASSERT_EQ(ours.distCount[k].codeOrCount, ref.distCount[k].codeOrCount);
                const int32_t used = int32_t(srcA - (data.data() + at));
                // Guards the loop against standing still: there is room for 20000 entries, and a
                // piece that is not final holds 100000 bytes, far more than the lookahead, so at
                // least one byte must be consumed.
                ASSERT_GT(used, 0) << "level " << lv << " at " << at;
                at += used;
            }
        }
    }
}
