/*
 * fastest_encode.cpp - voksDeflateLZ77FastestPrecompHeader_8u and
 * voksDeflateLZ77Fastest_8u: the single-pass deflate encoder. One hash probe
 * per position finds at most one candidate; literals and matches are coded
 * straight into the caller's destination with the caller's code tables, or
 * with the fixed deflate code when none are given.
 *
 * The bits go through a 64-bit accumulator. While more than 8 bytes of room
 * remain the fast loops store the whole accumulator word after every symbol
 * (or pair of literals) and advance by the whole bytes it held; at the end of
 * the room the careful loop writes single bytes and codes a symbol only when,
 * after the bytes that still fit, at most 16 of its bits would be left over.
 * The 16-bit pending pair therefore always holds every bit not yet written,
 * and the next call continues the stream exactly where this one stopped.
 */
#include "fastest_internal.h"
#include "huff_symbols.h"
#include "impl.h"

namespace vok::deflate::fastest {
namespace {

struct Code {
    uint32_t bits;  // bit-reversed code, with the extra bits above it where joined
    uint32_t n;     // bits in all
};

// A whole match: up to 15 + 5 + 15 + 13 bits.
struct WideCode {
    uint64_t bits;
    uint32_t n;
};

// The caller's tables (or the fixed code) in the form the loops use: a
// literal's code, a length's code joined with its extra bits, and the
// distance codes, whose extra bits depend on the exact distance.
// A distance's code by its slot in SymbolMaps::distCode: below slot 256 (one
// distance each) the code with its extra bits joined and mask 0; above, the
// code alone and the mask of the extra bits, which sit above its shift bits.
struct DistEntry {
    uint32_t bits;
    uint8_t shift;
    uint8_t n;  // bits in all
    uint16_t mask;
};

struct CodeTables {
    Code lit[256];
    Code len[256];  // by length - 3
    Code dist[30];
    DistEntry distBySlot[512];
};

// Only the low four bits of a length count and only that many bits of a
// code, so that a broken table gives wrong bits but never a wild shift.
constexpr Code codeOf(const VokDeflateCodeEntry& e) {
    uint32_t n = e.length & 15u;
    return Code{e.codeOrCount & ((1u << n) - 1u), n};
}

constexpr void joinTables(const VokDeflateCodeEntry* litLen, const VokDeflateCodeEntry* dist, CodeTables& t) {
    for (int b = 0; b < 256; ++b) t.lit[b] = codeOf(litLen[b]);
    for (int x = 0; x < 256; ++x) {
        uint32_t lc = kSymbolMaps.lengthCode[x];
        Code c = codeOf(litLen[kFirstLengthSymbol + lc]);
        t.len[x] = Code{c.bits | (uint32_t(x - kLengthBase[lc]) << c.n), c.n + kLengthExtra[lc]};
    }
    for (int k = 0; k < kDistSymbols; ++k) t.dist[k] = codeOf(dist[k]);
    for (int x = 0; x < 512; ++x) {
        const uint32_t dc = kSymbolMaps.distCode[x];
        const Code c = t.dist[dc];
        const uint32_t e = kDistExtra[dc];
        if (x < 256) t.distBySlot[x] = DistEntry{c.bits | ((uint32_t(x) - kDistBase[dc]) << c.n), 0, uint8_t(c.n + e), 0};
        else t.distBySlot[x] = DistEntry{c.bits, uint8_t(c.n), uint8_t(c.n + e), uint16_t((1u << e) - 1u)};
    }
}

// The fixed code of deflate: literal/length 0-143 in 8 bits from 0x30,
// 144-255 in 9 bits from 0x190, 256-279 in 7 bits from 0, 280-287 in 8 bits
// from 0xC0; distances in 5 bits; stored bit-reversed.
constexpr CodeTables makeFixedTables() {
    VokDeflateCodeEntry lit[kLitLenSymbols]{};
    VokDeflateCodeEntry dist[kDistSymbols]{};
    for (int s = 0; s < kLitLenSymbols; ++s) {
        uint32_t code, n;
        if (s < 144) code = 0x30u + uint32_t(s), n = 8;
        else if (s < 256) code = 0x190u + uint32_t(s - 144), n = 9;
        else if (s < 280) code = uint32_t(s - 256), n = 7;
        else code = 0xC0u + uint32_t(s - 280), n = 8;
        uint32_t r = 0;
        for (uint32_t k = 0; k < n; ++k) r |= ((code >> k) & 1u) << (n - 1u - k);
        lit[s] = VokDeflateCodeEntry{uint16_t(r), uint16_t(n)};
    }
    for (int s = 0; s < kDistSymbols; ++s) {
        uint32_t r = 0;
        for (uint32_t k = 0; k < 5; ++k) r |= ((uint32_t(s) >> k) & 1u) << (4u - k);
        dist[s] = VokDeflateCodeEntry{uint16_t(r), 5};
    }
    CodeTables t{};
    joinTables(lit, dist, t);
    return t;
}

constexpr CodeTables kFixedTables = makeFixedTables();

// CRC-32C of the 4 bytes at p from a zero register, as hashWord() before the
// mask; the word is the instruction's memory operand, so that it needs no
// register of its own.
inline uint32_t crcAt(const uint8_t* p) {
    typedef uint32_t __attribute__((may_alias, aligned(1))) Word;
    uint32_t v = 0;
    __asm__("crc32l %1, %0" : "+r"(v) : "m"(*reinterpret_cast<const Word*>(p)));
    return v;
}

inline uint64_t load64(const uint8_t* p) {
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}

// A match's bits: length code and extra bits, then distance code and extra
// bits (the low bits of distance - 1).
inline WideCode matchCode(const CodeTables& t, uint32_t length, uint32_t distance) {
    const Code l = t.len[length - 3u];
    const uint32_t dc = kSymbolMaps.distCode[distSlot(distance)];
    const Code dcode = t.dist[dc];
    const uint32_t e = kDistExtra[dc];
    const uint32_t dv = dcode.bits | (((distance - 1u) & ((1u << e) - 1u)) << dcode.n);
    return WideCode{l.bits | (uint64_t(dv) << l.n), l.n + dcode.n + e};
}

// The fast loop of a source whose history lies straight before it (the
// window is the source buffer) at stream positions below 2^31: an entry at
// the floor then lies windowSize or more back, so one comparison tells a
// candidate. A step takes two positions: after a literal the next position
// is probed at once and two literals share one store of the accumulator.
// Hashes are taken with the words as memory operands; the first 8 bytes of
// a candidate settle most match lengths. The loop runs in stretches of as
// many steps as surely fit in the room (a symbol writes at most 6 whole
// bytes), with one test per step. The masks are compile-time constants for
// the codec's table and window sizes (0: taken from the state). kFold reads
// the candidate at the distance folded into the window before knowing that
// it is one, which shortens the work from one match to the next; it serves
// positions with a window's worth of this call's own source before them, so
// that every such read lies within the source, among the windowSize - 1
// bytes before the position or at it.
struct FlatLoop {
    const uint8_t* p;      // next position; 8 bytes and 258 of lookahead are readable below limit
    const uint8_t* limit;
    uint32_t here;         // stream position of p
    int32_t* tab;
    uint32_t hmask;
    uint32_t wmask;
    const CodeTables* codes;
    uint8_t* o;
    uint8_t* stop;         // 8 bytes before the end of the room
    uint64_t bits;
    uint32_t count;
};

template <uint32_t kHashMask, uint32_t kWindowMask, bool kFold>
__attribute__((noinline)) void flatLoop(FlatLoop& f) {
    const uint8_t* p = f.p;
    // Steps of two positions start below last; the positions from there to
    // limit are left to the careful loop. The position after a match then
    // always has 4 source bytes, and its word is read without a test.
    const uint8_t* const last = f.limit - 4;
    uint32_t here = f.here;
    int32_t* const tab = f.tab;
    const uint32_t hmask = kHashMask ? kHashMask : f.hmask;
    const uint32_t wmask = kWindowMask ? kWindowMask : f.wmask;
    // A copy in this frame is addressed from the stack pointer, which leaves
    // one more register to the loop.
    const CodeTables codes = *f.codes;
    uint8_t* o = f.o;
    uint8_t* const stop = f.stop;
    uint64_t bits = f.bits;
    uint32_t count = f.count;
    const uint8_t* stretchEnd = p;

    auto flush = [&]() __attribute__((always_inline)) {
        storeLe64(o, bits);
        o += count >> 3;
        bits >>= count & 56u;
        count &= 7u;
    };
    // Whether the entry at distance d starts a match for the position at
    // stream position ah, diff being the first 4 bytes there XOR those at the
    // position: they are equal and it is a candidate. kFold folded the
    // distance into the window, so the bytes were read at once and the
    // distance is tested only when they agree; else a non-candidate compared
    // the position with itself and fails on the distance test folded into
    // the comparison. A candidate is an entry from 0 to ah - 1 (an entry
    // below 0 names no byte of the stream) less than windowSize back, so
    // d - 1 < min(ah, windowSize - 1) is the whole test.
    auto reach = [&](uint32_t ah) __attribute__((always_inline)) { return ah < wmask ? ah : wmask; };
    auto startsMatch = [&](uint32_t d, uint32_t ah, uint32_t diff) __attribute__((always_inline)) {
        if (kFold) return diff == 0 && d - 1u < wmask;
        return (diff | (0u - uint32_t(d - 1u >= reach(ah)))) == 0;
    };
    // The candidate bytes of entry e for the position at (stream position
    // ah). kFold: the distance masked to the window, which is the distance
    // itself for a candidate: whatever the entry, the bytes lie within the
    // windowSize - 1 bytes before the position (kFold serves positions with
    // a window's worth of this call's own source before them, so all of it
    // lies in the caller's buffer: the history before the source may hold
    // only what the table names) or at the position itself. Else a
    // non-candidate gives the position itself.
    auto candidate = [&](const uint8_t* at, uint32_t ah, int32_t e) __attribute__((always_inline)) {
        const uint32_t d = ah - uint32_t(e);
        if (kFold) return at - (d & wmask);
        return at - (d & (0u - uint32_t(d - 1u < reach(ah))));
    };
    // A match at m (stream position mh, distance d, candidate bytes at b,
    // hNext the hash of m + 1, x the first 8 bytes at m XOR those at b, the
    // low 4 known to be equal): its three insertions, its code, and the next
    // position, whose hash it returns. The first 8 bytes settle most lengths;
    // for those below 8 the hashes of the four positions that can follow
    // (masked to at most 16 bits each) are taken beside the length and one
    // is picked by it, so that the next probe does not wait for a load and a
    // CRC after the length is known.
    auto match = [&](const uint8_t* m, uint32_t mh, uint32_t d, const uint8_t* b, uint32_t hNext, uint64_t x)
                     __attribute__((always_inline)) {
        uint32_t n, hAfter;
        if (x != 0) {
            n = uint32_t(__builtin_ctzll(x)) >> 3;
            const uint64_t packed = uint64_t(crcAt(m + 4) & hmask) | (uint64_t(crcAt(m + 5) & hmask) << 16) |
                                    (uint64_t(crcAt(m + 6) & hmask) << 32) | (uint64_t(crcAt(m + 7) & hmask) << 48);
            hAfter = uint32_t(packed >> ((n & 3u) * 16u)) & 0xFFFFu;
        } else {
            n = 8u + commonPrefix(m + 8, b + 8, kMaxMatch - 8u);
            hAfter = crcAt(m + n) & hmask;
        }
        tab[hNext] = int32_t(mh + 1u);
        tab[crcAt(m + 2) & hmask] = int32_t(mh + 2u);
        tab[crcAt(m + 3) & hmask] = int32_t(mh + 3u);
        const Code l = codes.len[n - 3u];
        const uint32_t dm = d - 1u;
        const DistEntry de = codes.distBySlot[dm < 256u ? dm : 256u + (dm >> 7)];
        const uint64_t dv = de.bits | ((dm & de.mask) << de.shift);
        bits |= (l.bits | (dv << l.n)) << count;
        count += l.n + de.n;
        flush();
        p = m + n;
        here = mh + n;
        return hAfter;
    };

    while (p < last && o < stop) {
        // Two symbols at most per step, and each step starts below
        // stretchEnd, so that every symbol of the stretch fits.
        const size_t fit = size_t(stop - o) / 6u;
        if (fit < 2) break;
        stretchEnd = fit - 1u >= size_t(last - p) ? last : p + (fit - 1u);
        uint32_t h = crcAt(p) & hmask;
        do {
            const uint64_t w = load64(p);
            const int32_t e0 = tab[h];
            tab[h] = int32_t(here);
            const uint32_t h1 = crcAt(p + 1) & hmask;
            const uint32_t d0 = here - uint32_t(e0);
            const uint8_t* const b0 = candidate(p, here, e0);
            if (startsMatch(d0, here, load32(b0) ^ uint32_t(w))) {
                h = match(p, here, d0, b0, h1, load64(b0) ^ w);
                continue;
            }
            // A literal at p; then the position after it.
            const Code c0 = codes.lit[uint8_t(w)];
            const int32_t e1 = tab[h1];
            tab[h1] = int32_t(here + 1u);
            const uint32_t h2 = crcAt(p + 2) & hmask;
            const uint32_t d1 = here + 1u - uint32_t(e1);
            const uint8_t* const b1 = candidate(p + 1, here + 1u, e1);
            bits |= uint64_t(c0.bits) << count;
            count += c0.n;
            if (startsMatch(d1, here + 1u, load32(b1) ^ uint32_t(w >> 8))) {
                flush();
                h = match(p + 1, here + 1u, d1, b1, h2, load64(b1) ^ load64(p + 1));
                continue;
            }
            const Code c1 = codes.lit[uint8_t(w >> 8)];
            bits |= uint64_t(c1.bits) << count;
            count += c1.n;
            flush();
            p += 2;
            here += 2u;
            h = h2;
        } while (p < stretchEnd);
    }
    f.p = p;
    f.here = here;
    f.o = o;
    f.bits = bits;
    f.count = count;
}

// The flat loop with the masks as constants for the codec's table sizes
// (4096 or 8192 entries with a 32 KiB window), else taken from the state.
template <bool kFold>
void runFlatLoop(FlatLoop& f) {
    if (f.wmask == 32767u && f.hmask == 4095u) flatLoop<4095u, 32767u, kFold>(f);
    else if (f.wmask == 32767u && f.hmask == 8191u) flatLoop<8191u, 32767u, kFold>(f);
    else flatLoop<0u, 0u, kFold>(f);
}

struct Encoder {
    SourceView v;
    int32_t* table;
    uint32_t hashMask;
    int32_t len;  // source bytes
    const CodeTables* t;
    uint8_t* out;
    uint8_t* end;
    uint64_t acc;
    uint32_t cnt;

