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

// The lazy loop before the lookahead when window and source are one buffer
// and every position of the call is non-negative (the codec's case). As in
// the greedy parse, each step starts the loads of the next position's head
// entry, its link and its first candidate's 16 bytes right after its own
// insert, so that they arrive during its walk; a step that writes a held-back
// match drops them and the step after it loads its own. The walk measures a
// candidate exactly (16 bytes at once below a best of 16, behind the 4-byte
// test at the far end of the best above), so a candidate is taken exactly
// when it beats the best.
void lazyFlatMain(LazyParser& z, int32_t limit) {
    Lz77Stream& s = z.s;
    const uint8_t* const src = s.src;
    int32_t* const head = s.head;
    int32_t* const prev = s.prev;
    const uint32_t hmask = s.hashMask;
    const uint32_t wmask = s.windowMask;
    const uint32_t start = s.start;
    const int32_t chain = z.chain;
    const uint32_t good = z.good, lazyLimit = z.lazyLimit;
    const uint32_t stopAt = z.nice < kMaxMatch ? z.nice : kMaxMatch;
    const int32_t stopWritten = s.room - 1;
    uint8_t* const outLitLen = s.outLitLen;
    uint16_t* const outDist = s.outDist;
    int32_t written = s.written;
    // Counted here and added to the caller's counts at the end (modulo
    // 65,536 either way).
    uint32_t litLenCount[286] = {};
    uint32_t distCount[30] = {};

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
        const uint32_t d = start + uint32_t(i) - uint32_t(x.entry);
        const uint32_t keep = 0u - uint32_t(d - 1u < wmask);
        x.bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a - (d & keep)));
        return x;
    };

    int32_t i = z.i;
    uint32_t prevLen = z.prevLen, prevDist = z.prevDist;
    uint8_t prevByte = z.prevByte;
    if (i < limit && written < stopWritten) {
        Ahead cur = look(i);
        for (;;) {
            const uint8_t* const a = src + i;
            const uint32_t here = start + uint32_t(i);
            prev[here & wmask] = cur.entry;
            head[cur.h] = int32_t(here);
            Ahead nxt = look(i + 1);

            uint32_t best = prevLen;
            uint32_t dist = 0;
            if (prevLen < lazyLimit) {
                const int32_t budget = prevLen < good ? chain : chain >> 2;
                best = prevLen > 3 ? prevLen : 3;
                uint32_t d = here - uint32_t(cur.entry);
                if (best < kMaxMatch && budget > 0 && d - 1u < wmask) {
                    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
                    __m128i vb = cur.bytes;
                    int32_t next = cur.next;
                    int32_t remaining = budget;
                    uint32_t farWord = load32(a + best - 3u);
                    for (;;) {
                        const uint8_t* const b = a - d;
                        uint32_t n = 0;
                        if (best < 16) {
                            const uint32_t eq = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(va, vb)));
                            n = uint32_t(__builtin_ctz(~eq));
                            if (n == 16) n = 16 + matchLength(a + 16, b + 16, kMaxMatch - 16);
                        } else if (load32(b + best - 3u) == farWord) {
                            n = matchLength(a, b, kMaxMatch);
                        }
                        if (n > best) {
                            best = n;
                            dist = d;
                            if (n >= stopAt) break;
                            farWord = load32(a + n - 3u);
                        }
                        if (--remaining <= 0) break;
                        const int32_t entry = next;
                        d = here - uint32_t(entry);
                        if (d - 1u >= wmask) break;
                        next = prev[uint32_t(entry) & wmask];
                        vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a - d));
                    }
                }
            }
            bool reload = false;
            if (prevLen > 1) {
                if (prevLen < best || prevLen <= 3) {
                    outLitLen[written] = prevByte;
                    outDist[written] = 0;
                    ++litLenCount[prevByte];
                    ++written;
                } else {
                    outLitLen[written] = uint8_t(prevLen - 3u);
                    outDist[written] = uint16_t(prevDist);
                    ++litLenCount[257u + kLz77Codes.lengthCode[prevLen - 3u]];
                    ++distCount[distanceCode(prevDist)];
                    ++written;
                    insertLazyInner(s, i, prevLen, prevDist);
                    i += int32_t(prevLen) - 2;
                    best = 0;
                    reload = true;
                }
            }
            prevDist = dist;
            prevLen = best;
            prevByte = src[i];
            ++i;
            if (i >= limit || written >= stopWritten) break;
            if (reload) cur = look(i);
            else cur = nxt;
        }
    }
    for (int k = 0; k < 286; ++k)
        s.litLenCount[k].codeOrCount = uint16_t(s.litLenCount[k].codeOrCount + litLenCount[k]);
    for (int k = 0; k < 30; ++k) s.distCount[k].codeOrCount = uint16_t(s.distCount[k].codeOrCount + distCount[k]);
    s.written = written;
    z.i = i;
    z.prevLen = prevLen;
    z.prevDist = prevDist;
    z.prevByte = prevByte;
}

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

    if (s.flat) {
        lazyFlatMain(z, limit);
    } else {
        z.hash = s.hashAt(0);
        while (z.i < limit && s.written < s.room - 1) z.step<true>(kMaxMatch);
    }
    if (flush >= 2) z.finish();
    else z.close();
    io.written = s.written;
    return z.i;
}

}  // namespace vok::deflate
