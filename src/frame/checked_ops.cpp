/*
 * checked_ops.cpp - the validating copy, move, fill and zero operations on
 * bytes and on 16- and 32-bit words.
 *
 * Each tests its pointers (vokStatusNullPointer), then its count
 * (vokStatusBadSize), turns the count into a byte count and hands the block
 * to a kernel. Word zeroing stays on the vector kernel up to 2 MiB; word fills
 * follow the fill rule, with streaming only for a 4-byte aligned destination.
 */
#include "block_kernels.h"
#include "block_ops.h"

namespace vok {

namespace {

// The callers guarantee count * width fits in a positive int32_t.
inline int32_t byteCount(int32_t count, uint32_t width) {
    return static_cast<int32_t>(static_cast<uint32_t>(count) * width);
}

VokStatus zeroWords(void* dst, int32_t n) {
    uint8_t* d = static_cast<uint8_t*>(dst);
    if (wordZeroPathFor(n) == WordZeroPath::Vector) {
        block::zeroVector(d, n);
    } else {
        ownZeroBlock_8u(d, n);
    }
    return vokStatusOk;
}

}  // namespace

VokStatus ownCopy_8u(const Vok8u* src, Vok8u* dst, int32_t len) {
    if (src == nullptr || dst == nullptr) return vokStatusNullPointer;
    if (len < 1) return vokStatusBadSize;
    ownCopyBlock_8u(src, dst, len);
    return vokStatusOk;
}

VokStatus ownFill_8u(Vok8u value, Vok8u* dst, int32_t len) {
    if (dst == nullptr) return vokStatusNullPointer;
    if (len < 1) return vokStatusBadSize;
    ownFillBlock_8u(value, dst, len);
    return vokStatusOk;
}

VokStatus ownZero_16u(Vok16u* dst, int32_t count) {
    if (dst == nullptr) return vokStatusNullPointer;
    if (count < 1) return vokStatusBadSize;
    return zeroWords(dst, byteCount(count, 2));
}

VokStatus ownZero_32u(Vok32u* dst, int32_t count) {
    if (dst == nullptr) return vokStatusNullPointer;
    if (count < 1) return vokStatusBadSize;
    return zeroWords(dst, byteCount(count, 4));
}

VokStatus ownFill_32u(Vok32u value, Vok32u* dst, int32_t count) {
    if (dst == nullptr) return vokStatusNullPointer;
    if (count < 1) return vokStatusBadSize;
    const int32_t n = byteCount(count, 4);
    uint8_t* d = reinterpret_cast<uint8_t*>(dst);
    if (wordFillPathFor(dst, n) == FillPath::Stream) {
        block::fillStream(d, n, value);
    } else {
        block::fillWordsVector(d, n, value);
    }
    return vokStatusOk;
}

VokStatus ownCopy_32u(const Vok32u* src, Vok32u* dst, int32_t count) {
    if (src == nullptr || dst == nullptr) return vokStatusNullPointer;
    if (count < 1) return vokStatusBadSize;
    const Vok8u* s = reinterpret_cast<const Vok8u*>(src);
    Vok8u* d = reinterpret_cast<Vok8u*>(dst);
    // A byte copy takes at most 2^31 - 1 bytes, so very long arrays go in chunks.
    for (;;) {
        const int32_t bytes = copy32uChunkBytes(count);
        const VokStatus st = ownCopy_8u(s, d, bytes);
        if (count <= kCopy32uMaxWords) return st;
        s += bytes;
        d += bytes;
        count -= bytes / 4;
    }
}

VokStatus ownMove_32u(const Vok32u* src, Vok32u* dst, int32_t count) {
    if (src == nullptr || dst == nullptr) return vokStatusNullPointer;
    if (count < 1) return vokStatusBadSize;
    ownMoveBlock_8u(src, dst, byteCount(count, 4));
    return vokStatusOk;
}

}  // namespace vok
