/*
 * inflate_tables.h - layouts of the inflate decoding tables, the deflate
 * length and distance bases, and the two-level table writer shared by the
 * run-time builder and the built-in table of the fixed code.
 *
 * The two-level writer is constexpr so that the fixed table is constant data
 * produced by the same rules as every dynamic table.
 */
#ifndef VOKDC_INFLATE_TABLES_H
#define VOKDC_INFLATE_TABLES_H

#include <stdint.h>

#include <type_traits>

#include "block_ops.h"
#include "vokdc_inflate.h"

namespace vok::inflate {

// ---------------------------------------------------------------------------
// Two-level layout: byte offsets inside VokInflateContext::tables.
inline constexpr uint32_t kLitVal1 = 0x0000;   // 1024 x 8 bits
inline constexpr uint32_t kLitVal2 = 0x0400;   //  512 x 8 bits
inline constexpr uint32_t kLitInfo1 = 0x0600;  // 1024 x 8 bits
inline constexpr uint32_t kLitInfo2 = 0x0A00;  //  512 x 8 bits
inline constexpr uint32_t kDistVal1 = 0x0C00;  // 1024 x 16 bits
inline constexpr uint32_t kDistVal2 = 0x1400;  //  256 x 16 bits
inline constexpr uint32_t kDistInfo1 = 0x1600; // 1024 x 8 bits
inline constexpr uint32_t kDistInfo2 = 0x1A00; //  256 x 8 bits
inline constexpr uint32_t kTwoLevelBytes = 0x1B00;
inline constexpr uint32_t kLitSub = 512;
inline constexpr uint32_t kDistSub = 256;

// Info bytes that mark a bit pattern no usable code covers. The low nibble is
// the number of bits that decide it (the index width), so that a reservoir
// holding fewer bits waits for more input instead of failing early.
inline constexpr Vok8u kLitInvalidKind = 0x70;   // two-level and single-level literal/length
inline constexpr Vok8u kDistInvalidKind = 0xF0;  // extra-bit field 15
inline constexpr Vok8u kTwoLevelEndKind = 0x60;
inline constexpr Vok8u kSingleEndKind = 0xF0;

// Single-level layout: 2^P 16-bit literal/length entries (low byte info,
// high byte value), then 2^D distance info bytes at 2 * 2^P and 2^D 16-bit
// distance bases 1024 bytes further on.
inline constexpr uint32_t kSingleMaxLitBits = 11;
inline constexpr uint32_t kSingleMaxDistBits = 10;
inline constexpr uint32_t kSingleDistValOffset = 1024;

// ---------------------------------------------------------------------------
// Deflate length symbols 257..285 and distance codes 0..29.
inline constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                             31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
inline constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                             2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
inline constexpr uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                           33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                           1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
inline constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                           6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

struct Rev8Table {
    uint8_t v[256];
    constexpr Rev8Table() : v() {
        for (int i = 0; i < 256; ++i) {
            int r = 0;
            for (int b = 0; b < 8; ++b)
                if (i & (1 << b)) r |= 0x80 >> b;
            v[i] = static_cast<uint8_t>(r);
        }
    }
};
inline constexpr Rev8Table kRev8{};

// Reverses the low n bits of code (n <= 16).
constexpr uint32_t reverseBits(uint32_t code, uint32_t n) {
    uint32_t r = (static_cast<uint32_t>(kRev8.v[code & 0xFF]) << 8) | kRev8.v[(code >> 8) & 0xFF];
    return r >> (16 - n);
}

// ---------------------------------------------------------------------------
// Code-length histogram and canonical first codes of one alphabet.
struct CodeSet {
    uint32_t count[16] = {};
    uint32_t first[16] = {};
    uint32_t maxLen = 0;
};

// Canonical numbering: first[len] is the code of the first symbol of that
// length, in increasing symbol order.
constexpr void assignFirstCodes(CodeSet& set) {
    uint32_t code = 0;
    for (uint32_t len = 1; len <= 15; ++len) {
        set.first[len] = code;
        code = (code + set.count[len]) << 1;
    }
}

// The length check of one alphabet: 0 usable, 1 over-subscribed or
// incomplete, 2 empty. A single code of length 1 is usable.
constexpr int checkSet(const CodeSet& set) {
    if (set.maxLen == 0) return 2;
    uint32_t left = 0;
    for (uint32_t len = 1; len <= set.maxLen; ++len) {
        left = 2 * left + set.count[len];
        if (left > (1u << len)) return 1;
    }
    if (left == (1u << set.maxLen)) return 0;
    if (left == 1 && set.maxLen == 1) return 0;
    return 1;
}

constexpr bool isComplete(const CodeSet& set) {
    uint32_t left = 0;
    for (uint32_t len = 1; len <= set.maxLen; ++len) left = 2 * left + set.count[len];
    return set.maxLen != 0 && left == (1u << set.maxLen);
}

// ---------------------------------------------------------------------------
// Two-level writer. codeLengths holds litCount then distCount lengths, all
// already checked; lit and dist are their histograms. With fixedCode the
// literal/length symbols 286, 287 and distance codes 30, 31 (present only in
// the fixed code) become invalid entries. Returns false only if a sub-table
// would leave its area, which no set passing the checks does.
class TwoLevelWriter {
public:
    constexpr explicit TwoLevelWriter(Vok8u* tables) : t_(tables) {}

