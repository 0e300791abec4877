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
    uint8_t symbol[kMaxRunSymbols];
    uint8_t extra[kMaxRunSymbols];  // value of the extra bits
    int count = 0;

    void add(int s, int e = 0) {
        symbol[count] = uint8_t(s);
        extra[count] = uint8_t(e);
        ++count;
    }
};

// Run-length codes one set of lengths; runs never reach into the next set.
void codeRuns(const VokDeflateCodeEntry* table, int n, RunSymbols& out) {
    int i = 0;
    while (i < n) {
        int len = table[i].length & 15;
        int run = 1;
        while (i + run < n && (table[i + run].length & 15) == len) ++run;
        i += run;
        if (len == 0) {
            while (run > 0) {
                int part = run < 138 ? run : 138;
                if (part < 3) {
                    for (int z = 0; z < part; ++z) out.add(0);
                } else if (part <= 10) {
                    out.add(17, part - 3);
                } else {
                    out.add(18, part - 11);
                }
                run -= part;
            }
        } else {
            out.add(len);
            --run;
            while (run > 0) {
                int part = run < 6 ? run : 6;
                if (part < 3) {
                    for (int r = 0; r < part; ++r) out.add(len);
                } else {
                    out.add(16, part - 3);
                }
                run -= part;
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
    int32_t occurs[kCodeLengthSymbols] = {};
    for (int i = 0; i < runs.count; ++i) ++occurs[runs.symbol[i]];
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
    for (int i = 0; i < runs.count; ++i) {
        int s = runs.symbol[i];
        const VokDeflateCodeEntry& e = clCode[s];
        uint32_t len = e.length & 15u;
        uint64_t v = e.codeOrCount;
        if (s >= 16) {
            v |= uint64_t(runs.extra[i]) << len;
            len += kRepeatExtra[s - 16];
        }
        bits.put(v, len);
    }
    uint32_t totalBits = uint32_t(bits.out() - pHeader) * 8 + bits.count();
    Vok8u* end = bits.finish();
    if (bits.count() > 0) *end++ = Vok8u(bits.bits());

    *pHeaderBits = totalBits;
    *pHeaderBytes = Vok32u(end - pHeader);
    return vokStatusOk;
}

}  // namespace vok::impl
