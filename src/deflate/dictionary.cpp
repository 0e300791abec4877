/*
 * dictionary.cpp - voksDeflateDictionarySet_8u: presets a stream with a
 * dictionary. The dictionary's last bytes (at most windowSize) become the
 * start of the window, and their positions go into the matcher's hash tables
 * under the hash of the caller's mode, so that the first matches of the
 * stream can refer to them.
 */
#include "block_ops.h"
#include "fastest_internal.h"
#include "impl.h"

namespace vok::impl {

VokStatus VOK_CALL voksDeflateDictionarySet_8u(const Vok8u* pDict, Vok32u dictLen, Vok32s* pHashHead, Vok32u hashSize,
                                               Vok32s* pHashPrev, Vok8u* pWindow, Vok32s windowSize, Vok32s mode) {
    using namespace deflate::fastest;
    if (!pDict || !pHashHead || !pHashPrev || !pWindow) return vokStatusNullPointer;
    // The sizes serve as masks, so only powers of two are accepted.
    if (!isPowerOfTwoIn(windowSize, 256, 32768) || !isPowerOfTwoIn(hashSize, 256, 65536)) return vokStatusBadSize;

    const uint32_t minLength = mode != 0 ? 4u : 3u;
    if (dictLen < minLength) return vokStatusOk;
    const uint32_t n = dictLen < uint32_t(windowSize) ? dictLen : uint32_t(windowSize);
    // The dictionary may itself lie in the window, so the copy is overlap-safe.
    ownMoveBlock_8u(pDict + (dictLen - n), pWindow, int32_t(n));
    if (n < kMaxMatch) return vokStatusOk;

    // Positions 0 .. n - 258; the last 257 bytes are left unhashed.
    const int32_t last = int32_t(n - kMaxMatch);
    const uint32_t mask = hashSize - 1u;
    if (mode > 0) {
        for (int32_t p = 0; p <= last; ++p) {
            const uint32_t h = hashWord(pWindow + p, mask);
            pHashPrev[p] = pHashHead[h];
            pHashHead[h] = p;
        }
    } else {
        uint32_t h = (uint32_t(pWindow[0]) << 5) ^ pWindow[1];
        for (int32_t p = 0; p <= last; ++p) {
            h = hashRoll(h, pWindow[p + 2], mask);
            pHashHead[h] = p;
        }
    }
    return vokStatusOk;
}

}  // namespace vok::impl
