/*
 * inflate_decode.cpp - voksInflate_8u: the resumable decoder of one deflate
 * block body.
 *
 * The decoder is a small machine of steps (symbol, length extra bits,
 * distance code, distance extra bits, copy, literal) that can stop after any
 * of them and resume from the context. At a symbol boundary with ample input
 * and output it switches to a fast loop: 64-bit reservoir refilled a word at
 * a time, and matches copied with 16-byte moves that may overrun the match
 * end but never the destination. A call with enough input first turns the
 * block's first-level entries into 32-bit words on its stack, one load per
 * code (or per literal and the length after it, where both codes fit 11
 * bits), and runs the loop on them; a short call keeps to the plain fast
 * loop, which reads the block's table directly. The fast loops are templates
 * instantiated for both table layouts.
 *
 * History: a distance first reaches back into the destination (the dstIndex
 * bytes before *dstPtr plus what this call wrote), then into the caller's
 * circular window. A distance beyond both is invalid data.
 */
#include <immintrin.h>
#include <stddef.h>
#include <string.h>

#include "impl.h"
#include "inflate_tables.h"

namespace vok::impl {

namespace {

using namespace vok::inflate;

constexpr FixedTable kFixed{};

// Output room the fast loop needs per round: two literals, the longest
// length a table can express (255 + 3 plus 5 extra bits) and the overrun of
// the wide copies (up to 31 bytes).
constexpr ptrdiff_t kFastOutRoom = 352;
// Input the fast loop needs per round: two 8-byte refills, the second at
// most 7 bytes after the first.
constexpr ptrdiff_t kFastInRoom = 16;

enum Step : uint32_t {
    kStepEnd = 0,
    kStepSymbol = 1,
    kStepLengthExtra = 2,
    kStepDistance = 3,
    kStepDistanceExtra = 4,
    kStepCopy = 5,
    kStepLiteral = 6,
    kStepInvalid = 7,
};

enum SymKind : uint32_t { kLiteral, kLength, kEnd, kInvalid };

// A decoded table entry: bits to consume, kind, value (literal byte, length
// before extra bits, distance before extra bits) and extra-bit count.
struct Sym {
    uint32_t bits;
    uint32_t kind;
    uint32_t value;
    uint32_t extra;
};

inline uint16_t load16(const Vok8u* p) {
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}

inline uint64_t load64(const Vok8u* p) {
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}

inline void copy16(Vok8u* dst, const Vok8u* src) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_loadu_si128(reinterpret_cast<const __m128i*>(src)));
}

inline void copy32(Vok8u* dst, const Vok8u* src) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src)));
}

inline uint64_t lowMask(uint32_t n) { return (uint64_t{1} << n) - 1; }

// Reverses the low n (1..5) bits: the sub-table index is read most
// significant bit first.
inline uint32_t reverseSmall(uint32_t x, uint32_t n) { return kRev8.v[x] >> (8 - n); }

// Entry words of the fast loop, made per call from the block's table so
// that one 32-bit load gives everything a symbol needs: bits 0-5 the bits
// to consume (codes and extra bits together), bit 7 literal, bit 6 length,
// bits 8-13 the bits before the extra bits (so that the extra bits are
// the bits between there and the bits to consume), bits 16-31 the value (literal byte, length - 3 before extra bits, distance
// before extra bits). A literal/length word with both bits 6 and 7 is a
// literal followed by a length whose code the same index covers: length
// value in bits 16-23, the literal in bits 24-31. A literal/length word
// without bits 6 and 7, or a distance word 0, sends the symbol through the
// block's table.
constexpr uint32_t kEntryLiteral = 0x80;
constexpr uint32_t kEntryLength = 0x40;
constexpr uint32_t kEntryDistance = 0x80;

// The extra bits of a word, from the reservoir as it was before the word's
// bits were consumed: those between the word's offset and its total.
inline uint32_t extraBits(uint64_t saved, uint32_t w) {
    return static_cast<uint32_t>((saved & ((uint64_t{1} << (w & 63)) - 1)) >> ((w >> 8) & 63));
}

// a if cond, else b, without a branch: the entry words are made from
// table bytes no predictor can guess.
inline uint32_t select(bool cond, uint32_t a, uint32_t b) {
    uint32_t m = 0u - static_cast<uint32_t>(cond);
    return (a & m) | (b & ~m);
}

inline uint32_t entryLiteral(uint32_t bits, uint32_t value) {
    return bits | kEntryLiteral | (bits << 8) | (value << 16);
}
inline uint32_t entryLength(uint32_t bits, uint32_t extra, uint32_t value) {
    return (bits + extra) | kEntryLength | (bits << 8) | (value << 16);
}
inline uint32_t entryDistance(uint32_t bits, uint32_t extra, uint32_t value) {
    return (bits + extra) | kEntryDistance | (bits << 8) | (value << 16);
}

// Two-level layout (dynamic tables and the fixed table). Every lookup needs
// at most 15 bits of b.
struct TwoLevel {
    const Vok8u* t;
    static constexpr uint32_t litWidth = 10;
    static constexpr uint32_t distWidth = 10;

    // Index width of the second-level lookup the next bits need, 0 if none.
    uint32_t litSub(uint64_t b) const {
        uint32_t info = t[kLitInfo1 + (static_cast<uint32_t>(b) & 1023)];
        return info - 11u < 5u ? info : 0;
    }
    uint32_t distSub(uint64_t b) const {
        uint32_t len = t[kDistInfo1 + (static_cast<uint32_t>(b) & 1023)] & 15u;
        return len > 10 ? len : 0;
    }

    // Raw info byte and value of the entry for the next bits, through the
    // second level where the first level points there.
    void rawLit(uint64_t b, uint32_t& info, uint32_t& value) const {
        uint32_t i = static_cast<uint32_t>(b) & 1023;
        info = t[kLitInfo1 + i];
        value = t[kLitVal1 + i];
        if (info - 11u < 5u) [[unlikely]] {  // kind 0 with a length field of 11..15: sub-table
            uint32_t n = info - 10;
            uint32_t sub = (value * 2 + reverseSmall(static_cast<uint32_t>(b >> 10) & ((1u << n) - 1), n)) &
                           (kLitSub - 1);
            info = t[kLitInfo2 + sub];
            value = t[kLitVal2 + sub];
        }
    }
    static bool isEnd(uint32_t info) { return (info >> 4) == 6; }

