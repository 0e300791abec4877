/*
 * block_zero.cpp - ownZeroBlock_8u and the vector zero kernel.
 *
 * Up to 32 KiB the vector kernel writes the zeros: pieces by the bits of the
 * length below 256 bytes, otherwise one unaligned store at the start and
 * 256-byte blocks of aligned stores. Larger blocks use the string store.
 */
#include "block_kernels.h"
#include "block_ops.h"
#include "block_simd.h"

namespace vok::block {

void zeroVector(uint8_t* d, int32_t n) {
    uint32_t rest = static_cast<uint32_t>(n);
    if (rest >= 256) {
        const __m256i z = _mm256_setzero_si256();
        const uint32_t lead = bytesToAlign(d, 32);
        if (lead != 0) {
            store32(d, z);
            d += lead;
            rest -= lead;
        }
        for (; rest >= 256; rest -= 256, d += 256) store256a(d, z);
    }
    fillSmall(d, rest, 0);
}

}  // namespace vok::block

namespace vok {

void* ownZeroBlock_8u(void* dst, int32_t len) {
    if (len < 1) return dst;
    uint8_t* d = static_cast<uint8_t*>(dst);
    if (zeroPathFor(len) == ZeroPath::Vector) {
        block::zeroVector(d, len);
    } else {
        block::zeroString(d, len);
    }
    return dst;
}

}  // namespace vok
