/*
 * block_ops.h - the library's internal copy, move, fill and zero operations
 * and its whole-array operations on 32-bit words.
 *
 * Nothing here is exported. Two layers:
 *  - the block operations (ownCopyBlock_8u, ownZeroBlock_8u, ownFillBlock_8u,
 *    ownMoveBlock_8u, ownFillIndex_32u) trust their arguments; a length of 0
 *    or below leaves memory untouched;
 *  - the validating operations return a VokStatus: null pointers first
 *    (vokStatusNullPointer), then a count below 1 (vokStatusBadSize), then the
 *    work through the block layer.
 * Lengths are signed 32-bit byte counts for the _8u block operations and word
 * counts for the word operations; the byte size of a block always fits in a
 * positive int32_t. Buffers need no alignment.
 *
 * Each operation picks its kernel by the byte count. The choice is made by
 * the small path functions below, which the operations themselves call, so a
 * test can check the choice for a given size as well as the bytes written.
 */
#ifndef VOKDC_FRAME_BLOCK_OPS_H
#define VOKDC_FRAME_BLOCK_OPS_H

#include <stdint.h>

#include "vokdc_common.h"

namespace vok {

// ---------------------------------------------------------------------------
// Size thresholds of the kernel choice, in bytes.
inline constexpr int32_t kStringCopyFrom = 32768;      // copy and forward move: string copy from here
inline constexpr int32_t kVectorZeroUpTo = 32768;      // byte zero: vector kernel up to here
inline constexpr int32_t kCachedUpTo = 2097152;        // fills and word zeroing never ask the cache up to here
inline constexpr int32_t kCopy32uMaxWords = 536870911;      // ownCopy_32u copies at most this many words at once
inline constexpr int32_t kCopy32uChunkWords = 536870904;    // ... otherwise in chunks of this many words
inline constexpr int32_t kCopy32uChunkBytes = kCopy32uChunkWords * 4;  // 2,147,483,616

// ---------------------------------------------------------------------------
// Path choices.

enum class CopyPath { Vector, String };
enum class ZeroPath { Vector, String };
enum class WordZeroPath { Vector, ByteZero };  // ByteZero: ownZeroBlock_8u, which then uses the string store
enum class FillPath { Vector, Stream };
enum class MovePath { Vector, String };

// ownCopyBlock_8u and ownCopy_8u.
constexpr CopyPath copyPathFor(int32_t n) { return n < kStringCopyFrom ? CopyPath::Vector : CopyPath::String; }

// ownZeroBlock_8u.
constexpr ZeroPath zeroPathFor(int32_t n) { return n <= kVectorZeroUpTo ? ZeroPath::Vector : ZeroPath::String; }

// ownZero_16u and ownZero_32u, n in bytes.
constexpr WordZeroPath wordZeroPathFor(int32_t n) {
    return n <= kCachedUpTo ? WordZeroPath::Vector : WordZeroPath::ByteZero;
}

// ownMoveBlock_8u: a forward string copy is safe whenever the source does not
// lie below the destination.
MovePath movePathFor(const void* src, const void* dst, int32_t n);

// ownFillBlock_8u and ownFill_8u. Above kCachedUpTo bytes this asks the
// platform layer for the largest cache and streams past the caches when the
// block is larger than it; a failed query or a size that is not positive
// keeps the ordinary kernel.
FillPath fillPathFor(int32_t n);

// ownFill_32u, n in bytes: as fillPathFor, and streaming also needs a 4-byte
// aligned destination.
FillPath wordFillPathFor(const void* dst, int32_t n);

// ownCopy_32u: the byte count of the next ownCopy_8u call for count words
// still to copy (the call then consumes that many bytes / 4 words).
constexpr int32_t copy32uChunkBytes(int32_t count) {
    return count > kCopy32uMaxWords ? kCopy32uChunkBytes : count * 4;
}

// ---------------------------------------------------------------------------
// Block layer: no checks, a length below 1 does nothing.

void* ownCopyBlock_8u(const void* src, void* dst, int32_t len);       // blocks do not overlap; returns dst
void* ownZeroBlock_8u(void* dst, int32_t len);                        // returns dst
void* ownFillBlock_8u(Vok8u value, void* dst, int32_t len);           // returns dst
void ownMoveBlock_8u(const void* src, void* dst, int32_t len);        // any overlap: as through a temporary
void ownFillIndex_32u(Vok32u* dst, int32_t count);                    // dst[i] = i

// ---------------------------------------------------------------------------
// Validating layer.

VokStatus ownCopy_8u(const Vok8u* src, Vok8u* dst, int32_t len);
VokStatus ownFill_8u(Vok8u value, Vok8u* dst, int32_t len);
VokStatus ownZero_16u(Vok16u* dst, int32_t count);
VokStatus ownZero_32u(Vok32u* dst, int32_t count);
VokStatus ownFill_32u(Vok32u value, Vok32u* dst, int32_t count);
VokStatus ownCopy_32u(const Vok32u* src, Vok32u* dst, int32_t count);   // blocks do not overlap
VokStatus ownMove_32u(const Vok32u* src, Vok32u* dst, int32_t count);   // overlap-safe

// Every word greater than limit becomes limit.
VokStatus ownClampHigh_32s_I(Vok32s* data, int32_t count, Vok32s limit);
VokStatus ownMinMax_32s(const Vok32s* src, int32_t count, Vok32s* pMin, Vok32s* pMax);
VokStatus ownMax_32s(const Vok32s* src, int32_t count, Vok32s* pMax);

// dst[i] = src[i] + value, saturated to the int32_t range.
VokStatus ownAddConst_32s(const Vok32s* src, Vok32s value, Vok32s* dst, int32_t count);

// Logical left shift in place. Its tests come in this order: a shift above 31
// zeroes the words through ownZero_32u and returns its status; then a null
// pointer, a count below 1, a negative shift (vokStatusBadShift); a shift of
// 0 leaves the words alone.
VokStatus ownShiftLeft_32u_I(int32_t shift, Vok32u* data, int32_t count);

}  // namespace vok

#endif