    // Entry tables of the fast loop: one word per first-level index.
    static constexpr uint32_t entryLitBits = 10;
    static constexpr uint32_t entryDistBits = 10;
    uint32_t litEntry(uint32_t i) const {
        uint32_t info = t[kLitInfo1 + i];
        uint32_t value = t[kLitVal1 + i];
        uint32_t lit = entryLiteral(info & 15, value);
        uint32_t len = entryLength(info & 15, ((info >> 4) - 8) & 7, value);
        // Sub-tables, end of block and invalid kinds get 0.
        return select(info <= 10, lit, select(info - 0x80u < 0x60u, len, 0));
    }
    uint32_t distEntry(uint32_t i) const {
        uint32_t info = t[kDistInfo1 + i];
        uint32_t w = entryDistance(info & 15, info >> 4, load16(t + kDistVal1 + 2 * i));
        return select((info & 15) <= 10 && (info >> 4) < 14, w, 0);
    }

    // All 1024 words of litEntry and of distEntry, 16 and 8 at a time: the
    // words are made for every block, so their cost counts on small blocks.
    void litEntries(uint32_t* out) const {
        const __m128i low4 = _mm_set1_epi8(0x0F);
        const __m128i zero = _mm_setzero_si128();
        for (uint32_t i = 0; i < 1024; i += 16) {
            __m128i info = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + kLitInfo1 + i));
            __m128i value = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + kLitVal1 + i));
            __m128i bits = _mm_and_si128(info, low4);
            __m128i kind = _mm_and_si128(_mm_srli_epi16(info, 4), low4);
            __m128i extra = _mm_and_si128(_mm_sub_epi8(kind, _mm_set1_epi8(8)), _mm_set1_epi8(7));
            __m128i isLit = _mm_cmpeq_epi8(_mm_min_epu8(info, _mm_set1_epi8(10)), info);
            __m128i isLen = _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(info, _mm_set1_epi8(char(0x80))), info),
                                          _mm_cmpeq_epi8(_mm_min_epu8(info, _mm_set1_epi8(char(0xDF))), info));
            __m128i b0 = _mm_or_si128(
                _mm_and_si128(isLit, _mm_or_si128(bits, _mm_set1_epi8(char(kEntryLiteral)))),
                _mm_and_si128(isLen, _mm_or_si128(_mm_add_epi8(bits, extra), _mm_set1_epi8(kEntryLength))));
            __m128i b1 = _mm_or_si128(_mm_and_si128(isLit, bits),
                                      _mm_and_si128(isLen, bits));
            __m128i b2 = _mm_and_si128(_mm_or_si128(isLit, isLen), value);
            __m128i lo = _mm_unpacklo_epi8(b0, b1), hi = _mm_unpackhi_epi8(b0, b1);
            __m128i vlo = _mm_unpacklo_epi8(b2, zero), vhi = _mm_unpackhi_epi8(b2, zero);
            __m128i* o = reinterpret_cast<__m128i*>(out + i);
            _mm_storeu_si128(o, _mm_unpacklo_epi16(lo, vlo));
            _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(lo, vlo));
            _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(hi, vhi));
            _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(hi, vhi));
        }
    }
    void distEntries(uint32_t* out) const {
        const __m128i low4 = _mm_set1_epi8(0x0F);
        for (uint32_t i = 0; i < 1024; i += 8) {
            __m128i info = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(t + kDistInfo1 + i));
            __m128i value = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + kDistVal1 + 2 * i));
            __m128i bits = _mm_and_si128(info, low4);
            __m128i extra = _mm_and_si128(_mm_srli_epi16(info, 4), low4);
            // Usable: code bits at most 10 and extra bits at most 13.
            __m128i ok = _mm_and_si128(_mm_cmpeq_epi8(_mm_min_epu8(bits, _mm_set1_epi8(10)), bits),
                                       _mm_cmpeq_epi8(_mm_min_epu8(extra, _mm_set1_epi8(13)), extra));
            __m128i b0 = _mm_or_si128(_mm_add_epi8(bits, extra), _mm_set1_epi8(char(kEntryDistance)));
            __m128i b01 = _mm_unpacklo_epi8(b0, bits);
            __m128i okw = _mm_unpacklo_epi8(ok, ok);
            __m128i* o = reinterpret_cast<__m128i*>(out + i);
            _mm_storeu_si128(o, _mm_and_si128(_mm_unpacklo_epi16(b01, value), _mm_unpacklo_epi16(okw, okw)));
            _mm_storeu_si128(o + 1, _mm_and_si128(_mm_unpackhi_epi16(b01, value), _mm_unpackhi_epi16(okw, okw)));
        }
    }

    // One literal of the fast loop: first-level literals (info 0..10) take
    // a single test; pointers and other kinds go the longer way.
    bool fastLiteral(uint64_t b, uint32_t& info, uint32_t& value) const {
        uint32_t i = static_cast<uint32_t>(b) & 1023;
        info = t[kLitInfo1 + i];
        value = t[kLitVal1 + i];
        if (info <= 10) return true;
        if (info > 15) return false;
        rawLit(b, info, value);
        return info < 0x10;
    }

    void rawDist(uint64_t b, uint32_t& info, uint32_t& value) const {
        uint32_t i = static_cast<uint32_t>(b) & 1023;
        info = t[kDistInfo1 + i];
        value = load16(t + kDistVal1 + 2 * i);
        if ((info & 15) > 10) [[unlikely]] {
            uint32_t n = (info & 15) - 10;
            uint32_t sub = (value + reverseSmall(static_cast<uint32_t>(b >> 10) & ((1u << n) - 1), n)) &
                           (kDistSub - 1);
            info = t[kDistInfo2 + sub];
            value = load16(t + kDistVal2 + 2 * sub);
        }
    }

    Sym lit(uint64_t b) const {
        uint32_t info, value;
        rawLit(b, info, value);
        uint32_t kind = info >> 4;
        if (kind == 0) return {info & 15, kLiteral, value, 0};
        if (kind - 8u < 6u) return {info & 15, kLength, value + 3, kind - 8};
        if (kind == 6) return {info & 15, kEnd, 0, 0};
        return {info & 15, kInvalid, 0, 0};
    }

    Sym dist(uint64_t b) const {
        uint32_t info, value;
        rawDist(b, info, value);
        uint32_t extra = info >> 4;
        if (extra >= 14) return {info & 15, kInvalid, 0, 0};
        return {info & 15, kLength, value, extra};
    }
};