    constexpr bool write(const Vok16u* codeLengths, uint32_t litCount, uint32_t distCount, const CodeSet& lit,
                         const CodeSet& dist) {
        clear();
        uint32_t region[17] = {};
        region[11] = 0;
        for (uint32_t l = 11; l <= 15; ++l) {
            uint32_t next = region[l] + lit.count[l] + (1u << (l - 9));
            region[l + 1] = (next + 1) & ~1u;
        }
        uint32_t next[16] = {};
        for (uint32_t len = 1; len <= 15; ++len) next[len] = lit.first[len];
        for (uint32_t sym = 0; sym < litCount; ++sym) {
            uint32_t len = codeLengths[sym];
            if (len == 0) continue;
            uint32_t code = next[len]++;
            if (!placeLit(sym, len, code, lit, region)) return false;
        }
        for (uint32_t l = 11; l <= 15; ++l) region[l + 1] = region[l] + dist.count[l] + (1u << (l - 10));
        for (uint32_t len = 1; len <= 15; ++len) next[len] = dist.first[len];
        for (uint32_t sym = 0; sym < distCount; ++sym) {
            uint32_t len = codeLengths[litCount + sym];
            if (len == 0) continue;
            uint32_t code = next[len]++;
            if (!placeDist(sym, len, code, dist, region)) return false;
        }
        return true;
    }

