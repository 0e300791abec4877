/*
 * lz77_greedy.cpp - the greedy parses of the LZ77 matcher: the single-probe
 * mode with its rolling 3-byte hash, and the hash-chain mode.
 */
#include "lz77_internal.h"

namespace vok::deflate {

int32_t parseSingleProbe(Lz77Stream& io, int32_t flush) {
    // A private copy, so that the compiler keeps its fields in registers
    // across the stores to the tables and arrays.
    Lz77Stream s = io;
    const uint8_t* src = s.src;
    const int32_t len = s.len;
    const uint32_t mask = s.hashMask;
    int32_t* head = s.head;
    uint32_t h = len >= 3 ? (uint32_t(src[0]) << 5) ^ src[1] : 0u;
    int32_t i = 0;

    // One probe per position: the last position seen under the hash. Before
    // the lookahead every match may run to 258 bytes; after it, matches end
    // 2 bytes before the end of the source.
    auto run = [&](int32_t end, bool lookahead) {
        while (i < end && !s.full()) {
            h = hashRoll(h, src[i + 2], mask);
            int32_t entry = head[h];
            head[h] = s.positionOf(i);
            uint32_t d = s.candidateDistance(i, entry);
            if (d != 0) {
                uint32_t cap = lookahead ? kMaxMatch : uint32_t(len - 2 - i);
                if (cap > kMaxMatch) cap = kMaxMatch;
                uint32_t n = s.measure(i, d, cap);
                if (n >= 3) {
                    s.match(n, d);
                    int32_t stop = i + int32_t(n);
                    for (int32_t q = i + 1; q < stop; ++q) {
                        h = hashRoll(h, src[q + 2], mask);
                        head[h] = s.positionOf(q);
                    }
                    i = stop;
                    continue;
                }
            }
            s.literal(src[i]);
            ++i;
        }
    };

    run(len - (kLookahead - 1), true);
    if (flush >= 2) {
        run(len - 2, false);
        while (i < len && !s.full()) {
            s.literal(src[i]);
            ++i;
        }
    }
    io.written = s.written;
    return i;
}

namespace {

// Inner positions of a greedy match of length L and distance d at offset i
// enter the tables only for matches up to the lazy limit; a match that
// overlaps itself (a run) inserts only its last positions.
inline void insertGreedyInner(Lz77Stream& s, int32_t i, uint32_t L, uint32_t d, uint32_t lazyLimit) {
    if (d >= L) {
        if (L <= lazyLimit) s.insertRange(i + 1, i + int32_t(L));
    } else if (d <= lazyLimit) {
        int32_t from = int32_t(L - d) - 3;
        s.insertRange(i + (from > 1 ? from : 1), i + int32_t(L));
    }
}

// The main loop of the greedy chained parse when window and source are one
// buffer and every position of the call is non-negative (the codec's case),
// for offsets below limit. Each step first files its own position, then
// starts the loads of the next position's head entry, that entry's link and
// the first 16 bytes of its candidate, and asks for the head entry of the
// position after: they are independent of this step's chain walk, so they
// arrive while it runs, and the next step's first decisions do not wait for
// memory. Being loaded after this step's insert, they are what the next step
// would read itself; a match drops them and the step after it loads its own
// after the match's inner inserts. Level rows whose limits are constants
// (levels 1-3) get loops of their own.
// Returns the offset reached; s.written is updated.
template <class Limits>
inline int32_t greedyFlatMain(Lz77Stream& s, const Limits& lim, int32_t limit) {
    const uint8_t* const src = s.src;
    int32_t* const head = s.head;
    int32_t* const prev = s.prev;
    const uint32_t hmask = s.hashMask;
    const uint32_t wmask = s.windowMask;
    const uint32_t start = s.start;
    uint8_t* const outLitLen = s.outLitLen;
    uint16_t* const outDist = s.outDist;
    // Counted here and added to the caller's counts at the end (modulo
    // 65,536 either way), so that no count update waits for the store of
    // the one before.
    uint32_t litLenCount[286] = {};
    uint32_t distCount[30] = {};
    const int32_t room = s.room;
    int32_t written = s.written;
    const int32_t chain = lim.chain();
    const uint32_t good = lim.good();
    const uint32_t lazyLimit = lim.lazy();
    // A taken candidate this long ends the walk.
    const uint32_t stopAt = lim.nice() < kMaxMatch ? lim.nice() : kMaxMatch;
    // The good-length cut can only matter when a 16-byte measure can reach
    // goodLength without ending the walk.
    const bool goodRule = lim.good() < stopAt && lim.good() <= 16;
    // Rows whose short matches file at most 8 inner positions.
    constexpr bool kMaskedInner = Limits::kFixedLazy != 0 && Limits::kFixedLazy <= 9;

    // What a step needs of its position before it walks: the hash, the head
    // entry, that entry's link and the candidate's first 16 bytes (those of
    // the position itself when the entry is no candidate).
    struct Ahead {
        uint32_t h;
        int32_t entry;
        int32_t next;
        __m128i bytes;
    };
    auto look = [&](int32_t i) {
        Ahead x;
        const uint8_t* a = src + i;
        x.h = hashChained(a, hmask);
        x.entry = head[x.h];
        x.next = prev[uint32_t(x.entry) & wmask];
        // Masked rather than selected, so that no branch waits for the entry.
        const uint32_t d = start + uint32_t(i) - uint32_t(x.entry);
        const uint32_t keep = 0u - uint32_t(d - 1u < wmask);
        x.bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a - (d & keep)));
        return x;
    };
    auto insertAt = [&](int32_t q) {
        const uint32_t h = hashChained(src + q, hmask);
        const uint32_t p = start + uint32_t(q);
        prev[p & wmask] = head[h];
        head[h] = int32_t(p);
    };

