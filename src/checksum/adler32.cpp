/*
 * adler32.cpp - voksAdler32_8u: argument checks and kernel choice.
 */
#include "checksum_kernels.h"
#include "impl.h"
#include "vokcore.h"

namespace vok::impl {

VokStatus VOK_CALL voksAdler32_8u(const Vok8u* pSrc, Vok32s len, Vok32u* pChecksum) {
    if (pChecksum == nullptr) return vokStatusNullPointer;
    if (pSrc == nullptr) {
        *pChecksum = 1;
        return vokStatusOk;
    }
    size_t n = len > 0 ? size_t(len) : 0;
    *pChecksum = ownGetFeature(vokFeatureAvx2) ? checksum::adler32Avx2(*pChecksum, pSrc, n)
                                               : checksum::adler32Avx(*pChecksum, pSrc, n);
    return vokStatusOk;
}

}  // namespace vok::impl