// Single-level layout: one lookup of litLenBits (at most 11) or distBits (at
// most 10) bits.
struct SingleLevel {
    const Vok8u* t;
    uint32_t litMask;
    const Vok8u* distInfo;
    const Vok8u* distValue;
    uint32_t distMask;
    uint32_t litWidth;
    uint32_t distWidth;

    SingleLevel(const Vok8u* tables, uint32_t litBits, uint32_t distBits)
        : t(tables),
          litMask((1u << litBits) - 1),
          distInfo(tables + (2u << litBits)),
          distValue(tables + (2u << litBits) + kSingleDistValOffset),
          distMask((1u << distBits) - 1),
          litWidth(litBits),
          distWidth(distBits),
          entryLitBits(litBits),
          entryDistBits(distBits) {}

    uint32_t litSub(uint64_t) const { return 0; }
    uint32_t distSub(uint64_t) const { return 0; }

    void rawLit(uint64_t b, uint32_t& info, uint32_t& value) const {
        uint32_t e = load16(t + 2 * (static_cast<uint32_t>(b) & litMask));
        info = e & 0xFF;
        value = e >> 8;
    }
    static bool isEnd(uint32_t info) { return (info >> 4) == 15; }

    uint32_t entryLitBits;
    uint32_t entryDistBits;
    uint32_t litEntry(uint32_t i) const {
        uint32_t e = load16(t + 2 * i);
        uint32_t info = e & 0xFF;
        uint32_t lit = entryLiteral(info & 15, e >> 8);
        uint32_t len = entryLength(info & 15, ((info >> 4) - 8) & 7, e >> 8);
        // End of block and invalid kinds get 0.
        return select(info < 0x10, lit, select(info - 0x80u < 0x60u, len, 0));
    }
    uint32_t distEntry(uint32_t i) const {
        uint32_t info = distInfo[i];
        uint32_t w = entryDistance(info & 15, info >> 4, load16(distValue + 2 * i));
        return select((info >> 4) < 14, w, 0);
    }
    void litEntries(uint32_t* out) const {
        for (uint32_t i = 0; i < (1u << entryLitBits); ++i) out[i] = litEntry(i);
    }
    void distEntries(uint32_t* out) const {
        for (uint32_t i = 0; i < (1u << entryDistBits); ++i) out[i] = distEntry(i);
    }

    bool fastLiteral(uint64_t b, uint32_t& info, uint32_t& value) const {
        rawLit(b, info, value);
        return info < 0x10;
    }

    void rawDist(uint64_t b, uint32_t& info, uint32_t& value) const {
        uint32_t i = static_cast<uint32_t>(b) & distMask;
        info = distInfo[i];
        value = load16(distValue + 2 * i);
    }

    Sym lit(uint64_t b) const {
        uint32_t e = load16(t + 2 * (static_cast<uint32_t>(b) & litMask));
        uint32_t info = e & 0xFF;
        uint32_t flags = info >> 4;
        if (flags == 0) return {info & 15, kLiteral, e >> 8, 0};
        if (flags - 8u < 6u) return {info & 15, kLength, (e >> 8) + 3, flags - 8};
        if (flags == 15) return {info & 15, kEnd, 0, 0};
        return {info & 15, kInvalid, 0, 0};
    }

    Sym dist(uint64_t b) const {
        uint32_t i = static_cast<uint32_t>(b) & distMask;
        uint32_t info = distInfo[i];
        uint32_t extra = info >> 4;
        if (extra >= 14) return {info & 15, kInvalid, 0, 0};
        return {info & 15, kLength, load16(distValue + 2 * i), extra};
    }
};

// Pattern masks for matches closer than 16 bytes: byte i of a 16-byte store
// repeats history byte i mod distance; m2 gives bytes 16..31 of a 32-byte
// store.
struct PatternMasks {
    alignas(16) uint8_t m[16][16];
    alignas(16) uint8_t m2[16][16];
    constexpr PatternMasks() : m(), m2() {
        for (int d = 1; d < 16; ++d)
            for (int i = 0; i < 16; ++i) {
                m[d][i] = static_cast<uint8_t>(i % d);
                m2[d][i] = static_cast<uint8_t>((16 + i) % d);
            }
    }
};
constexpr PatternMasks kPatterns{};

// The entry tables: up to 2^11 literal/length words, then up to 2^10
// distance words.
constexpr uint32_t kEntryLitMaxBits = 11;
constexpr uint32_t kEntryLitMax = 1u << kEntryLitMaxBits;
// The distance area (1024 words) also holds the single literal/length
// words (up to 2^11) while the joined ones are made.
constexpr uint32_t kEntryWords = 2 * kEntryLitMax;
// A call makes the entry tables only with this much input: below it making
// them would cost more than they save.
constexpr ptrdiff_t kEntryMinInput = 512;

