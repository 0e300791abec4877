/*
 * update_hash.cpp - voksDeflateUpdateHash_8u: inserts the positions of bytes
 * that entered the window without being parsed (a stored block, say) into
 * the matcher's hash tables, with the hash of the caller's mode, so that
 * later matches can refer to them. Only bytes inside the source are read.
 */
#include "fastest_internal.h"
#include "impl.h"

namespace vok::impl {

VokStatus VOK_CALL voksDeflateUpdateHash_8u(const Vok8u* pSrc, Vok32u srcPos, Vok32u srcLen, Vok32s* pHashHead,
                                            Vok32u hashSize, Vok32s* pHashPrev, Vok32s windowSize, Vok32s mode) {
    using namespace deflate::fastest;
    if (!pSrc || !pHashHead || !pHashPrev) return vokStatusNullPointer;
    if (!isPowerOfTwoIn(windowSize, 256, 32768) || !isPowerOfTwoIn(hashSize, 256, 65536)) return vokStatusBadSize;

    const uint32_t minLength = mode != 0 ? 4u : 3u;
    if (srcLen < minLength) return vokStatusOk;
    const uint32_t count = srcLen - minLength + 1u;
    const uint32_t mask = hashSize - 1u;
    const uint32_t windowMask = uint32_t(windowSize) - 1u;
    if (mode != 0) {
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t p = srcPos + i;
            const uint32_t h = hashWord(pSrc + i, mask);
            pHashPrev[p & windowMask] = pHashHead[h];
            pHashHead[h] = int32_t(p);
        }
    } else {
        uint32_t h = (uint32_t(pSrc[0]) << 5) ^ pSrc[1];
        for (uint32_t i = 0; i < count; ++i) {
            h = hashRoll(h, pSrc[i + 2], mask);
            pHashHead[h] = int32_t(srcPos + i);
        }
    }
    return vokStatusOk;
}

}  // namespace vok::impl
