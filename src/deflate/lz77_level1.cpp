/*
 * lz77_level1.cpp - the main loop of the greedy chained parse for level 1
 * (chainLimit 4, goodLength 8, niceLength 8, lazyLimit 8) with the codec's
 * table sizes (65536-entry hash, 32768-entry window), on one buffer.
 *
 * With niceLength 8 a walk ends at the first candidate whose first 8 bytes
 * all agree, so each candidate is compared as one 8-byte word: a difference
 * gives the length of a short match (0..7) from its lowest set bit, and only
 * a candidate that agrees in all 8 bytes is measured further. The good-length
 * cut never matters at this row (a match reaching 8 ends the walk anyway).
 */
#include <type_traits>

#include "lz77_internal.h"

namespace vok::deflate {

namespace {

constexpr uint32_t kHashMask1 = 65535u;
constexpr uint32_t kWindowMask1 = 32767u;
constexpr int32_t kChain1 = 4;
constexpr uint32_t kNice1 = 8;
constexpr uint32_t kLazy1 = 8;

inline uint64_t load64(const uint8_t* p) {
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}

// Equal leading bytes of two differing 8-byte words (x = a ^ b, not 0).
inline uint32_t wordLength(uint64_t x) {
#if defined(__x86_64__)
    return uint32_t(__builtin_ctzll(x)) >> 3;
#else
    const uint32_t lo = uint32_t(x);
    return lo != 0 ? uint32_t(__builtin_ctz(lo)) >> 3 : 4u + (uint32_t(__builtin_ctz(uint32_t(x >> 32))) >> 3);
#endif
}

// The head and prev slots of an inner insert k of a match of length L: the
// tables' own when k < L, else the scratch pair; chosen with conditional
// moves, since a branch on the length follows no pattern.
template <uint32_t k>
inline void pickSlots(uint32_t L, int32_t*& hp, int32_t*& pp, int32_t* scratchHead, int32_t* scratchPrev) {
    __asm__("cmpl %[k], %[L]\n\tcmovbe %[sh], %[hp]\n\tcmovbe %[sp], %[pp]"
            : [hp] "+r"(hp), [pp] "+r"(pp)
            : [L] "r"(L), [k] "i"(k), [sh] "r"(scratchHead), [sp] "r"(scratchPrev)
            : "cc");
}

// What a step needs of its position before it walks: the hash, the head
// entry, that entry's link and the candidate's first 8 bytes (those of the
// position itself when the entry is no candidate, so that the load stays
// inside the buffer whatever the entry holds).
struct Ahead {
    uint32_t h;
    int32_t entry;
    int32_t next;
    uint64_t bytes;
};

}  // namespace

int32_t greedyLevel1Flat(Lz77Stream& s, int32_t limit) {
    const uint8_t* const src = s.src;
    int32_t* const head = s.head;
    int32_t* const prev = s.prev;
    const uint32_t start = s.start;
    uint8_t* const litLen0 = s.outLitLen;
    uint8_t* outLitLen = litLen0 + s.written;
    uint16_t* outDist = s.outDist + s.written;
    // Counted here and added to the caller's counts at the end (modulo
    // 65,536 either way), so that no count update waits for the store of
    // the one before.
    uint32_t litLenCount[286] = {};
    uint32_t distCount[30] = {};
    const int32_t room = s.room;

    auto look = [&](int32_t i) {
        Ahead x;
        const uint8_t* a = src + i;
        x.h = hashChained(a, kHashMask1);
        x.entry = head[x.h];
        x.next = prev[uint32_t(x.entry) & kWindowMask1];
        // Masked rather than selected, so that no branch waits for the entry.
        const uint32_t d = start + uint32_t(i) - uint32_t(x.entry);
        const uint32_t keep = 0u - uint32_t(d - 1u < kWindowMask1);
        x.bytes = load64(a - (d & keep));
        return x;
    };
    // Asks for the head entries of the positions 4 and 5 bytes on, where
    // most matches end, so that the step after such a match does not wait
    // for its first load.
    auto prefetchEnds = [&](int32_t i) {
        for (int32_t k = 4; k <= 5; ++k)
            _mm_prefetch(reinterpret_cast<const char*>(head + hashChained(src + i + k, kHashMask1)), _MM_HINT_T0);
    };
    auto insertAt = [&](int32_t q) {
        const uint32_t h = hashChained(src + q, kHashMask1);
        const uint32_t p = start + uint32_t(q);
        prev[p & kWindowMask1] = head[h];
        head[h] = int32_t(p);
    };
    // The chain walk of offset i from the loads in c: at most 4 candidates,
    // best from 3, a candidate taken when strictly longer; one that agrees
    // in 8 bytes ends it. Returns the length (3: no match) and sets dist.
    //
    // Deep in a run of literals (kInRun) the first entry is tested without
    // a branch too (a position there has a candidate about as often as
    // not, which no predictor follows), and the walk stops with a branch
    // once the second one is no candidate (in such data chains are mostly
    // that short, so this branch is seldom mispredicted).
    auto walk = [&](int32_t i, const Ahead& c, uint32_t& dist, auto inRun) {
        constexpr bool kInRun = decltype(inRun)::value;
        const uint8_t* const a = src + i;
        const uint32_t here = start + uint32_t(i);
        uint32_t bestLen = 3;
        uint32_t d = here - uint32_t(c.entry);
        uint64_t alive = ~uint64_t(0);
        if constexpr (kInRun) {
            alive = 0 - uint64_t(d - 1u < kWindowMask1);
        } else {
            if (d - 1u >= kWindowMask1) return bestLen;
        }
        const uint64_t av = load64(a);
        uint64_t x = (av ^ c.bytes) | ~alive;
        int32_t next = c.next;
        // The later candidates are visited without a branch on the chain's
        // end: once an entry is no candidate, alive is 0 from there on, and
        // such a candidate compares the position with itself, its
        // difference forced to all ones (a length of 0).
        for (int32_t k = 0;; ++k) {
            if (x == 0) {
                dist = d;
                return kNice1 + matchLength(a + kNice1, a - d + kNice1, kMaxMatch - kNice1);
            }
            const uint32_t n = wordLength(x);
            if (n > bestLen) {
                bestLen = n;
                dist = d;
            }
            if (k == kChain1 - 1) break;
            const int32_t entry = next;
            d = here - uint32_t(entry);
            alive &= 0 - uint64_t(d - 1u < kWindowMask1);
            if (kInRun && k == 0 && alive == 0) break;
            next = prev[uint32_t(entry) & kWindowMask1];
            x = (av ^ load64(a - (d & uint32_t(alive)))) | ~alive;
        }
        return bestLen;
    };

    int32_t i = 0;
    Ahead cur;
    int32_t stop;
    // The slots of a short match's inner inserts past its end. Set once
    // here, so that the first such insert copies a defined value.
    int32_t scratch[2] = {0, 0};
    // Each entry takes at least one position, so below stop neither the
    // limit nor the room can be reached; stop is renewed when it is.
    auto renew = [&]() {
        const int32_t written = int32_t(outLitLen - litLen0);
        if (i >= limit || written >= room) return false;
        stop = room - written < limit - i ? i + (room - written) : limit;
        return true;
    };
    // Emits the match of length L and distance dist at offset i, files its
    // inner positions and moves i past it, with cur loaded for the new
    // offset; false when the loop ends there.
    auto takeMatch = [&](uint32_t L, uint32_t dist) __attribute__((always_inline)) {
        const int32_t to = i + int32_t(L);
        // After a short match the next position's head entry, its link and
        // its candidate's bytes are loaded now, so that they arrive during
        // the inner inserts below; they stand if those inserts changed
        // neither the head entry nor the link (an inner position can be the
        // entry only in a table that names positions not yet reached).
        // After a longer match, which files few or no inner positions, only
        // the head entry is asked for.
        const bool shortMatch = dist >= L && L <= kLazy1;
        Ahead early{};
        if (to < limit) {
            if (shortMatch) early = look(to);
            else _mm_prefetch(reinterpret_cast<const char*>(head + hashChained(src + to, kHashMask1)), _MM_HINT_T0);
        }
        *outLitLen++ = uint8_t(L - 3u);
        *outDist++ = uint16_t(dist);
        ++litLenCount[257u + kLz77Codes.lengthCode[L - 3u]];
        {
            // The slot of distanceCode, chosen with a mask (a select became
            // a branch on the distance).
            const uint32_t x = dist - 1u;
            const uint32_t far = 0u - uint32_t(x >= 256u);
            ++distCount[kLz77Codes.distCode[(x & ~far) | ((256u + (x >> 7)) & far)]];
        }
        if (shortMatch) {
            // L - 1 inner positions, at least 3.
            insertAt(i + 1);
            insertAt(i + 2);
            insertAt(i + 3);
            // The other four are made whatever the length, those past the
            // match into the scratch pair.
            auto insertIf = [&](auto kk) {
                constexpr uint32_t k = decltype(kk)::value;
                const int32_t q = i + int32_t(k);
                const uint32_t p = start + uint32_t(q);
                int32_t* hp = head + hashChained(src + q, kHashMask1);
                int32_t* pp = prev + (p & kWindowMask1);
                pickSlots<k>(L, hp, pp, &scratch[0], &scratch[1]);
                *pp = *hp;
                *hp = int32_t(p);
            };
            insertIf(std::integral_constant<uint32_t, 4>{});
            insertIf(std::integral_constant<uint32_t, 5>{});
            insertIf(std::integral_constant<uint32_t, 6>{});
            insertIf(std::integral_constant<uint32_t, 7>{});
        } else if (dist < L && dist <= kLazy1) {
            // A run: only its last positions.
            const int32_t f = int32_t(L - dist) - 3;
            for (int32_t q = i + (f > 1 ? f : 1); q < to; ++q) insertAt(q);
        }
        i = to;
        if (i >= stop && !renew()) return false;
        if (shortMatch && head[early.h] == early.entry && prev[uint32_t(early.entry) & kWindowMask1] == early.next)
            cur = early;
        else
            cur = look(i);
        return true;
    };

    // One step in a run of literals; says whether it emitted a literal or
    // a match, or ended the loop.
    constexpr int kStepLiteral = 0, kStepMatch = 1, kStepEnd = 2;
    auto runStep = [&](auto inRun) __attribute__((always_inline)) {
        const uint32_t here = start + uint32_t(i);
        prev[here & kWindowMask1] = cur.entry;
        head[cur.h] = int32_t(here);
        const Ahead nxt = look(i + 1);
        _mm_prefetch(reinterpret_cast<const char*>(head + hashChained(src + i + 2, kHashMask1)), _MM_HINT_T0);
        prefetchEnds(i);
        uint32_t dist = 0;
        const uint32_t L = walk(i, cur, dist, inRun);
        if (L >= kMinChainedMatch) return takeMatch(L, dist) ? kStepMatch : kStepEnd;
        *outLitLen++ = src[i];
        *outDist++ = 0;
        ++litLenCount[src[i]];
        ++i;
        if (i >= stop && !renew()) return kStepEnd;
        cur = nxt;
        return kStepLiteral;
    };

    if (!renew()) return i;
    cur = look(0);
    for (;;) {
        // A position after a match (or the first): its own loads are in cur.
        {
            const uint32_t here = start + uint32_t(i);
            prev[here & kWindowMask1] = cur.entry;
            head[cur.h] = int32_t(here);
            prefetchEnds(i);
            uint32_t dist = 0;
            const uint32_t L = walk(i, cur, dist, std::false_type{});
            if (L >= kMinChainedMatch) {
                if (!takeMatch(L, dist)) goto done;
                continue;
            }
            *outLitLen++ = src[i];
            *outDist++ = 0;
            ++litLenCount[src[i]];
            ++i;
            if (i >= stop && !renew()) goto done;
            cur = look(i);
        }
        // A run of literals: each step starts the loads of the next
        // position, which a literal here makes the next step's. The first
        // step after a literal walks as above; from the second on, the walk
        // of a run (a longer run of literals is a sign of data with short
        // chains).
        {
            const int r = runStep(std::false_type{});
            if (r == kStepEnd) goto done;
            if (r == kStepMatch) continue;
        }
        for (;;) {
            const int r = runStep(std::true_type{});
            if (r == kStepEnd) goto done;
            if (r == kStepMatch) break;
        }
    }
done:
    s.addCounts(litLenCount, distCount);
    s.written = int32_t(outLitLen - litLen0);
    return i;
}

}  // namespace vok::deflate