// The joined words of buildEntries. Each literal code of n1 < 11 bits has
// its lowest index r below 2^n1; its indexes r + (j << n1) take the length
// whose code the next bits j give, where it fits in the 11 - n1 bits left.
// The literal codes are listed first without branches (which of the
// indexes start a code is as hard to guess as the code itself); the words
// of one code are then made four at a time, from four consecutive single
// words, and stored at their stride.
inline void joinLiteralLengths(const uint32_t* single, uint32_t nFirst, uint32_t* words) {
    const uint32_t firstMask = nFirst - 1;
    // The shortest length code: a literal code longer than 11 bits less
    // that joins nothing, and most literal codes of a block with long
    // length codes are skipped at once.
    uint32_t shortestLength = 63;
    for (uint32_t r = 0; r < nFirst; ++r) {
        uint32_t w = single[r];
        uint32_t n2 = select((w & (kEntryLiteral | kEntryLength)) == kEntryLength, (w >> 8) & 63, 63);
        shortestLength = n2 < shortestLength ? n2 : shortestLength;
    }
    // A code of n1 bits starts at an index below 2^n1, and only codes of
    // at most 11 - shortestLength bits join: the indexes past that bound
    // start none.
    if (shortestLength > kEntryLitMaxBits) return;
    const uint32_t startBound = 1u << (kEntryLitMaxBits - shortestLength);
    const uint32_t nStarts = startBound < nFirst ? startBound : nFirst;
    uint16_t starts[kEntryLitMax];
    uint32_t n = 0;
    for (uint32_t r = 0; r < nStarts; ++r) {
        uint32_t w = single[r];
        uint32_t n1 = w & 63;
        starts[n] = static_cast<uint16_t>(r);
        n += static_cast<uint32_t>((w & (kEntryLiteral | kEntryLength)) == kEntryLiteral) &
             static_cast<uint32_t>(n1 + shortestLength <= kEntryLitMaxBits) & static_cast<uint32_t>((r >> n1) == 0);
    }
    const __m128i kindMask = _mm_set1_epi32(kEntryLength);
    const __m128i low6 = _mm_set1_epi32(63);
    const __m128i valueMask = _mm_set1_epi32(0xFF0000);
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t r = starts[k];
        const uint32_t w = single[r];
        const uint32_t n1 = w & 63;
        const uint32_t room = kEntryLitMaxBits - n1;
        const uint32_t lit = ((w & 0xFF0000) << 8) | kEntryLiteral | kEntryLength;
        const uint32_t count = 1u << room;
        uint32_t j = 0;
        if (nFirst >= 4) {
            const __m128i vn1 = _mm_set1_epi32(static_cast<int>(n1));
            const __m128i vn1hi = _mm_set1_epi32(static_cast<int>(n1 << 8));
            const __m128i vroom = _mm_set1_epi32(static_cast<int>(room + 1));
            const __m128i vlit = _mm_set1_epi32(static_cast<int>(lit));
            const __m128i vw = _mm_set1_epi32(static_cast<int>(w));
            for (; j + 4 <= count; j += 4) {
                __m128i w2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(single + (j & firstMask)));
                __m128i n2 = _mm_and_si128(_mm_srli_epi32(w2, 8), low6);
                __m128i fits = _mm_and_si128(_mm_cmpeq_epi32(_mm_and_si128(w2, kindMask), kindMask),
                                             _mm_cmpgt_epi32(vroom, n2));
                __m128i both = _mm_or_si128(
                    _mm_or_si128(_mm_add_epi32(_mm_and_si128(w2, low6), vn1), _mm_slli_epi32(n2, 8)),
                    _mm_or_si128(_mm_and_si128(w2, valueMask), vlit));
                both = _mm_add_epi32(both, vn1hi);
                __m128i v = _mm_blendv_epi8(vw, both, fits);
                uint32_t* o = words + r + (j << n1);
                o[0] = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
                o[1u << n1] = static_cast<uint32_t>(_mm_extract_epi32(v, 1));
                o[2u << n1] = static_cast<uint32_t>(_mm_extract_epi32(v, 2));
                o[3u << n1] = static_cast<uint32_t>(_mm_extract_epi32(v, 3));
            }
        }
        for (; j < count; ++j) {
            uint32_t w2 = single[j & firstMask];
            uint32_t n2 = (w2 >> 8) & 63;
            uint32_t both = (n1 + (w2 & 63)) | lit | ((n1 + n2) << 8) | (w2 & 0xFF0000);
            uint32_t fits = ((w2 >> 6) & 1) & static_cast<uint32_t>(n2 <= room);
            words[r + (j << n1)] = select(fits, both, w);
        }
    }
}

// Literal/length words for all 2^11 index values (a table of fewer index
// bits repeats), with a literal and the length after it joined where both
// codes fit the index; then the distance words.
//
// A code after a literal can be read from the index bits the literal leaves
// only if every literal and length entry that w index bits decide is
// repeated at all indexes agreeing with it in those w bits, as in every
// built table. That is checked on the table in use: stepping from index p
// to p + 2^h (h at least the entry's w) must keep such an entry unchanged.
// The loops are kept free of data-dependent branches: a table is made for
// every block, and a mispredicted branch per entry would cost more than the
// entries themselves.
template <class Layout>
void buildEntries(const Layout& layout, uint32_t* words) {
    const uint32_t nFirst = 1u << layout.entryLitBits;
    // The single words go first to the distance area, which is written last.
    uint32_t* single = words + kEntryLitMax;
    layout.litEntries(single);
    uint32_t broken = 0;
    for (uint32_t h = 0; (1u << h) < nFirst; ++h) {
        for (uint32_t p = 0; p < (1u << h); ++p) {
            uint32_t w = single[p];
            uint32_t decided = static_cast<uint32_t>((w & (kEntryLiteral | kEntryLength)) != 0) &
                               static_cast<uint32_t>(((w >> 8) & 63) <= h);
            broken |= decided & static_cast<uint32_t>(single[p + (1u << h)] != w);
        }
    }
    for (uint32_t i = 0; i < kEntryLitMax; i += nFirst) memcpy(words + i, single, nFirst * sizeof(uint32_t));
    if (!broken) joinLiteralLengths(single, nFirst, words);
    layout.distEntries(words + kEntryLitMax);
}