    int32_t positionOf(int32_t i) const { return int32_t(v.start + uint32_t(i)); }
    uint32_t room() const { return uint32_t(end - out); }

    // Whole bytes leave the accumulator while room lasts.
    void drainBytes() {
        while (cnt >= 8 && out < end) {
            *out++ = uint8_t(acc);
            acc >>= 8;
            cnt -= 8;
        }
    }

    // After n more bits and the bytes that would still fit, at most 16 bits
    // may be left for the pending pair.
    bool fits(uint32_t n) const { return uint64_t(cnt) + n <= 16u + 8u * uint64_t(room()); }

    void put(Code c) {
        acc |= uint64_t(c.bits) << cnt;
        cnt += c.n;
    }
    void put(WideCode c) {
        acc |= c.bits << cnt;
        cnt += c.n;
    }

    // The three positions after a match, each while 4 source bytes remain.
    void insertAfterMatch(int32_t i) {
        if (i + 7 <= len) {
            table[hashWord(v.src + i + 1, hashMask)] = positionOf(i + 1);
            table[hashWord(v.src + i + 2, hashMask)] = positionOf(i + 2);
            table[hashWord(v.src + i + 3, hashMask)] = positionOf(i + 3);
            return;
        }
        for (int32_t q = i + 1; q <= i + 3 && q + 4 <= len; ++q) table[hashWord(v.src + q, hashMask)] = positionOf(q);
    }