    int32_t i = 0;
    if (i >= limit || written >= room) return i;
    Ahead cur = look(0);
    bool afterLiteral = true;
    while (true) {
        const uint8_t* const a = src + i;
        const uint32_t here = start + uint32_t(i);
        prev[here & wmask] = cur.entry;
        head[cur.h] = int32_t(here);
        // After a literal the next position is likely a literal too, and
        // its loads are started now; after a match they would mostly be
        // wasted, and the next position loads its own if it comes to that.
        Ahead nxt{};
        if (afterLiteral) {
            nxt = look(i + 1);
            _mm_prefetch(reinterpret_cast<const char*>(head + hashChained(a + 2, hmask)), _MM_HINT_T0);
        }

        // The chain walk (budget chain, best from 3, cap 258). A candidate's
        // measure is the exact length of its match, so it is taken exactly
        // when it beats the best; the first 16 bytes are compared at once
        // and only a match of all 16 is followed further.
        uint32_t bestLen = 3, bestDist = 0;
        uint32_t d = here - uint32_t(cur.entry);
        if (d - 1u < wmask) {
            const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
            __m128i vb = cur.bytes;
            int32_t next = cur.next;
            int32_t remaining = chain;
            bool goodUsed = false;
            for (;;) {
                const uint32_t eq = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(va, vb)));
                uint32_t n = uint32_t(__builtin_ctz(~eq));
                if (n == 16) n = 16 + matchLength(a + 16, a - d + 16, kMaxMatch - 16);
                if (n > bestLen) {
                    const uint32_t before = bestLen;
                    bestLen = n;
                    bestDist = d;
                    if (n >= stopAt) break;
                    if (goodRule && !goodUsed && before < 16 && (n < 16 ? n : 16) >= good) {
                        goodUsed = true;
                        remaining = (chain >> 2) - (chain - remaining);
                    }
                }
                if (--remaining <= 0) break;
                const int32_t entry = next;
                d = here - uint32_t(entry);
                if (d - 1u >= wmask) break;
                next = prev[uint32_t(entry) & wmask];
                vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a - d));
            }
        }

        if (bestLen >= kMinChainedMatch) {
            const uint32_t L = bestLen, dist = bestDist;
            const int32_t to = i + int32_t(L);
            // After a short match the next position's head entry, its link
            // and its candidate's bytes are loaded now, so that they arrive
            // during the inner inserts below; they stand if those inserts
            // changed neither the head entry nor the link (an inner position
            // can be the entry only in a table that names positions not yet
            // reached). After a longer match, which files few or no inner
            // positions, only the head entry is asked for.
            const bool shortMatch = kMaskedInner && dist >= L && L <= lazyLimit;
            Ahead early{};
            if (to < limit) {
                if (shortMatch) early = look(to);
                else _mm_prefetch(reinterpret_cast<const char*>(head + hashChained(src + to, hmask)), _MM_HINT_T0);
            }
            outLitLen[written] = uint8_t(L - 3u);
            outDist[written] = uint16_t(dist);
            ++litLenCount[257u + kLz77Codes.lengthCode[L - 3u]];
            ++distCount[distanceCode(dist)];
            ++written;
            // Inner positions, as insertGreedyInner files them.
            if (shortMatch) {
                // A short match files L - 1 positions: the first five
                // inserts are always made, those past the match into a
                // scratch pair, so that no loop exit depends on the length
                // of the common matches (up to 6 bytes); longer ones go on.
                int32_t scratchHead = 0, scratchPrev = 0;
                for (uint32_t k = 1; k <= 5; ++k) {
                    const int32_t q = i + int32_t(k);
                    const uint32_t h = hashChained(src + q, hmask);
                    const uint32_t p = start + uint32_t(q);
                    // The pair of slots is chosen with a mask: written as a
                    // select, the compiler made it a branch on the length.
                    const uintptr_t in = 0 - uintptr_t(k < L);
                    int32_t* const hp = reinterpret_cast<int32_t*>((reinterpret_cast<uintptr_t>(head + h) & in) |
                                                                   (reinterpret_cast<uintptr_t>(&scratchHead) & ~in));
                    int32_t* const pp =
                        reinterpret_cast<int32_t*>((reinterpret_cast<uintptr_t>(prev + (p & wmask)) & in) |
                                                   (reinterpret_cast<uintptr_t>(&scratchPrev) & ~in));
                    *pp = *hp;
                    *hp = int32_t(p);
                }
                for (int32_t q = i + 6; q < to; ++q) insertAt(q);
            } else {
                int32_t from = to;
                if (dist >= L) {
                    if (L <= lazyLimit) from = i + 1;
                } else if (dist <= lazyLimit) {
                    const int32_t f = int32_t(L - dist) - 3;
                    from = i + (f > 1 ? f : 1);
                }
                for (int32_t q = from; q < to; ++q) insertAt(q);
            }
            i = to;
            if (i >= limit || written >= room) break;
            if (shortMatch && head[early.h] == early.entry && prev[uint32_t(early.entry) & wmask] == early.next)
                cur = early;
            else
                cur = look(i);
            afterLiteral = false;
        } else {
            const uint8_t byte = a[0];
            outLitLen[written] = byte;
            outDist[written] = 0;
            ++litLenCount[byte];
            ++written;
            ++i;
            if (i >= limit || written >= room) break;
            cur = afterLiteral ? nxt : look(i);
            afterLiteral = true;
        }
    }
    s.addCounts(litLenCount, distCount);
    s.written = written;
    return i;
}

