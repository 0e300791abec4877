/*
 * lz77_lazy.cpp - the lazy parse of the LZ77 matcher: a match found at one
 * position is held back until the next position has been searched, and
 * dropped for a literal when the next position matches longer.
 */
#include "lz77_internal.h"

namespace vok::deflate {

namespace {

// Takes a candidate of length n at distance d when it is longer than the
// best so far, with selects: whether a candidate is longer follows no
// pattern the branch predictor could learn.
inline void takeIfLonger(uint32_t n, uint32_t d, uint32_t& best, uint32_t& dist) {
    const uint32_t take = 0u - uint32_t(n > best);
    dist ^= (dist ^ d) & take;
    best = n > best ? n : best;
}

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

// A long walk goes on beside the walk of the position after it. A chain
// walk follows dependent loads (each link names the next), so two walks at
// once keep twice as many loads in flight. The second walk sees the tables
// as its own step would (its head entry was read after this position's
// insert, and the insert of its own position changes nothing it reads), but
// it runs before its starting length and budget are known: it records the
// earliest longest match among its first chainLimit >> 2 candidates and
// among all chainLimit of them, which against any starting length below
// niceLength gives what its own walk would find.
struct WalkState {  // a walk with its current candidate already loaded
    const uint8_t* a;
    uint32_t here;
    uint32_t d;        // distance of the current candidate
    int32_t next;      // its link
    __m128i vb;        // its first 16 bytes
    int32_t remaining; // candidates left, the current one included
    uint32_t best, dist;
};

struct AheadResult {
    int32_t at;  // the offset whose walk this holds (-1: none)
    bool valid;
    uint32_t shortLen, shortDist;  // within the first chainLimit >> 2 candidates
    uint32_t len, dist;            // within all chainLimit
};

struct PairLimits {
    const int32_t* prev;
    uint32_t wmask;
    uint32_t stopAt, good, lazyLimit;
    int32_t chain;
};

// The level-6 row (chainLimit 128, goodLength 8, niceLength 256, lazyLimit
// 16) at the codec's table sizes (65,536 heads, a 32,768-byte window) has a
// loop of its own with these as constants: the masks and limits then need
// no registers, which the two walks side by side are short of.
struct Level6 {
    static constexpr uint32_t hashMask = 65535u;
    static constexpr uint32_t windowMask = 32767u;
    static constexpr int32_t chain = 128;
    static constexpr uint32_t good = 8, nice = 256, lazyLimit = 16;
};

template <bool kL6>
__attribute__((noinline)) void walkPaired(const PairLimits& k, WalkState& ownWalk, const WalkState& aheadWalk,
                                          uint32_t prevLen, AheadResult& out) {
    // Both walks in locals, so that links and lengths stay in registers. The
    // next position's walk starts one byte and one position after this one
    // (aheadWalk.a == ownWalk.a + 1), so both share one source pointer and
    // one position.
    const uint8_t* const a = ownWalk.a;
    const uint32_t here = ownWalk.here;
    uint32_t wd = ownWalk.d, wbest = ownWalk.best, wdist = ownWalk.dist;
    int32_t wnext = ownWalk.next, wremaining = ownWalk.remaining;
    __m128i wvb = ownWalk.vb;
    uint32_t xd = aheadWalk.d, xbest = 0, xdist = 0;
    int32_t xnext = aheadWalk.next;
    __m128i xvb = aheadWalk.vb;
    const int32_t* const prev = k.prev;
    const uint32_t wmask = kL6 ? Level6::windowMask : k.wmask;
    const uint32_t stopAt = kL6 ? Level6::nice : k.stopAt;
    const int32_t chain = kL6 ? Level6::chain : k.chain;
    const uint32_t good = kL6 ? Level6::good : k.good;
    const uint32_t lazyLimit = kL6 ? Level6::lazyLimit : k.lazyLimit;
    const int32_t shortChain = chain >> 2;
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i xa = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 1));
    // One candidate of this position's walk, exactly as the main loop
    // measures it; false when the walk has ended.
    auto own = [&]() {
        const uint8_t* const b = a - wd;
        if (wbest < 16) {
            const uint32_t eq = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(va, wvb)));
            const uint32_t n = uint32_t(__builtin_ctz(~eq));
            if (n == 16) [[unlikely]] {
                wbest = 16 + matchLength(a + 16, b + 16, kMaxMatch - 16);
                wdist = wd;
                if (wbest >= stopAt) return false;
            } else {
                takeIfLonger(n, wd, wbest, wdist);
            }
        } else if (load32(b + wbest - 3u) == load32(a + wbest - 3u)) {
            const uint32_t n = matchLength(a, b, kMaxMatch);
            if (n > wbest) {
                wbest = n;
                wdist = wd;
                if (n >= stopAt) return false;
            }
        }
        if (--wremaining <= 0) return false;
        const int32_t entry = wnext;
        wd = here - uint32_t(entry);
        if (wd - 1u >= wmask) return false;
        wnext = prev[uint32_t(entry) & wmask];
        wvb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a - wd));
        return true;
    };
    // One candidate of the next position's walk, measured exactly.
    int32_t done = 0;
    auto ahead = [&]() {
        // Measured exactly when it can beat the longest so far: from 16 on,
        // behind the 4-byte test at the far end of that length.
        const uint8_t* const xp = a + 1;
        const uint8_t* const b = xp - xd;
        uint32_t n = 0;
        if (xbest < 16) {
            const uint32_t eq = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(xa, xvb)));
            n = uint32_t(__builtin_ctz(~eq));
            if (n == 16) [[unlikely]] n = 16 + matchLength(xp + 16, b + 16, kMaxMatch - 16);
        } else if (load32(b + xbest - 3u) == load32(xp + xbest - 3u)) {
            n = matchLength(xp, b, kMaxMatch);
        }
        ++done;
        takeIfLonger(n, xd, xbest, xdist);
        if (n >= stopAt || done >= chain) return false;
        const int32_t entry = xnext;
        xd = here + 1u - uint32_t(entry);
        if (xd - 1u >= wmask) return false;
        xnext = prev[uint32_t(entry) & wmask];
        xvb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(xp - xd));
        return true;
    };
    // The next position's result after its first shortChain candidates is
    // taken between the loops, where its count reaches shortChain.
    uint32_t shortLen = 0, shortDist = 0;
    auto snapshot = [&]() {
        if (done == shortChain) {
            shortLen = xbest;
            shortDist = xdist;
        }
    };
    bool ownOn = true, aheadOn = xd - 1u < wmask;
    while (ownOn && aheadOn && done < shortChain) {
        ownOn = own();
        aheadOn = ahead();
    }
    snapshot();
    while (ownOn && aheadOn) {
        ownOn = own();
        aheadOn = ahead();
    }
    while (ownOn) ownOn = own();
    ownWalk.best = wbest;
    ownWalk.dist = wdist;
    out.valid = false;
    // The next step searches only when this one writes no held-back match
    // and the best stays below the lazy limit; it needs all chainLimit
    // candidates only below goodLength.
    const bool emits = prevLen > 1 && !(prevLen < wbest || prevLen <= 3);
    if (emits || wbest >= lazyLimit) return;
    const int32_t need = wbest >= good ? shortChain : chain;
    if (done < shortChain) {
        while (aheadOn && done < shortChain) aheadOn = ahead();
        snapshot();
    }
    while (aheadOn && done < need) aheadOn = ahead();
    if (done < shortChain) {
        // Ended before shortChain candidates: the short result is the
        // whole one.
        shortLen = xbest;
        shortDist = xdist;
    }
    out.valid = true;
    out.shortLen = shortLen;
    out.shortDist = shortDist;
    out.len = xbest;
    out.dist = xdist;
}