    // Fast loop: offsets below limit (so that 258 bytes can be compared
    // without a bounds check) while more than 8 bytes of room remain; the
    // accumulator holds fewer than 8 bits between symbols. The candidate
    // tests are folded into one comparison of the first 4 bytes (an entry
    // that is no candidate is compared against bytes that cannot match), so
    // that a literal costs one branch. kFlat: the window and the source are
    // one buffer, so every candidate is read straight.
    template <bool kFlat>
    int32_t fastLoopIn(int32_t i, int32_t limit) {
        // Everything the loop touches lives in locals: the byte stores into
        // the destination could alias the members, which would then be
        // reloaded after every symbol.
        const uint8_t* const src = v.src;
        const uint32_t wmask = v.windowMask;
        const uint32_t start = v.start;
        const uint32_t hmask = hashMask;
        int32_t* const tab = table;
        const CodeTables& codes = *t;
        uint8_t* o = out;
        uint8_t* const stop = end - 8;
        uint64_t bits = acc;
        uint32_t count = cnt;
        // The next position's word and hash are taken before this one is
        // decided, so that after a literal they are already at hand (below
        // limit, a + 5 bytes lie inside the source).
        uint32_t wa = i < limit ? load32(src + i) : 0;
        uint32_t h = _mm_crc32_u32(0u, wa) & hmask;
        while (i < limit && o < stop) {
            const uint8_t* a = src + i;
            const int32_t entry = tab[h];
            const uint32_t here = start + uint32_t(i);
            tab[h] = int32_t(here);
            const uint32_t waNext = load32(a + 1);
            const uint32_t hNext = _mm_crc32_u32(0u, waNext) & hmask;
            const uint32_t d = here - uint32_t(entry);
            const uint32_t near = uint32_t(entry >= 0) & uint32_t(d - 1u < wmask);
            const uint32_t direct = near & uint32_t(kFlat || uint32_t(i) >= d);
            // Selects without branches: no candidate reads a itself and
            // compares it against its own complement.
            const uint32_t dSel = d & (0u - direct);
            const uint8_t* b = a - dSel;
            const uint32_t wb = load32(b) ^ (direct - 1u);
            uint32_t n = 0;
            if (wa == wb) {
                n = commonPrefix(a, b, kMaxMatch);
            } else if (!kFlat && near && !direct) {
                n = v.measure<false>(i, d, kMaxMatch);
            }
            if (n >= kMinMatch) {
                if (i + 7 <= len) {
                    tab[_mm_crc32_u32(0u, load32(a + 1)) & hmask] = int32_t(here + 1u);
                    tab[_mm_crc32_u32(0u, load32(a + 2)) & hmask] = int32_t(here + 2u);
                    tab[_mm_crc32_u32(0u, load32(a + 3)) & hmask] = int32_t(here + 3u);
                } else {
                    insertAfterMatch(i);
                }
                const WideCode c = matchCode(codes, n, d);
                bits |= c.bits << count;
                count += c.n;
                i += int32_t(n);
                wa = i < limit ? load32(src + i) : 0u;  // no read past the source
                h = _mm_crc32_u32(0u, wa) & hmask;
            } else {
                const Code c = codes.lit[*a];
                bits |= uint64_t(c.bits) << count;
                count += c.n;
                i += 1;
                wa = waNext;
                h = hNext;
            }
            storeLe64(o, bits);
            const uint32_t whole = count >> 3;
            o += whole;
            bits >>= whole * 8u;
            count &= 7u;
        }
        out = o;
        acc = bits;
        cnt = count;
        return i;
    }

