/*
 * huff_header.cpp - voksDeflateLZ77FastestGenHeader_8u: the bit string of a
 * dynamic deflate block header for two code tables.
 *
 * The 286 literal/length lengths and the 30 distance lengths are run-length
 * coded separately into code-length symbols (0-15 literally, 16 repeats of
 * the previous length, 17 and 18 runs of zeros); those symbols get their own
 * length-limited code (7 bits), whose lengths are sent in the fixed
 * permutation, trailing zeros dropped. The header always marks the block
 * final and declares all 286 + 30 lengths.
 */
#include <immintrin.h>
#include <string.h>

#include "huff_build.h"
#include "huff_symbols.h"
#include "impl.h"

namespace vok::deflate {
namespace {

constexpr int kCodeLengthSymbols = 19;
constexpr int kCodeLengthLimit = 7;
constexpr int kMaxRunSymbols = kLitLenSymbols + kDistSymbols;

constexpr uint8_t kCodeLengthOrder[kCodeLengthSymbols] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                          11, 4,  12, 3, 13, 2, 14, 1, 15};
// Extra bits of the code-length symbols 16, 17, 18.
constexpr uint8_t kRepeatExtra[3] = {2, 3, 7};

struct RunSymbols {
    uint16_t item[kMaxRunSymbols];  // symbol, and above it the value of its extra bits
    int count = 0;
    int32_t occurs[kCodeLengthSymbols] = {};

    void add(int s, int e = 0) { item[count++] = uint16_t(s | (e << 8)); }
};

// Run-length codes one set of lengths; runs never reach into the next set.
// The lengths are copied as bytes and followed by 16 bytes that equal no
// length, so that a run is measured 16 lengths at a time and ends at the end
// of the set.
void codeRuns(const VokDeflateCodeEntry* table, int n, RunSymbols& out) {
    uint8_t lengths[kLitLenSymbols + 16];
    for (int i = 0; i < n; ++i) lengths[i] = uint8_t(table[i].length & 15);
    memset(lengths + n, 0xFF, 16);
    int i = 0;
    while (i < n) {
        int len = lengths[i];
        __m128i same = _mm_set1_epi8(char(len));
        int run = 1;
        for (;;) {
            __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lengths + i + run));
            unsigned equal = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(next, same)));
            if (equal != 0xFFFFu) {
                run += __builtin_ctz(~equal);
                break;
            }
            run += 16;
        }
        i += run;
        if (len == 0) {
            for (; run >= 138; run -= 138) {
                out.add(18, 127);
                ++out.occurs[18];
            }
            if (run >= 11) {
                out.add(18, run - 11);
                ++out.occurs[18];
            } else if (run >= 3) {
                out.add(17, run - 3);
                ++out.occurs[17];
            } else {
                for (int z = 0; z < run; ++z) out.add(0);
                out.occurs[0] += run;
            }
        } else {
            out.add(len);
            ++out.occurs[len];
            int repeats = run - 1;
            for (; repeats >= 6; repeats -= 6) {
                out.add(16, 3);
                ++out.occurs[16];
            }
            if (repeats >= 3) {
                out.add(16, repeats - 3);
                ++out.occurs[16];
            } else {
                for (int r = 0; r < repeats; ++r) out.add(len);
                out.occurs[len] += repeats;
            }
        }
    }
}

}  // namespace
}  // namespace vok::deflate

namespace vok::impl {

VokStatus VOK_CALL voksDeflateLZ77FastestGenHeader_8u(const VokDeflateCodeEntry* pLitLenTable,
                                                      const VokDeflateCodeEntry* pDistTable, Vok8u* pHeader,
                                                      Vok32u* pHeaderBytes, Vok32u* pHeaderBits) {
    using namespace vok::deflate;
    if (!pLitLenTable || !pDistTable || !pHeader || !pHeaderBytes || !pHeaderBits) return vokStatusNullPointer;

    RunSymbols runs;
    codeRuns(pLitLenTable, kLitLenSymbols, runs);
    codeRuns(pDistTable, kDistSymbols, runs);

    // The code-length code over the symbols that occur, in symbol order.
    const int32_t* occurs = runs.occurs;
    int32_t usedCounts[kCodeLengthSymbols];
    int usedSymbol[kCodeLengthSymbols];
    int used = 0;
    for (int s = 0; s < kCodeLengthSymbols; ++s) {
        if (occurs[s] == 0) continue;
        usedCounts[used] = occurs[s];
        usedSymbol[used] = s;
        ++used;
    }
    uint16_t usedLengths[kCodeLengthSymbols];
    if (used > 0) buildLimitedLengths(usedCounts, used, kCodeLengthLimit, usedLengths);
    uint16_t clLengths[kCodeLengthSymbols] = {};
    for (int u = 0; u < used; ++u) clLengths[usedSymbol[u]] = usedLengths[u];
    VokDeflateCodeEntry clCode[kCodeLengthSymbols];
    assignCanonicalCodes(clLengths, kCodeLengthSymbols, clCode);

    // At least four code-length lengths are always sent, as the format needs.
    int sent = 4;
    for (int i = 0; i < kCodeLengthSymbols; ++i) {
        if (clLengths[kCodeLengthOrder[i]] != 0 && i + 1 > sent) sent = i + 1;
    }

    BitAccumulator bits(pHeader, 0, 0);
    // BFINAL 1, BTYPE 2, HLIT 29 (286 codes), HDIST 29 (30 codes), HCLEN.
    bits.put(1u | (2u << 1) | (29u << 3) | (29u << 8) | (uint32_t(sent - 4) << 13), 17);
    for (int i = 0; i < sent; ++i) bits.put(clLengths[kCodeLengthOrder[i]] & 7u, 3);
    // Per code-length symbol: its reversed code, the code's length, and the
    // length with the extra bits.
    uint32_t codeOf[kCodeLengthSymbols], codeBits[kCodeLengthSymbols], totalOf[kCodeLengthSymbols];
    for (int s = 0; s < kCodeLengthSymbols; ++s) {
        codeOf[s] = clCode[s].codeOrCount;
        codeBits[s] = clCode[s].length & 15u;
        totalOf[s] = codeBits[s] + (s >= 16 ? kRepeatExtra[s - 16] : 0u);
    }
    for (int i = 0; i < runs.count; ++i) {
        uint32_t item = runs.item[i];
        uint32_t s = item & 0xFFu;
        bits.put(codeOf[s] | (uint64_t(item >> 8) << codeBits[s]), totalOf[s]);
    }
    uint32_t totalBits = uint32_t(bits.out() - pHeader) * 8 + bits.count();
    Vok8u* end = bits.finish();
    if (bits.count() > 0) *end++ = Vok8u(bits.bits());

    *pHeaderBits = totalBits;
    *pHeaderBytes = Vok32u(end - pHeader);
    return vokStatusOk;
}

}  // namespace vok::impl