    // The same table as write(), made faster for run-time builds: the codes
    // of at most 10 bits (folded ones counting their extra bits) each write
    // one entry, at their index below 2^L, in order of L; before the codes
    // of length L, the 2^(L-1) entries made so far are copied above
    // themselves, which replicates every shorter code to the indexes that
    // agree with it. Patterns no such code covers keep the invalid entry of
    // index 0 from the start. Longer codes follow as in write().
    bool writeFast(const Vok16u* codeLengths, uint32_t litCount, uint32_t distCount, const CodeSet& lit,
                   const CodeSet& dist) {
        fill(kLitVal2, 512, 0);
        fill(kLitInfo2, 512, kLitInvalidKind | 15);
        fill(kDistVal2, 512, 0);
        fill(kDistInfo2, 256, kDistInvalidKind | 15);
        // Entries by their index width: offset 2^L - 2 holds the (at most
        // 2^L) entries of width L. Index, value and info of each.
        uint16_t index[2046];
        uint16_t value[2046];
        uint8_t info[2046];
        uint32_t fillLen[11];
        uint32_t next[16] = {};
        bool longCodes = gatherShort(codeLengths, litCount, lit, litEntry, 0x80, index, value, info, fillLen, next);
        {
            Vok8u* const val = t_ + kLitVal1;
            Vok8u* const inf = t_ + kLitInfo1;
            val[0] = 0;
            inf[0] = kLitInvalidKind | 10;
            for (uint32_t l = 1; l <= 10; ++l) {
                const uint32_t half = 1u << (l - 1);
                vok::ownCopyBlock_8u(val, val + half, static_cast<int32_t>(half));
                vok::ownCopyBlock_8u(inf, inf + half, static_cast<int32_t>(half));
                for (uint32_t k = (1u << l) - 2; k < fillLen[l]; ++k) {
                    val[index[k]] = static_cast<Vok8u>(value[k]);
                    inf[index[k]] = info[k];
                }
            }
        }
        uint32_t region[17] = {};
        if (longCodes) {
            for (uint32_t l = 11; l <= 15; ++l) {
                uint32_t n = region[l] + lit.count[l] + (1u << (l - 9));
                region[l + 1] = (n + 1) & ~1u;
            }
            for (uint32_t len = 11; len <= 15; ++len) next[len] = lit.first[len];
            for (uint32_t sym = 0; sym < litCount; ++sym) {
                uint32_t len = codeLengths[sym];
                if (len <= 10) continue;
                if (!placeLit(sym, len, next[len]++, lit, region)) return false;
            }
        }

        longCodes =
            gatherShort(codeLengths + litCount, distCount, dist, distEntry, 0, index, value, info, fillLen, next);
        {
            Vok8u* const val = t_ + kDistVal1;
            Vok8u* const inf = t_ + kDistInfo1;
            val[0] = 0;
            val[1] = 0;
            inf[0] = kDistInvalidKind | 10;
            for (uint32_t l = 1; l <= 10; ++l) {
                const uint32_t half = 1u << (l - 1);
                vok::ownCopyBlock_8u(val, val + 2 * half, static_cast<int32_t>(2 * half));
                vok::ownCopyBlock_8u(inf, inf + half, static_cast<int32_t>(half));
                for (uint32_t k = (1u << l) - 2; k < fillLen[l]; ++k) {
                    const uint32_t i = index[k];
                    val[2 * i] = static_cast<Vok8u>(value[k]);
                    val[2 * i + 1] = static_cast<Vok8u>(value[k] >> 8);
                    inf[i] = info[k];
                }
            }
        }
        if (longCodes) {
            for (uint32_t l = 11; l <= 15; ++l) region[l + 1] = region[l] + dist.count[l] + (1u << (l - 10));
            for (uint32_t len = 11; len <= 15; ++len) next[len] = dist.first[len];
            for (uint32_t sym = 0; sym < distCount; ++sym) {
                uint32_t len = codeLengths[litCount + sym];
                if (len <= 10) continue;
                if (!placeDist(sym, len, next[len]++, dist, region)) return false;
            }
        }
        return true;
    }

private:
    Vok8u* t_;

    // For writeFast(): the codes of at most 10 bits of one set, as entries
    // listed by their index width (offset 2^L - 2 onward for width L, up to
    // fillLen[L]); a code whose extra bits fit in the 10 index bits gives one
    // entry per extra value, marked with foldedFlag. Afterwards next[len] is
    // one past the set's last code of each length. Returns whether a code is
    // longer than 10 bits.
    template <typename EntryOf>
    static bool gatherShort(const Vok16u* lengths, uint32_t count, const CodeSet& set, EntryOf entryOf,
                            uint8_t foldedFlag, uint16_t* index, uint16_t* value, uint8_t* info, uint32_t* fillLen,
                            uint32_t* next) {
        for (uint32_t l = 1; l <= 10; ++l) fillLen[l] = (1u << l) - 2;
        for (uint32_t len = 1; len <= 15; ++len) next[len] = set.first[len];
        bool longCodes = false;
        for (uint32_t sym = 0; sym < count; ++sym) {
            uint32_t len = lengths[sym];
            if (len == 0) continue;
            if (len > 10) {
                longCodes = true;
                ++next[len];
                continue;
            }
            const auto e = entryOf(sym);
            uint32_t r = reverseBits(next[len]++, len);
            if (e.extra > 0 && len + e.extra <= 10) {
                uint32_t span = len + e.extra;
                for (uint32_t x = 0; x < (1u << e.extra); ++x) {
                    uint32_t k = fillLen[span]++;
                    index[k] = static_cast<uint16_t>(r + (x << len));
                    value[k] = static_cast<uint16_t>(e.value + x);
                    info[k] = static_cast<uint8_t>(foldedFlag | span);
                }
            } else {
                uint32_t k = fillLen[len]++;
                index[k] = static_cast<uint16_t>(r);
                value[k] = static_cast<uint16_t>(e.value);
                info[k] = static_cast<uint8_t>(e.flags | (e.extra << 4) | len);
            }
        }
        return longCodes;
    }