// Level limits read at run time.
struct RuntimeLimits {
    static constexpr uint32_t kFixedLazy = 0;
    const VokDeflateLevelParams& p;
    int32_t chain() const { return p.chainLimit; }
    uint32_t good() const { return uint32_t(p.goodLength); }
    uint32_t nice() const { return uint32_t(p.niceLength); }
    uint32_t lazy() const { return uint32_t(p.lazyLimit); }
};

// Limits of a level row, known to the compiler.
template <int32_t kChain, uint32_t kGood, uint32_t kNice, uint32_t kLazy>
struct FixedLimits {
    static constexpr uint32_t kFixedLazy = kLazy;
    static constexpr int32_t chain() { return kChain; }
    static constexpr uint32_t good() { return kGood; }
    static constexpr uint32_t nice() { return kNice; }
    static constexpr uint32_t lazy() { return kLazy; }
    static bool matches(const VokDeflateLevelParams& p) {
        return p.chainLimit == kChain && uint32_t(p.goodLength) == kGood && uint32_t(p.niceLength) == kNice &&
               uint32_t(p.lazyLimit) == kLazy;
    }
};

int32_t greedyFlat(Lz77Stream& s, const VokDeflateLevelParams& lim, int32_t limit) {
    using L1 = FixedLimits<4, 8, 8, 8>;
    using L2 = FixedLimits<4, 16, 16, 9>;
    using L3 = FixedLimits<4, 16, 16, 12>;
    if (L1::matches(lim)) {
        // The codec's table sizes have a loop of their own.
        if (s.hashMask == 65535u && s.windowMask == 32767u) return greedyLevel1Flat(s, limit);
        return greedyFlatMain(s, L1{}, limit);
    }
    if (L2::matches(lim)) return greedyFlatMain(s, L2{}, limit);
    if (L3::matches(lim)) return greedyFlatMain(s, L3{}, limit);
    return greedyFlatMain(s, RuntimeLimits{lim}, limit);
}

}  // namespace

