/*
 * crc32.cpp - voksCRC32_8u: argument checks and kernel choice.
 */
#include "checksum_kernels.h"
#include "crc32_wide_choice.h"
#include "impl.h"
#include "vokcore.h"

namespace vok::impl {

VokStatus VOK_CALL voksCRC32_8u(const Vok8u* pSrc, Vok32s len, Vok32u* pChecksum) {
    if (pSrc == nullptr || pChecksum == nullptr) return vokStatusNullPointer;
    // Rejecting zero and negative lengths here keeps the cast below from turning -1 into a huge
    // size_t.
    if (len < 1) return vokStatusBadSize;
    size_t n = size_t(len);
    // The checksum is read as well as written, so passing one call's result into the next
    // continues the CRC over split data.
    uint32_t v = *pChecksum;
    if (ownGetFeature(vokFeatureClmul)) {
        v = checksum::crcfold::useWideFold(n) ? checksum::crc32FoldVpclmul(v, pSrc, n)
                                              : checksum::crc32Fold(v, pSrc, n);
    } else {
        // Slicing by 8 needs no carry-less multiply and yields the same value.
        v = checksum::crc32Table(v, pSrc, n);
    }
    *pChecksum = v;
    return vokStatusOk;
}

}  // namespace vok::impl