// Position in a circular window of windowSize bytes, next write at
// windowIndex, of the byte k (1..windowSize) bytes back.
inline uint32_t windowStartOf(uint32_t k, uint32_t windowSize, uint32_t windowIndex) {
    return k <= windowIndex ? windowIndex - k : windowSize + windowIndex - k;
}

// Stores of a replicated pattern of d (1..15) bytes advance by the largest
// multiple of d that fits 16 bytes (s) or 32 bytes (s32).
struct PatternStrides {
    uint8_t s[16];
    uint8_t s32[16];
    constexpr PatternStrides() : s(), s32() {
        for (int d = 1; d < 16; ++d) {
            s[d] = static_cast<uint8_t>(16 - 16 % d);
            s32[d] = static_cast<uint8_t>(32 - 32 % d);
        }
    }
};
constexpr PatternStrides kStrides{};

// Copies a whole match of the fast loops; inDst is the history inside the
// destination (dstIndex plus the bytes written so far), and the destination
// has at least len + 31 bytes of room. Returns false for a distance beyond
// the history.
inline bool copyMatch(Vok8u*& op, uint32_t len, uint32_t dist, uint64_t inDst, const Vok8u* window,
                      uint32_t windowSize, uint32_t windowIndex) {
    if (dist - 1u >= inDst) [[unlikely]] {  // beyond the destination, or 0
        if (dist == 0 || window == nullptr || dist - inDst > windowSize) return false;
        uint32_t k = static_cast<uint32_t>(dist - inDst);
        uint32_t pos = windowStartOf(k, windowSize, windowIndex);
        uint32_t m = len < k ? len : k;
        uint32_t first = windowSize - pos;
        if (first > m) first = m;
        memcpy(op, window + pos, first);
        memcpy(op + first, window, m - first);
        op += m;
        len -= m;
        if (len == 0) return true;
    }
    const Vok8u* src = op - dist;
    Vok8u* end = op + len;
    // The first 32 bytes go without a test: most matches end there, and
    // a loop exit that depends on the length is a costly guess. Longer
    // matches continue with 32-byte moves where the distance allows.
    if (dist >= 32) {
        copy32(op, src);
        if (len > 32) {
            op += 32;
            src += 32;
            do {
                copy32(op, src);
                op += 32;
                src += 32;
            } while (op < end);
        }
    } else if (dist >= 16) {
        copy16(op, src);
        copy16(op + 16, src + 16);
        if (len > 32) {
            op += 32;
            src += 32;
            do {
                copy16(op, src);
                op += 16;
                src += 16;
            } while (op < end);
        }
    } else {
        // Replicate the last dist bytes across a 16-byte register and
        // store it at steps that keep the pattern's phase; a longer run
        // goes on with the 32-byte pattern at its own step.
        const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        const __m128i v = _mm_shuffle_epi8(h, _mm_load_si128(reinterpret_cast<const __m128i*>(kPatterns.m[dist])));
        uint32_t stride = kStrides.s[dist];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(op), v);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(op + stride), v);
        if (len > 2 * stride) {
            op += 2 * stride;
            const __m128i v2 =
                _mm_shuffle_epi8(h, _mm_load_si128(reinterpret_cast<const __m128i*>(kPatterns.m2[dist])));
            const __m256i w = _mm256_insertf128_si256(_mm256_castsi128_si256(v), v2, 1);
            const uint32_t stride32 = kStrides.s32[dist];
            do {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(op), w);
                op += stride32;
            } while (op < end);
        }
    }
    op = end;
    return true;
}

struct Result {
    VokStatus status;
    uint32_t position;
};

template <class Layout>
class Decoder {
public:
    // Input and output cursors, the reservoir (at most 32 bits outside the
    // fast loop) and the pending values of the current step.
    const Vok8u* in;
    const Vok8u* inEnd;
    const Vok8u* inStart;
    Vok8u* out;
    Vok8u* outEnd;
    Vok8u* outStart;
    uint64_t bb;
    uint32_t bc;
    uint32_t step;
    uint32_t value;
    uint32_t distance;
    uint32_t extra;
    uint64_t dstIndex;
    const Vok8u* window;
    uint32_t windowSize;
    uint32_t windowIndex;
    Layout layout;
    // Storage for the entry tables (null: none) and whether they are made.
    uint32_t* words = nullptr;
    bool wordsReady = false;

    explicit Decoder(const Layout& l) : layout(l) {}

