/*
 * huff_build.h - length-limited Huffman code lengths and canonical codes, used
 * by the table builder and the dynamic-header generator.
 *
 * Internal to the deflate family.
 */
#ifndef VOKDC_DEFLATE_HUFF_BUILD_H
#define VOKDC_DEFLATE_HUFF_BUILD_H

#include <stdint.h>

#include "vokdc_deflate.h"

namespace vok::deflate {

inline constexpr int kMaxBuildSymbols = 286;
// The flattening offset added to every weight grows up to this value.
inline constexpr int32_t kLastFlattening = 4095;

// Code lengths for n symbols (1 <= n <= kMaxBuildSymbols) from their counts.
// Every symbol gets a length of at least 1. The tree is rebuilt with the
// offset k = 0, 1, ..., kLastFlattening added to every count (with signed
// saturation, a weight of 0 taken as 1) until no length exceeds limit.
// Returns the longest length of the last build, which exceeds limit only
// when even the last offset did not bring the code within it.
int buildLimitedLengths(const int32_t* counts, int n, int limit, uint16_t* lengths);

// One build at offset k, always by the sorted-list form (any counts); the
// reference for the faster form that buildLimitedLengths uses when it can.
int buildLengthsByList(const int32_t* counts, int n, int32_t k, uint16_t* lengths);

// One build at offset k >= 1 by the queue form (n > 2, counts in 0 ..
// 2^31 - 1 - kLastFlattening), run to its end. *sameUpTo receives the last
// offset up to which the outcome of every comparison the build made holds,
// so that every build from k to it gives the same lengths. Returns the
// longest length. Exposed for tests of the offsets that buildLimitedLengths
// skips.
int buildTrackedAtOffset(const int32_t* counts, int n, int32_t k, uint16_t* lengths, int32_t* sameUpTo);

// Canonical codes for the lengths of n symbols: per length from the shortest
// to the longest, symbols in ascending order take consecutive codes. Each
// entry receives its code with the bit order reversed and its length; a
// symbol of length 0 receives neither code nor length.
void assignCanonicalCodes(const uint16_t* lengths, int n, VokDeflateCodeEntry* table);

}  // namespace vok::deflate

#endif
