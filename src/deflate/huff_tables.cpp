/*
 * huff_tables.cpp - voksDeflateLZ77FastestGenHuffTable_8u: canonical deflate
 * code tables, literal/length codes within 15 bits and distance codes within
 * 9, from 32-bit symbol counts.
 */
#include "huff_build.h"
#include "huff_symbols.h"
#include "impl.h"

namespace vok::deflate {
namespace {

constexpr int kLitLenLimit = 15;
constexpr int kDistLimit = 9;

// Builds one table; true when its longest code is within limit.
bool buildTable(const Vok32u* counts, int n, int limit, VokDeflateCodeEntry* table) {
    int32_t signedCounts[kMaxBuildSymbols];
    for (int i = 0; i < n; ++i) signedCounts[i] = int32_t(counts[i]);
    uint16_t lengths[kMaxBuildSymbols];
    int longest = buildLimitedLengths(signedCounts, n, limit, lengths);
    assignCanonicalCodes(lengths, n, table);
    return longest <= limit;
}

}  // namespace
}  // namespace vok::deflate

namespace vok::impl {

VokStatus VOK_CALL voksDeflateLZ77FastestGenHuffTable_8u(const Vok32u* pLitLenCounts, const Vok32u* pDistCounts,
                                                         VokDeflateCodeEntry* pLitLenTable,
                                                         VokDeflateCodeEntry* pDistTable) {
    if (!pLitLenCounts || !pDistCounts || !pLitLenTable || !pDistTable) return vokStatusNullPointer;
    bool litOk = deflate::buildTable(pLitLenCounts, deflate::kLitLenSymbols, deflate::kLitLenLimit, pLitLenTable);
    bool distOk = deflate::buildTable(pDistCounts, deflate::kDistSymbols, deflate::kDistLimit, pDistTable);
    return litOk && distOk ? vokStatusOk : vokStatusFailure;
}

}  // namespace vok::impl