    int32_t fastLoop(int32_t i, int32_t limit) {
        if (v.win != v.src) return fastLoopIn<false>(i, limit);
        const bool plainPositions = int32_t(v.start) >= 0 && uint64_t(v.start) + uint32_t(len) <= 0x7FFFFFFFu;
        if (!plainPositions || i >= limit) return fastLoopIn<true>(i, limit);
        FlatLoop f{v.src + i, v.src + limit, v.start + uint32_t(i), table, hashMask, v.windowMask, t, out, end - 8,
                   acc, cnt};
        if (uint32_t(i) <= v.windowMask) {
            // The first window of this call's source: candidates are read
            // only once known, since nothing says how much history lies
            // before the source beyond what the table names.
            const uint32_t early = v.windowMask + 1u - uint32_t(i);
            if (early < uint32_t(limit - i)) f.limit = f.p + early;
            runFlatLoop<false>(f);
            // Its steps stop up to 4 positions short of that window's end,
            // where the folded reads would reach before the source: those
            // positions go through the general loop.
            if (uint32_t(f.p - v.src) <= v.windowMask && f.p < f.limit && f.o < f.stop) {
                out = f.o;
                acc = f.bits;
                cnt = f.count;
                const int32_t j = fastLoopIn<true>(int32_t(f.p - v.src), int32_t(f.limit - v.src));
                f.p = v.src + j;
                f.here = v.start + uint32_t(j);
                f.o = out;
                f.bits = acc;
                f.count = cnt;
            }
            f.limit = v.src + limit;
        }
        if (uint32_t(f.p - v.src) > v.windowMask && f.p < f.limit && f.o < f.stop) {
            runFlatLoop<true>(f);
        }
        out = f.o;
        acc = f.bits;
        cnt = f.count;
        return int32_t(f.p - v.src);
    }