    Result run() {
        for (;;) {
            switch (step) {
                case kStepEnd:
                    return {vokStatusOk, vokInflateAtBlockEnd};
                case kStepSymbol: {
                    if (inEnd - in >= kFastInRoom && outEnd - out >= kFastOutRoom) {
                        if (!wordsReady && words != nullptr && inEnd - in >= kEntryMinInput) {
                            buildEntries(layout, words);
                            wordsReady = true;
                        }
                        uint32_t r = wordsReady ? entryLoop() : fastLoop();
                        if (r != kStepSymbol) {
                            step = r;
                            continue;
                        }
                    }
                    refill(layout.litWidth);
                    if (uint32_t l = layout.litSub(bb)) refill(l);
                    Sym s = layout.lit(bb);
                    // An entry longer than its index width (only in tables no
                    // build writes) takes more bytes, then looks up again.
                    while (s.bits > bc && in < inEnd) {
                        refill(s.bits - 1);
                        s = layout.lit(bb);
                    }
                    if (s.bits > bc) return {vokStatusOk, vokInflateAtSymbol};
                    consume(s.bits);
                    if (s.kind == kLiteral) {
                        value = s.value;
                        step = kStepLiteral;
                    } else if (s.kind == kLength) {
                        value = s.value;
                        extra = s.extra;
                        step = s.extra ? kStepLengthExtra : kStepDistance;
                    } else {
                        step = s.kind == kEnd ? kStepEnd : kStepInvalid;
                    }
                    continue;
                }
                case kStepLengthExtra:
                    refill(extra);
                    if (bc < extra) return suspend();
                    value += static_cast<uint32_t>(bb & lowMask(extra));
                    consume(extra);
                    step = kStepDistance;
                    continue;
                case kStepDistance: {
                    refill(layout.distWidth);
                    if (uint32_t l = layout.distSub(bb)) refill(l);
                    Sym s = layout.dist(bb);
                    while (s.bits > bc && in < inEnd) {
                        refill(s.bits - 1);
                        s = layout.dist(bb);
                    }
                    if (s.bits > bc) return suspend();
                    consume(s.bits);
                    if (s.kind == kInvalid) {
                        step = kStepInvalid;
                        continue;
                    }
                    distance = s.value;
                    extra = s.extra;
                    step = kStepDistanceExtra;
                    continue;
                }
                case kStepDistanceExtra:
                    if (extra) {
                        refill(extra);
                        if (bc < extra) return suspend();
                        distance += static_cast<uint32_t>(bb & lowMask(extra));
                        consume(extra);
                    }
                    step = kStepCopy;
                    continue;
                case kStepCopy: {
                    if (value == 0) {
                        step = kStepSymbol;
                        continue;
                    }
                    if (!historyCovers(distance)) {
                        step = kStepInvalid;
                        continue;
                    }
                    uint32_t room = static_cast<uint32_t>(outEnd - out);
                    uint32_t n = value < room ? value : room;
                    if (n == 0) return suspend();
                    copyCareful(n, distance);
                    value -= n;
                    if (value) return suspend();
                    step = kStepSymbol;
                    continue;
                }
                case kStepLiteral:
                    if (out == outEnd) return suspend();
                    *out++ = static_cast<Vok8u>(value);
                    step = kStepSymbol;
                    continue;
                default:
                    return {vokStatusDataError, 0};
            }
        }
    }

private:
    Result suspend() const { return {vokStatusOk, vokInflateInSymbol}; }

    // Before a read of w bits (a lookup of that index width, or w extra
    // bits): whole bytes while the reservoir holds no more than w bits.
    void refill(uint32_t w) {
        while (bc <= w && in < inEnd) {
            bb |= static_cast<uint64_t>(*in++) << bc;
            bc += 8;
        }
    }

    void consume(uint32_t n) {
        bb >>= n;
        bc -= n;
    }

    uint64_t written(const Vok8u* o) const { return static_cast<uint64_t>(o - outStart); }

    bool historyCovers(uint32_t dist) const {
        if (dist == 0) return false;
        uint64_t inDst = dstIndex + written(out);
        if (dist <= inDst) return true;
        return window != nullptr && dist - inDst <= windowSize;
    }

    // Start position in the window of a copy reaching k bytes into it.
    uint32_t windowStart(uint32_t k) const {
        return k <= windowIndex ? windowIndex - k : windowSize + windowIndex - k;
    }

    // Copies n bytes of a match whose distance the history covers, one byte
    // at a time.
    void copyCareful(uint32_t n, uint32_t dist) {
        uint64_t inDst = dstIndex + written(out);
        if (dist > inDst) {
            uint32_t k = static_cast<uint32_t>(dist - inDst);
            uint32_t pos = windowStart(k);
            uint32_t m = n < k ? n : k;
            n -= m;
            uint32_t first = windowSize - pos;
            if (first > m) first = m;
            memcpy(out, window + pos, first);
            memcpy(out + first, window, m - first);
            out += m;
        }
        // Forward byte order in pieces: a piece no longer than the distance
        // does not overlap its source, and once d bytes of the run are
        // written, the run repeats at every multiple of the distance up to
        // d + dist back, so each piece may double.
        uint32_t d = dist;
        while (n > 0) {
            uint32_t k = n < d ? n : d;
            memcpy(out, out - d, k);
            out += k;
            n -= k;
            d = d < 0x40000000u ? 2 * d : d;
        }
    }

    // Copies a whole match in the fast loop; the destination has at least
    // len + 31 bytes of room. Returns false for a distance beyond the
    // history.
    bool copyFast(Vok8u*& op, uint32_t len, uint32_t dist) const {
        return copyMatch(op, len, dist, dstIndex + written(op), window, windowSize, windowIndex);
    }

    // Decodes whole symbols while at least kFastInRoom input bytes and
    // kFastOutRoom output bytes remain. Returns the next step: symbol (left
    // at a boundary), end of block, or invalid. On return the whole bytes
    // this call loaded but did not use go back to the source, so the
    // reservoir again holds at most 32 bits.
    uint32_t fastLoop() {
        const Vok8u* ip = in;
        Vok8u* op = out;
        uint64_t b = bb;
        uint32_t c = bc;
        uint32_t next = kStepSymbol;
        // After a refill the reservoir holds 56..63 bits; the bits above c
        // are the stream's next bits, so overlapping loads agree.
#define VOK_REFILL()                   \
    do {                               \
        b |= load64(ip) << c;          \
        ip += (63 - c) >> 3;           \
        c |= 56;                       \
    } while (0)
        while (inEnd - ip >= kFastInRoom && outEnd - op >= kFastOutRoom) {
            VOK_REFILL();
            // Both layouts share the info coding the loop needs: below 0x10
            // a literal, 0x80..0xDF a length with (info >> 4) - 8 extra
            // bits; the low nibble is the bits to consume. Up to three
            // literals (3 x 15 bits) come from one refill; a length code and
            // its extra bits (20) still fit after two.
            uint32_t info, value;
            if (layout.fastLiteral(b, info, value)) {
                *op++ = static_cast<Vok8u>(value);
                b >>= info;
                c -= info;
                if (layout.fastLiteral(b, info, value)) {
                    *op++ = static_cast<Vok8u>(value);
                    b >>= info;
                    c -= info;
                    if (layout.fastLiteral(b, info, value)) {
                        *op++ = static_cast<Vok8u>(value);
                        b >>= info;
                        c -= info;
                        continue;
                    }
                }
            }
            if (info - 0x80u >= 0x60u) [[unlikely]] {
                if (Layout::isEnd(info)) {
                    b >>= info & 15;
                    c -= info & 15;
                    next = kStepEnd;
                } else {
                    next = kStepInvalid;
                }
                break;
            }
            uint32_t n = info & 15;
            b >>= n;
            c -= n;
            uint32_t e = (info >> 4) - 8;
            uint32_t len = value + 3 + (static_cast<uint32_t>(b) & ((1u << e) - 1));
            b >>= e;
            c -= e;
            if (c < 28) VOK_REFILL();
            layout.rawDist(b, info, value);
            e = info >> 4;
            if (e >= 14) [[unlikely]] {
                next = kStepInvalid;
                break;
            }
            n = info & 15;
            b >>= n;
            c -= n;
            uint32_t dist = value + (static_cast<uint32_t>(b) & ((1u << e) - 1));
            b >>= e;
            c -= e;
            if (!copyFast(op, len, dist)) [[unlikely]] {
                next = kStepInvalid;
                break;
            }
        }
#undef VOK_REFILL
        return leaveFast(ip, op, b, c, next);
    }