// Candidates a walk measures alone before the next position's walk joins it.
constexpr int32_t kPairAfter = 8;

// The lazy loop before the lookahead when window and source are one buffer
// and every position of the call is non-negative (the codec's case). As in
// the greedy parse, each step starts the loads of the next position's head
// entry, its link and its first candidate's 16 bytes right after its own
// insert, so that they arrive during its walk; a step that writes a held-back
// match drops them and the step after it loads its own. The walk measures a
// candidate exactly (16 bytes at once below a best of 16, behind the 4-byte
// test at the far end of the best above), so a candidate is taken exactly
// when it beats the best. A walk that goes on past kPairAfter candidates
// while no match is held back is finished beside the next position's walk
// (walkPaired), whose result the next step then takes.
template <bool kL6>
void lazyFlatMain(LazyParser& z, int32_t limit) {
    Lz77Stream& s = z.s;
    const uint8_t* const src = s.src;
    int32_t* const head = s.head;
    int32_t* const prev = s.prev;
    const uint32_t hmask = kL6 ? Level6::hashMask : s.hashMask;
    const uint32_t wmask = kL6 ? Level6::windowMask : s.windowMask;
    const uint32_t start = s.start;
    const int32_t chain = kL6 ? Level6::chain : z.chain;
    const uint32_t good = kL6 ? Level6::good : z.good;
    const uint32_t lazyLimit = kL6 ? Level6::lazyLimit : z.lazyLimit;
    const uint32_t stopAt = kL6 ? Level6::nice : (z.nice < kMaxMatch ? z.nice : kMaxMatch);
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

    const PairLimits pairLimits{prev, wmask, stopAt, good, lazyLimit, chain};
    // Kept in memory: it is read once per step, and the loop's registers
    // are better spent on the walk.
    AheadResult pairOut{};
    pairOut.at = -1;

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
                const bool shortBudget = prevLen >= good;
                const int32_t budget = shortBudget ? chain >> 2 : chain;
                best = prevLen > 3 ? prevLen : 3;
                uint32_t d = here - uint32_t(cur.entry);
                if (pairOut.at == i && best < stopAt) {
                    // Walked beside the step before.
                    const uint32_t n = shortBudget ? pairOut.shortLen : pairOut.len;
                    if (n > best) {
                        best = n;
                        dist = shortBudget ? pairOut.shortDist : pairOut.dist;
                    }
                } else if (best < kMaxMatch && budget > 0 && d - 1u < wmask) {
                    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
                    __m128i vb = cur.bytes;
                    int32_t next = cur.next;
                    // The walk runs in two parts: the first kPairAfter
                    // candidates, then the rest, alone or (a long walk with
                    // no match held back, so that the next step will search,
                    // and the best still below the lazy limit) beside the
                    // next position's walk.
                    int32_t remaining = budget < kPairAfter ? budget : kPairAfter;
                    int32_t later = budget - remaining;
                    uint32_t farWord = load32(a + best - 3u);
                    for (;;) {
                        const uint8_t* const b = a - d;
                        if (best < 16) {
                            const uint32_t eq = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(va, vb)));
                            const uint32_t n = uint32_t(__builtin_ctz(~eq));
                            if (n == 16) [[unlikely]] {
                                best = 16 + matchLength(a + 16, b + 16, kMaxMatch - 16);
                                dist = d;
                                if (best >= stopAt) break;
                                farWord = load32(a + best - 3u);
                            } else {
                                takeIfLonger(n, d, best, dist);
                            }
                        } else if (load32(b + best - 3u) == farWord) {
                            const uint32_t n = matchLength(a, b, kMaxMatch);
                            if (n > best) {
                                best = n;
                                dist = d;
                                if (n >= stopAt) break;
                                farWord = load32(a + n - 3u);
                            }
                        }
                        if (--remaining <= 0) {
                            if (__builtin_expect(later == 0, 1)) break;
                            remaining = later;
                            later = 0;
                            const int32_t entry = next;
                            d = here - uint32_t(entry);
                            if (d - 1u >= wmask) break;
                            next = prev[uint32_t(entry) & wmask];
                            vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a - d));
                            if (prevLen <= 3 && best < lazyLimit && i + 1 < limit) [[unlikely]] {
                                WalkState w{a, here, d, next, vb, remaining, best, dist};
                                WalkState x{a + 1,    here + 1u, here + 1u - uint32_t(nxt.entry), nxt.next,
                                            nxt.bytes, 0,         0,                                0};
                                walkPaired<kL6>(pairLimits, w, x, prevLen, pairOut);
                                best = w.best;
                                dist = w.dist;
                                if (pairOut.valid) pairOut.at = i + 1;
                                break;
                            }
                            continue;
                        }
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
    s.addCounts(litLenCount, distCount);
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
        if (s.hashMask == Level6::hashMask && s.windowMask == Level6::windowMask && z.chain == Level6::chain &&
            z.good == Level6::good && z.nice == Level6::nice && z.lazyLimit == Level6::lazyLimit)
            lazyFlatMain<true>(z, limit);
        else
            lazyFlatMain<false>(z, limit);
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