    // Careful loop: offsets below limit while room lasts; matches only with
    // 4 bytes of room or more, measured byte by byte to at most
    // min(len - i, 258) bytes. Returns false when it stopped for want of room.
    bool carefulLoop(int32_t& io, int32_t limit) {
        int32_t i = io;
        bool done = true;
        while (i < limit) {
            if (out >= end) {
                done = false;
                break;
            }
            const uint32_t h = hashWord(v.src + i, hashMask);
            uint32_t n = 0, d = 0;
            if (room() >= 4) {
                d = v.candidateDistance(i, table[h]);
                if (d != 0) {
                    uint32_t cap = uint32_t(len - i) < kMaxMatch ? uint32_t(len - i) : kMaxMatch;
                    n = v.measure<true>(i, d, cap);
                }
            }
            if (n >= kMinMatch) {
                const WideCode c = matchCode(*t, n, d);
                if (!fits(c.n)) {
                    done = false;
                    break;
                }
                table[h] = positionOf(i);
                insertAfterMatch(i);
                put(c);
                i += int32_t(n);
            } else {
                const Code c = t->lit[v.src[i]];
                if (!fits(c.n)) {
                    done = false;
                    break;
                }
                table[h] = positionOf(i);
                put(c);
                i += 1;
            }
            drainBytes();
        }
        io = i;
        return done;
    }