    // Hands the whole bytes loaded but not used back to the source, as far
    // as this call loaded them, and stores the cursors and reservoir.
    uint32_t leaveFast(const Vok8u* ip, Vok8u* op, uint64_t b, uint32_t c, uint32_t next) {
        uint32_t back = c >> 3;
        uint32_t loaded = static_cast<uint32_t>(ip - inStart);
        if (back > loaded) back = loaded;
        ip -= back;
        c -= 8 * back;
        in = ip;
        out = op;
        bb = b & lowMask(c);
        bc = c;
        return next;
    }

    // The fast loop on the entry tables. The next entry is looked up as soon
    // as the bits before it are consumed, ahead of the refill and of the
    // work on the current symbol, so that the chain of dependent steps is
    // one shift and one load per code. Symbols the entry tables do not hold
    // (sub-tables, end of block, invalid codes) go through the block's
    // table. Same entry and exit conditions as fastLoop.
    uint32_t entryLoop() {
        const Vok8u* ip = in;
        Vok8u* op = out;
        uint64_t b = bb;
        uint32_t c = bc;
        uint32_t next = kStepSymbol;
        // Everything the loop reads stays in locals: the output stores may
        // alias any object, so members would be loaded again after each.
        const Vok8u* const ie = inEnd;
        Vok8u* const oe = outEnd;
        const uint64_t histBase = dstIndex - reinterpret_cast<uintptr_t>(outStart);
        const Vok8u* const win = window;
        const uint32_t winSize = windowSize;
        const uint32_t winIndex = windowIndex;
        const Layout lay = layout;
        const uint32_t* lw = words;
        const uint32_t* dw = words + kEntryLitMax;
        constexpr uint32_t litMask = kEntryLitMax - 1;
        const uint32_t distMask = (1u << lay.entryDistBits) - 1;
#define VOK_REFILL()                   \
    do {                               \
        b |= load64(ip) << c;          \
        ip += (63 - c) >> 3;           \
        c |= 56;                       \
    } while (0)
        // The room is measured by pointer once per round: each round takes
        // at most 7 input bytes in its one refill and writes at most 290
        // bytes (a literal and a length of up to 289 bytes, the most a table
        // can express; the copy's overrun stays inside kFastOutRoom). Two
        // compares against fixed ends keep the cursors in registers.
        if (ie - ip < kFastInRoom || oe - op < kFastOutRoom) return leaveFast(ip, op, b, c, next);
        VOK_REFILL();
        uint32_t e = lw[b & litMask];
        for (;;) {
            // Here the reservoir holds at least 56 bits. A plain literal,
            // the most frequent word, is tested first: a run of literals
            // then goes round with one test per symbol.
            if ((e & (kEntryLiteral | kEntryLength)) == kEntryLiteral) {
                b >>= e & 63;
                c -= e & 63;
                *op++ = static_cast<Vok8u>(e >> 16);
                e = lw[b & litMask];  // at least 41 bits remain
                if ((e & (kEntryLiteral | kEntryLength)) == kEntryLiteral) {
                    b >>= e & 63;
                    c -= e & 63;
                    *op++ = static_cast<Vok8u>(e >> 16);
                    e = lw[b & litMask];  // at least 26 bits remain
                }
                if (ie - ip < kFastInRoom || oe - op < kFastOutRoom) [[unlikely]]
                    break;
                VOK_REFILL();
                continue;
            }
            if (e & kEntryLength) {
                // A length code with its extra bits takes at most 20 bits,
                // with a literal before it at most 16. The literal is
                // stored in any case and kept only if the word holds one:
                // a branch here would be a guess as hard as literal/length.
                *op = static_cast<Vok8u>(e >> 24);
                op += (e >> 7) & 1;
                uint64_t saved = b;
                b >>= e & 63;
                c -= e & 63;
                uint32_t d = dw[b & distMask];
                uint32_t len = ((e >> 16) & 0xFF) + 3 + extraBits(saved, e);
                // At least 36 bits remain: enough for any distance code
                // with its extra bits (28).
                uint32_t dist;
                if (d != 0) [[likely]] {
                    saved = b;
                    b >>= d & 63;
                    c -= d & 63;
                    dist = (d >> 16) + extraBits(saved, d);
                } else {
                    uint32_t info, value;
                    lay.rawDist(b, info, value);
                    uint32_t x = info >> 4;
                    if (x >= 14) [[unlikely]] {
                        next = kStepInvalid;
                        break;
                    }
                    uint32_t n = info & 15;
                    b >>= n;
                    c -= n;
                    dist = value + (static_cast<uint32_t>(b) & ((1u << x) - 1));
                    b >>= x;
                    c -= x;
                }
                // Nearly always enough bits remain to look up the next code
                // before the refill; otherwise it is looked up again after.
                e = lw[b & litMask];
                const bool fewBits = c < kEntryLitMaxBits;
                if (!copyMatch(op, len, dist, histBase + reinterpret_cast<uintptr_t>(op), win, winSize, winIndex)) [[unlikely]] {
                    next = kStepInvalid;
                    break;
                }
                if (ie - ip < kFastInRoom || oe - op < kFastOutRoom) [[unlikely]]
                    break;
                VOK_REFILL();
                if (fewBits) [[unlikely]]
                    e = lw[b & litMask];
                continue;
            }
            // Through the block's table: a literal or length of a sub-table,
            // the end of the block, or an invalid code.
            uint32_t info, value;
            if (lay.fastLiteral(b, info, value)) {
                *op++ = static_cast<Vok8u>(value);
                b >>= info;
                c -= info;
            } else {
                if (info - 0x80u >= 0x60u) [[unlikely]] {
                    if (Layout::isEnd(info)) {
                        b >>= info & 15;
                        c -= info & 15;
                        next = kStepEnd;
                    } else {
                        next = kStepInvalid;
                    }
                    break;
                }
                uint32_t n = info & 15;
                b >>= n;
                c -= n;
                uint32_t x = (info >> 4) - 8;
                uint32_t len = value + 3 + (static_cast<uint32_t>(b) & ((1u << x) - 1));
                b >>= x;
                c -= x;
                lay.rawDist(b, info, value);
                x = info >> 4;
                if (x >= 14) [[unlikely]] {
                    next = kStepInvalid;
                    break;
                }
                n = info & 15;
                b >>= n;
                c -= n;
                uint32_t dist = value + (static_cast<uint32_t>(b) & ((1u << x) - 1));
                b >>= x;
                c -= x;
                if (!copyMatch(op, len, dist, histBase + reinterpret_cast<uintptr_t>(op), win, winSize, winIndex)) [[unlikely]] {
                    next = kStepInvalid;
                    break;
                }
            }
            if (ie - ip < kFastInRoom || oe - op < kFastOutRoom) [[unlikely]]
                break;
            VOK_REFILL();
            e = lw[b & litMask];
        }
#undef VOK_REFILL
        return leaveFast(ip, op, b, c, next);
    }
};