    constexpr void fill(uint32_t offset, uint32_t n, Vok8u v) {
        if (std::is_constant_evaluated()) {
            for (uint32_t i = 0; i < n; ++i) t_[offset + i] = v;
        } else {
            vok::ownFillBlock_8u(v, t_ + offset, static_cast<int32_t>(n));
        }
    }

    // Every entry starts as an invalid pattern; codes overwrite what they reach.
    constexpr void clear() {
        fill(kLitVal1, 0x600, 0);
        fill(kLitInfo1, 1024, kLitInvalidKind | 10);
        fill(kLitInfo2, 512, kLitInvalidKind | 15);
        fill(kDistVal1, 0xA00, 0);
        fill(kDistInfo1, 1024, kDistInvalidKind | 10);
        fill(kDistInfo2, 256, kDistInvalidKind | 15);
    }

    constexpr void setLit1(uint32_t i, uint32_t value, uint32_t info) {
        t_[kLitVal1 + i] = static_cast<Vok8u>(value);
        t_[kLitInfo1 + i] = static_cast<Vok8u>(info);
    }
    constexpr void setLit2(uint32_t i, uint32_t value, uint32_t info) {
        t_[kLitVal2 + i] = static_cast<Vok8u>(value);
        t_[kLitInfo2 + i] = static_cast<Vok8u>(info);
    }
    constexpr void setDist1(uint32_t i, uint32_t value, uint32_t info) {
        t_[kDistVal1 + 2 * i] = static_cast<Vok8u>(value);
        t_[kDistVal1 + 2 * i + 1] = static_cast<Vok8u>(value >> 8);
        t_[kDistInfo1 + i] = static_cast<Vok8u>(info);
    }
    constexpr void setDist2(uint32_t i, uint32_t value, uint32_t info) {
        t_[kDistVal2 + 2 * i] = static_cast<Vok8u>(value);
        t_[kDistVal2 + 2 * i + 1] = static_cast<Vok8u>(value >> 8);
        t_[kDistInfo2 + i] = static_cast<Vok8u>(info);
    }

    // Value, info (without the length nibble) and extra bits of a symbol's
    // entry. kind: 0 plain, 1 foldable (base + extra bits).
    struct Entry {
        uint32_t value;
        uint32_t flags;
        uint32_t extra;
    };

    static constexpr Entry litEntry(uint32_t sym) {
        if (sym < 256) return {sym, 0, 0};
        if (sym == 256) return {0, kTwoLevelEndKind, 0};
        if (sym <= 285) {
            uint32_t i = sym - 257;
            return {kLengthBase[i] - 3u, 0x80u, kLengthExtra[i]};
        }
        return {0, kLitInvalidKind, 0};
    }

    static constexpr Entry distEntry(uint32_t sym) {
        if (sym < 30) return {kDistBase[sym], 0, kDistExtra[sym]};
        return {0, kDistInvalidKind, 0};
    }

    // The longest length sharing the 10-bit prefix of a code of length len.
    static constexpr uint32_t longestSharing(const CodeSet& set, uint32_t len, uint32_t prefix) {
        uint32_t l = len;
        for (uint32_t lp = len + 1; lp <= set.maxLen; ++lp) {
            if (set.count[lp] == 0) continue;
            if ((set.first[lp] >> (lp - 10)) != prefix) break;
            l = lp;
        }
        return l;
    }

