/*
 * huff_symbols.h - the deflate symbol alphabet (length and distance codes with
 * their extra bits) and the bit accumulator shared by the Huffman writer and
 * the header generator.
 *
 * Internal to the deflate family.
 */
#ifndef VOKDC_DEFLATE_HUFF_SYMBOLS_H
#define VOKDC_DEFLATE_HUFF_SYMBOLS_H

#include <stdint.h>
#include <string.h>

namespace vok::deflate {

inline constexpr int kLitLenSymbols = 286;
inline constexpr int kDistSymbols = 30;
inline constexpr int kEndOfBlock = 256;
inline constexpr int kFirstLengthSymbol = 257;

// Length codes 0..28 (symbols 257..285): smallest length - 3 and extra bits.
inline constexpr uint8_t kLengthBase[29] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 12, 14, 16,  20, 24,
                                            28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 255};
inline constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                             2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

// Distance codes 0..29: smallest distance - 1 and extra bits.
inline constexpr uint16_t kDistBase[30] = {0,   1,   2,   3,   4,    6,    8,    12,   16,    24,
                                           32,  48,  64,  96,  128,  192,  256,  384,  512,   768,
                                           1024, 1536, 2048, 3072, 4096, 6144, 8192, 12288, 16384, 24576};
inline constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                           6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

struct SymbolMaps {
    uint8_t lengthCode[256];  // by length - 3
    uint8_t distCode[512];    // by distance - 1 below 256, else 256 + ((distance - 1) >> 7)
};

constexpr SymbolMaps makeSymbolMaps() {
    SymbolMaps m{};
    for (int c = 0; c < 28; ++c) {
        for (int i = 0; i < (1 << kLengthExtra[c]); ++i) m.lengthCode[kLengthBase[c] + i] = uint8_t(c);
    }
    m.lengthCode[255] = 28;  // length 258 has a code of its own
    for (int c = 0; c < 30; ++c) {
        for (int i = 0; i < (1 << kDistExtra[c]); ++i) {
            int x = kDistBase[c] + i;
            if (x < 256) m.distCode[x] = uint8_t(c);
            else m.distCode[256 + (x >> 7)] = uint8_t(c);
        }
    }
    return m;
}

inline constexpr SymbolMaps kSymbolMaps = makeSymbolMaps();

// Slot of a distance in SymbolMaps::distCode. Distances above 32768 are not
// deflate; they are folded into range so that no table is read out of bounds.
inline uint32_t distSlot(uint32_t distance) {
    uint32_t x = (distance - 1u) & 0x7FFFu;
    return x < 256u ? x : 256u + (x >> 7);
}

// Bit order of the low n bits of code reversed (n <= 16).
constexpr uint32_t reverseBits(uint32_t code, uint32_t n) {
    uint32_t r = 0;
    for (uint32_t i = 0; i < n; ++i) {
        r = (r << 1) | (code & 1u);
        code >>= 1;
    }
    return r;
}

inline void storeLe64(uint8_t* p, uint64_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    memcpy(p, &v, 8);
#else
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
#endif
}

// Least-significant-first bit accumulator over a caller's byte buffer. Only
// whole 64-bit words of finished bits are stored while writing, so nothing is
// ever written past the last complete byte; finish() moves out the remaining
// whole bytes.
class BitAccumulator {
public:
    BitAccumulator(uint8_t* out, uint64_t bits, uint32_t count) : out_(out), acc_(bits), count_(count) {}

    // Appends n bits of v (n <= 60; v has no bits at or above n).
    inline void put(uint64_t v, uint32_t n) {
        uint32_t used = count_;
        acc_ |= v << used;
        uint32_t total = used + n;
        if (total >= 64) {
            storeLe64(out_, acc_);
            out_ += 8;
            // The bits of v that did not fit; used > 0 here because n < 64.
            acc_ = v >> (64 - used);
            total -= 64;
        }
        count_ = total;
    }

    // Writes the whole bytes still held and returns the end of the output;
    // the fewer than 8 bits left stay in bits() / count().
    uint8_t* finish() {
        while (count_ >= 8) {
            *out_++ = uint8_t(acc_);
            acc_ >>= 8;
            count_ -= 8;
        }
        return out_;
    }

    uint8_t* out() const { return out_; }
    uint64_t bits() const { return acc_; }
    uint32_t count() const { return count_; }

private:
    uint8_t* out_;
    uint64_t acc_;
    uint32_t count_;
};

}  // namespace vok::deflate

#endif