    // The last bytes of a final call, as literals while room lasts.
    int32_t literalTail(int32_t i) {
        while (i < len && out < end) {
            const Code c = t->lit[v.src[i]];
            if (!fits(c.n)) break;
            put(c);
            i += 1;
            drainBytes();
        }
        return i;
    }
};

// Table entry e after the stream moved back by d > 0 positions:
// max(max(e, -32768) - d, -32768), without overflow.
void rebase(int32_t* t, int32_t n, int32_t d) {
    const int32_t keepAbove = d + kNoPosition;
    for (int32_t k = 0; k < n; ++k) {
        int32_t e = t[k];
        t[k] = e > keepAbove ? e - d : kNoPosition;
    }
}

VokStatus encode(const Vok8u** ppSrc, Vok32s* pSrcLen, Vok32s* pSrcPos, const Vok8u* pWindow, Vok32s windowSize,
                 Vok32s* pHashTable, Vok32s hashSize, Vok16u* pPendingBits, Vok32u* pPendingCount, Vok8u* pDst,
                 Vok32s dstLen, Vok32u* pDstIdx, const VokDeflateCodeEntry* pLitLenTable,
                 const VokDeflateCodeEntry* pDistTable, const Vok8u* pHeader, Vok32s headerBits, Vok32s flush) {
    if (!ppSrc || !pSrcLen || !pSrcPos || !pWindow || !pHashTable || !pPendingBits || !pPendingCount || !pDst ||
        !pDstIdx || !*ppSrc)
        return vokStatusNullPointer;
    // The sizes serve as masks, so only powers of two are accepted; a
    // negative destination length is no buffer at all.
    if (!isPowerOfTwoIn(windowSize, 256, 32768) || !isPowerOfTwoIn(hashSize, 256, 65536)) return vokStatusBadSize;
    if (dstLen < 0 || *pDstIdx >= uint32_t(dstLen)) return vokStatusBadSize;
    const bool dynamic = pLitLenTable != nullptr;
    if (dynamic) {
        if (!pDistTable) return vokStatusNullPointer;
        if (pHeader && headerBits < 1) return vokStatusBadSize;
    } else if (pDistTable || pHeader) {
        return vokStatusNullPointer;
    }

    const int32_t len = *pSrcLen > 0 ? *pSrcLen : 0;
    int32_t pos = *pSrcPos;
    // Positions grow without bound: well before they reach 2^31 the stream is
    // moved back so that this call starts at windowSize.
    const uint32_t reach = uint32_t(pos) + uint32_t(windowSize) + uint32_t(len);
    if (reach >= 0x7FFFFFFFu - uint32_t(len) && pos > windowSize) {
        rebase(pHashTable, hashSize, pos - windowSize);
        pos = windowSize;
    }

    const uint32_t room = uint32_t(dstLen) - *pDstIdx;
    const uint32_t pendingCount = *pPendingCount < 16u ? *pPendingCount : 16u;
    const bool streamStart = dynamic && pos == 0;
    uint32_t headerCopy = 0;  // header bits copied, from its fourth bit on
    if (streamStart) {
        if (!pHeader) return vokStatusNullPointer;
        if (uint64_t(*pDstIdx) + (uint64_t(*pPendingCount) + uint32_t(headerBits)) / 8u + 1u > uint32_t(dstLen))
            return vokStatusBadSize;
        headerCopy = headerBits > 3 ? uint32_t(headerBits - 3) : 0u;
    }

    const Vok8u* src = *ppSrc;
    CodeTables joined;
    const CodeTables* tables = &kFixedTables;
    if (dynamic) {
        joinTables(pLitLenTable, pDistTable, joined);
        tables = &joined;
    }

    // First-literal rule, checked before anything is written: with dynamic
    // tables and a stream end within 258 bytes of position 0, the first byte
    // is coded at once when 8 bytes of room remain, and the call fails when
    // the bytes it completes would leave fewer than 8.
    bool firstLiteral = false;
    {
        const int64_t reachEnd = int64_t(pos) + len;
        if (dynamic && len >= 1 && reachEnd >= 1 && reachEnd <= 258) {
            const uint64_t bits = uint64_t(pendingCount) + headerCopy;
            const uint64_t early = bits / 8u < room ? bits / 8u : room;
            const uint64_t roomLeft = room - early;
            if (roomLeft >= 8) {
                const uint64_t whole = (bits - 8u * early + tables->lit[src[0]].n) / 8u;
                if (roomLeft - whole < 8) return vokStatusBadSize;
                firstLiteral = true;
            }
        }
    }

    Encoder e;
    e.v.src = src;
    e.v.win = pWindow;
    e.v.start = uint32_t(pos);
    e.v.windowMask = uint32_t(windowSize) - 1u;
    e.table = pHashTable;
    e.hashMask = uint32_t(hashSize) - 1u;
    e.len = len;
    e.t = tables;
    e.out = pDst;
    e.end = pDst + room;
    e.acc = uint64_t(*pPendingBits) & ((uint64_t(1) << pendingCount) - 1u);
    e.cnt = pendingCount;

    if (headerCopy != 0) {
        // The header follows the pending bits from its fourth bit on; every
        // byte it completes fits (checked above).
        uint32_t bit = 3;
        const uint32_t total = uint32_t(headerBits);
        while (bit < total) {
            const uint32_t take = (total - bit) < (8u - (bit & 7u)) ? (total - bit) : (8u - (bit & 7u));
            const uint32_t value = (uint32_t(pHeader[bit >> 3]) >> (bit & 7u)) & ((1u << take) - 1u);
            e.put(Code{value, take});
            bit += take;
            e.drainBytes();
        }
    }
    e.drainBytes();

    int32_t i = 0;
    if (firstLiteral) {
        if (len >= 4) e.table[hashWord(src, e.hashMask)] = pos;
        e.put(tables->lit[src[0]]);
        e.drainBytes();
        i = 1;
    }

    const int32_t loopLimit = len - int32_t(kMaxMatch);
    i = e.fastLoop(i, loopLimit);
    e.drainBytes();
    bool more = e.carefulLoop(i, loopLimit);
    if (more && flush >= 2) {
        more = e.carefulLoop(i, len - 3);
        if (more) i = e.literalTail(i);
    }

    *ppSrc = src + i;
    *pSrcLen -= i;
    *pSrcPos = int32_t(uint32_t(pos) + uint32_t(i));
    *pDstIdx += uint32_t(e.out - pDst);
    *pPendingBits = uint16_t(e.acc);
    *pPendingCount = e.cnt;
    return vokStatusOk;
}

}  // namespace
}  // namespace vok::deflate::fastest