template <class Layout>
VokStatus decode(const Layout& layout, const Vok8u** srcPtr, Vok32u* srcLen, Vok32u* bitBuffer, Vok32u* bitCount,
                 Vok32u windowIndex, Vok8u** dstPtr, Vok32u* dstLen, Vok32u dstIndex, VokInflatePosition* position,
                 VokInflateContext* ctx) {
    Decoder<Layout> d(layout);
    alignas(64) uint32_t words[kEntryWords];
    d.words = words;
    d.in = *srcPtr;
    d.inStart = d.in;
    d.inEnd = d.in + *srcLen;
    d.out = *dstPtr;
    d.outStart = d.out;
    d.outEnd = d.out + *dstLen;
    d.bc = *bitCount;
    d.bb = *bitBuffer & lowMask(d.bc);
    d.dstIndex = dstIndex;
    d.window = ctx->window;
    d.windowSize = ctx->windowSize;
    d.windowIndex = windowIndex;
    if (*position == vokInflateInSymbol) {
        d.step = ctx->resumeStep;
        d.value = ctx->resumeValue;
        d.distance = ctx->resumeDistance;
        d.extra = ctx->resumeExtra;
        // A saved state that no call could have left is invalid data.
        if ((d.step == kStepLengthExtra && d.extra > 5) || (d.step == kStepDistanceExtra && d.extra > 13))
            d.step = kStepInvalid;
    } else {
        d.step = kStepSymbol;
        d.value = d.distance = d.extra = 0;
    }

    Result r = d.run();

    *srcPtr = d.in;
    *srcLen = static_cast<Vok32u>(d.inEnd - d.in);
    *bitBuffer = static_cast<Vok32u>(d.bb);
    *bitCount = d.bc;
    *dstPtr = d.out;
    *dstLen = static_cast<Vok32u>(d.outEnd - d.out);
    if (r.status != vokStatusOk) return r.status;
    if (r.position == vokInflateInSymbol) {
        ctx->resumeStep = d.step;
        ctx->resumeValue = d.value;
        ctx->resumeDistance = d.distance;
        ctx->resumeExtra = d.extra;
    }
    *position = r.position;
    return vokStatusOk;
}

}  // namespace

VokStatus VOK_CALL voksInflate_8u(const Vok8u** srcPtr, Vok32u* srcLen, Vok32u* bitBuffer, Vok32u* bitCount,
                                  Vok32u windowIndex, Vok8u** dstPtr, Vok32u* dstLen, Vok32u dstIndex,
                                  VokInflatePosition* position, VokInflateContext* context) {
    if (srcPtr == nullptr || srcLen == nullptr || bitBuffer == nullptr || bitCount == nullptr || dstPtr == nullptr ||
        dstLen == nullptr || position == nullptr || context == nullptr || *srcPtr == nullptr || *dstPtr == nullptr)
        return vokStatusNullPointer;
    if (*bitCount > 32) return vokStatusBadSize;
    if (context->windowSize < windowIndex) return vokStatusBadSize;

    switch (context->tableKind) {
        case vokInflateTableFixed:
            return decode(TwoLevel{kFixed.bytes}, srcPtr, srcLen, bitBuffer, bitCount, windowIndex, dstPtr, dstLen,
                          dstIndex, position, context);
        case vokInflateTableTwoLevel:
            return decode(TwoLevel{context->tables}, srcPtr, srcLen, bitBuffer, bitCount, windowIndex, dstPtr, dstLen,
                          dstIndex, position, context);
        case vokInflateTableSingleLevel:
            // Widths no build writes would index past the tables.
            if (context->litLenBits > kSingleMaxLitBits || context->distBits > kSingleMaxDistBits)
                return vokStatusDataError;
            return decode(SingleLevel(context->tables, context->litLenBits, context->distBits), srcPtr, srcLen,
                          bitBuffer, bitCount, windowIndex, dstPtr, dstLen, dstIndex, position, context);
        default:
            return vokStatusDataError;
    }
}

}  // namespace vok::impl
