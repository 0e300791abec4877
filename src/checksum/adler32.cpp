/*
 * adler32.cpp - voksAdler32_8u: argument checks and kernel choice.
 */
#include "adler32_internal.h"
#include "checksum_kernels.h"
#include "impl.h"
#include "vokcore.h"

namespace vok::impl {

VokStatus VOK_CALL voksAdler32_8u(const Vok8u* pSrc, Vok32s len, Vok32u* pChecksum) {
    if (pChecksum == nullptr) return vokStatusNullPointer;
    // A null source is no error: it stores 1, the Adler-32 start value, whatever len holds.
    if (pSrc == nullptr) {
        *pChecksum = 1;
        return vokStatusOk;
    }
    // A negative length counts as 0; cast directly, it would become a huge size_t.
    size_t n = len > 0 ? size_t(len) : 0;
    uint32_t v = *pChecksum;
    if (ownGetFeature(vokFeatureAvx2)) {
        v = ownGetFeature(vokFeatureAvx512) ? checksum::adler32Avx512(v, pSrc, n) : checksum::adler32Avx2(v, pSrc, n);
    } else {
        // The 128-bit kernel is the fallback and runs without a feature test here.
        v = checksum::adler32Avx(v, pSrc, n);
    }
    *pChecksum = v;
    return vokStatusOk;
}

}  // namespace vok::impl
