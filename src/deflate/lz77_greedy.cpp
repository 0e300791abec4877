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
    // The hash of the next position is taken one step early, so that its
    // head entry is on its way from memory while this position is searched.
    uint32_t h = limit > 0 ? s.hashAt(0) : 0u;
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