namespace vok::impl {

VokStatus VOK_CALL voksDeflateLZ77FastestPrecompHeader_8u(
    const Vok8u** ppSrc, Vok32s* pSrcLen, Vok32s* pSrcPos, const Vok8u* pWindow, Vok32s windowSize,
    Vok32s* pHashTable, Vok32s hashSize, Vok16u* pPendingBits, Vok32u* pPendingCount, Vok8u* pDst, Vok32s dstLen,
    Vok32u* pDstIdx, const VokDeflateCodeEntry* pLitLenTable, const VokDeflateCodeEntry* pDistTable,
    const Vok8u* pHeader, Vok32s headerBits, Vok32s flush) {
    return deflate::fastest::encode(ppSrc, pSrcLen, pSrcPos, pWindow, windowSize, pHashTable, hashSize, pPendingBits,
                                    pPendingCount, pDst, dstLen, pDstIdx, pLitLenTable, pDistTable, pHeader,
                                    headerBits, flush);
}

VokStatus VOK_CALL voksDeflateLZ77Fastest_8u(const Vok8u** ppSrc, Vok32s* pSrcLen, Vok32s* pSrcPos,
                                             const Vok8u* pWindow, Vok32s windowSize, Vok32s* pHashTable,
                                             Vok32s hashSize, Vok16u* pPendingBits, Vok32u* pPendingCount,
                                             Vok8u* pDst, Vok32s dstLen, Vok32u* pDstIdx,
                                             const VokDeflateCodeEntry* pLitLenTable,
                                             const VokDeflateCodeEntry* pDistTable, Vok32s flush) {
    return deflate::fastest::encode(ppSrc, pSrcLen, pSrcPos, pWindow, windowSize, pHashTable, hashSize, pPendingBits,
                                    pPendingCount, pDst, dstLen, pDstIdx, pLitLenTable, pDistTable, nullptr, 0,
                                    flush);
}

}  // namespace vok::impl