    constexpr bool placeLit(uint32_t sym, uint32_t len, uint32_t code, const CodeSet& set, const uint32_t* region) {
        Entry e = litEntry(sym);
        if (len <= 10) {
            // Local cursors: the byte stores could alias t_, which would
            // otherwise be loaded again for every entry.
            Vok8u* const val = t_ + kLitVal1;
            Vok8u* const inf = t_ + kLitInfo1;
            uint32_t r = reverseBits(code, len);
            if (e.extra > 0 && len + e.extra <= 10) {
                uint32_t span = len + e.extra;
                for (uint32_t x = 0; x < (1u << e.extra); ++x)
                    for (uint32_t i = r + (x << len); i < 1024; i += 1u << span) {
                        val[i] = static_cast<Vok8u>(e.value + x);
                        inf[i] = static_cast<Vok8u>(0x80 | span);
                    }
            } else {
                const Vok8u v = static_cast<Vok8u>(e.value);
                const Vok8u info = static_cast<Vok8u>(e.flags | (e.extra << 4) | len);
                for (uint32_t i = r; i < 1024; i += 1u << len) {
                    val[i] = v;
                    inf[i] = info;
                }
            }
            return true;
        }
        uint32_t prefix = code >> (len - 10);
        uint32_t first = reverseBits(prefix, 10);
        uint32_t l = longestSharing(set, len, prefix);
        uint32_t suffix = code & ((1u << (len - 10)) - 1);
        uint32_t info = e.flags | (e.extra << 4) | len;
        uint32_t start, at, n;
        if (l > len) {
            start = region[l];
            at = start + (suffix << (l - len));
            n = 1u << (l - len);
        } else {
            start = region[len] + ((prefix - (set.first[len] >> (len - 10))) << (len - 10));
            at = start + suffix;
            n = 1;
        }
        if (at + n > kLitSub) return false;
        setLit1(first, start / 2, l);
        for (uint32_t k = 0; k < n; ++k) setLit2(at + k, e.value, info);
        return true;
    }

    constexpr bool placeDist(uint32_t sym, uint32_t len, uint32_t code, const CodeSet& set, const uint32_t* region) {
        Entry e = distEntry(sym);
        if (len <= 10) {
            Vok8u* const val = t_ + kDistVal1;
            Vok8u* const inf = t_ + kDistInfo1;
            uint32_t r = reverseBits(code, len);
            if (e.extra > 0 && len + e.extra <= 10) {
                uint32_t span = len + e.extra;
                for (uint32_t x = 0; x < (1u << e.extra); ++x)
                    for (uint32_t i = r + (x << len); i < 1024; i += 1u << span) {
                        val[2 * i] = static_cast<Vok8u>(e.value + x);
                        val[2 * i + 1] = static_cast<Vok8u>((e.value + x) >> 8);
                        inf[i] = static_cast<Vok8u>(span);
                    }
            } else {
                const Vok8u lo = static_cast<Vok8u>(e.value), hi = static_cast<Vok8u>(e.value >> 8);
                const Vok8u info = static_cast<Vok8u>(e.flags | (e.extra << 4) | len);
                for (uint32_t i = r; i < 1024; i += 1u << len) {
                    val[2 * i] = lo;
                    val[2 * i + 1] = hi;
                    inf[i] = info;
                }
            }
            return true;
        }
        uint32_t prefix = code >> (len - 10);
        uint32_t first = reverseBits(prefix, 10);
        uint32_t l = longestSharing(set, len, prefix);
        uint32_t suffix = code & ((1u << (len - 10)) - 1);
        uint32_t info = e.flags | (e.extra << 4) | len;
        uint32_t start, at, n;
        if (l > len) {
            start = region[l];
            at = start + (suffix << (l - len));
            n = 1u << (l - len);
        } else {
            start = region[len] + ((prefix - (set.first[len] >> (len - 10))) << (len - 10));
            at = start + suffix;
            n = 1;
        }
        if (at + n > kDistSub) return false;
        setDist1(first, start, l);
        for (uint32_t k = 0; k < n; ++k) setDist2(at + k, e.value, info);
        return true;
    }
};

// ---------------------------------------------------------------------------
// The built-in table of the fixed code, in the two-level layout.
struct FixedTable {
    Vok8u bytes[kTwoLevelBytes];
    constexpr FixedTable() : bytes() {
        Vok16u lengths[320] = {};
        for (int i = 0; i < 144; ++i) lengths[i] = 8;
        for (int i = 144; i < 256; ++i) lengths[i] = 9;
        for (int i = 256; i < 280; ++i) lengths[i] = 7;
        for (int i = 280; i < 288; ++i) lengths[i] = 8;
        for (int i = 288; i < 320; ++i) lengths[i] = 5;
        CodeSet lit, dist;
        lit.count[7] = 24;
        lit.count[8] = 152;
        lit.count[9] = 112;
        lit.maxLen = 9;
        dist.count[5] = 32;
        dist.maxLen = 5;
        assignFirstCodes(lit);
        assignFirstCodes(dist);
        TwoLevelWriter(bytes).write(lengths, 288, 32, lit, dist);
    }
};

}  // namespace vok::inflate

#endif
