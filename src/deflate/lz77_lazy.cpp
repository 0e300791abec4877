/*
 * lz77_lazy.cpp - the lazy parse of the LZ77 matcher: a match found at one
 * position is held back until the next position has been searched, and
 * dropped for a literal when the next position matches longer.
 */
#include "lz77_internal.h"

namespace vok::deflate {

namespace {

// Inner positions of a match of length L and distance d that started at
// offset i - 1, except its last one; a match that overlaps itself (a run)
// inserts only its last positions.
inline void insertLazyInner(Lz77Stream& s, int32_t i, uint32_t L, uint32_t d) {
    int32_t from = 1;
    if (d < L) {
        int32_t f = int32_t(L - d) - 3;
        if (f > 1) from = f;
    }
    s.insertRange(i + from, i + int32_t(L) - 1);
}

struct LazyParser {
    Lz77Stream s;  // a private copy: its fields stay in registers
    int32_t chain;
    uint32_t good, nice, lazyLimit;
    int32_t i = 0;
    uint32_t prevLen = 0;  // 0: nothing pending; 3: a pending literal; 4+: a pending match
    uint32_t prevDist = 0;
    uint8_t prevByte = 0;
    uint32_t hash = 0;     // hash of offset i, kept by the steps before the lookahead

    // One position of the lazy loop at offset i, matches at most cap long.
    // kCarry: before the lookahead, where the hash of offset i is already in
    // `hash` and the next one can be taken early.
    template <bool kCarry>
    void step(uint32_t cap) {
        int32_t entry;
        if (kCarry) {
            // Before the lookahead: the next position's head entry is asked
            // for while this one is searched.
            entry = s.insertHashed(i, hash);
            hash = s.hashAt(i + 1);
            s.prefetchHead(hash);
        } else {
            entry = s.insert(i);
        }
        uint32_t best = prevLen;
        uint32_t dist = 0;
        if (prevLen < lazyLimit) {
            int32_t budget = prevLen < good ? chain : chain >> 2;
            Lz77Match m = walkChain<false>(s, i, entry, budget, prevLen > 3 ? prevLen : 3, cap, nice, 0, chain);
            best = m.length;
            dist = m.distance;
        }
        if (prevLen > 1) {
            if (prevLen < best || prevLen <= 3) {
                s.literal(prevByte);
            } else {
                s.match(prevLen, prevDist);
                insertLazyInner(s, i, prevLen, prevDist);
                i += int32_t(prevLen) - 2;
                best = 0;
                if (kCarry) hash = s.hashAt(i + 1);
            }
        }
        prevDist = dist;
        prevLen = best;
        prevByte = s.src[i];
        ++i;
    }

    // Writes the pending entry, if any. A match also inserts the position
    // after its start, so that the next call can refer to it.
    void close() {
        if (prevLen >= 2) {
            if (prevLen < kMinChainedMatch) {
                s.literal(prevByte);
            } else {
                s.match(prevLen, prevDist);
                if (i < s.len - 3) s.insert(i);
                insertLazyInner(s, i, prevLen, prevDist);
                i += int32_t(prevLen) - 1;
            }
        }
        prevLen = 0;
    }

    // To the end of the source (flush 2 or more): lazy steps while a match
    // can still leave 3 bytes, then the pending entry, then literals.
    void finish() {
        const int32_t len = s.len;
        while (i < len - 3 && s.written < s.room - 1) {
            uint32_t cap = uint32_t(len - 3 - i);
            step<false>(cap < kMaxMatch ? cap : kMaxMatch);
        }
        close();
        while (i < len && !s.full()) {
            if (i < len - 3) s.insert(i);
            else s.retirePrev(i);
            s.literal(s.src[i]);
            ++i;
        }
    }
};

}  // namespace

int32_t parseLazy(Lz77Stream& io, const VokDeflateLevelParams& lim, int32_t flush) {
    LazyParser z{io, lim.chainLimit, uint32_t(lim.goodLength), uint32_t(lim.niceLength), uint32_t(lim.lazyLimit)};
    Lz77Stream& s = z.s;
    const int32_t limit = s.len - kLookahead;

    if (s.room < 2 || limit <= 0) {
        // Too little room to hold a decision back, or nothing before the
        // lookahead: a greedy pass that takes the longest candidate of each
        // chain and hashes every inner position.
        int32_t end = limit;
        uint32_t cap = kMaxMatch;
        if (flush < 2 && limit == 0) {
            end = 1;
            cap = kMaxMatch - 1;
        }
        int32_t& i = z.i;
        while (i < end && !s.full()) {
            int32_t entry = s.insert(i);
            Lz77Match m = walkChain<false>(s, i, entry, z.chain, 3, cap, cap, 0, z.chain);
            if (m.length >= kMinChainedMatch) {
                s.match(m.length, m.distance);
                int32_t from = 1;
                if (m.distance < m.length) {
                    int32_t f = int32_t(m.length - m.distance) - 3;
                    if (f > 1) from = f;
                }
                s.insertRange(i + from, i + int32_t(m.length));
                i += int32_t(m.length);
            } else {
                s.literal(s.src[i]);
                ++i;
            }
        }
        if (flush >= 2) z.finish();
        io.written = s.written;
        return z.i;
    }

    z.hash = s.hashAt(0);
    while (z.i < limit && s.written < s.room - 1) z.step<true>(kMaxMatch);
    if (flush >= 2) z.finish();
    else z.close();
    io.written = s.written;
    return z.i;
}

}  // namespace vok::deflate