int32_t parseGreedy(Lz77Stream& io, const VokDeflateLevelParams& lim, int32_t flush) {
    Lz77Stream s = io;
    const int32_t len = s.len;
    const uint32_t nice = uint32_t(lim.niceLength);
    const uint32_t good = uint32_t(lim.goodLength);
    const uint32_t lazyLimit = uint32_t(lim.lazyLimit);
    const int32_t chain = lim.chainLimit;
    int32_t limit = len - kLookahead;
    if (flush < 2) {
        if (limit == 0) limit = 1;  // exactly the lookahead: one position
        if (limit <= 0) return 0;  // nothing written either
    }
    int32_t i = 0;
    if (s.flat) i = greedyFlat(s, lim, limit);
    // The hash of the next position is taken one step early, so that its
    // head entry is on its way from memory while this position is searched.
    uint32_t h = i < limit ? s.hashAt(i) : 0u;
    while (i < limit && !s.full()) {
        const uint32_t hNext = s.hashAt(i + 1);
        s.prefetchHead(hNext);
        int32_t entry = s.insertHashed(i, h);
        Lz77Match m = walkChain<true>(s, i, entry, chain, 3, kMaxMatch, nice, good, chain);
        if (m.length >= kMinChainedMatch) {
            s.match(m.length, m.distance);
            insertGreedyInner(s, i, m.length, m.distance, lazyLimit);
            i += int32_t(m.length);
            h = s.hashAt(i);
        } else {
            s.literal(s.src[i]);
            ++i;
            h = hNext;
        }
    }
    if (flush < 2) {
        io.written = s.written;
        return i;
    }

    // To the end: matches stop 3 bytes before it.
    while (i < len - 3 && !s.full()) {
        int32_t entry = s.insert(i);
        uint32_t cap = uint32_t(len - 3 - i);
        if (cap > kMaxMatch) cap = kMaxMatch;
        Lz77Match m = walkChain<false>(s, i, entry, chain, 3, cap, nice, good, chain);
        if (m.length >= kMinChainedMatch) {
            s.match(m.length, m.distance);
            insertGreedyInner(s, i, m.length, m.distance, lazyLimit);
            i += int32_t(m.length);
        } else {
            s.literal(s.src[i]);
            ++i;
        }
    }
    while (i < len && !s.full()) {
        if (i < len - 3) s.insert(i);
        else s.retirePrev(i);
        s.literal(s.src[i]);
        ++i;
    }
    io.written = s.written;
    return i;
}

}  // namespace vok::deflate
