/*
 * crc32c.cpp - voksCRC32C_8u: argument checks and kernel choice.
 */
#include "checksum_kernels.h"
#include "crc32c_wide.h"
#include "impl.h"
#include "vokcore.h"

namespace vok::impl {

// Advances the raw CRC state in *pChecksum over len bytes; neither this function nor the kernels
// invert it, so a message can be fed through consecutive calls.
VokStatus VOK_CALL voksCRC32C_8u(const Vok8u* pSrc, Vok32u len, Vok32u* pChecksum) {
    if (pSrc == nullptr || pChecksum == nullptr) return vokStatusNullPointer;
    if (len == 0) return vokStatusBadSize;
    uint32_t s = *pChecksum;
    if (ownGetFeature(vokFeatureClmul)) {
        // The AVX-512 kernel itself hands inputs under 512 bytes to crc32cHwClmul, so the choice
        // here needs no length test.
        s = ownGetFeature(vokFeatureVpclmul | vokFeatureAvx512) ? checksum::crc32cFoldAvx512(s, pSrc, len)
                                                                : checksum::crc32cHwClmul(s, pSrc, len);
    } else if (ownGetFeature(vokFeatureCrc32Instruction)) {
        s = checksum::crc32cHwTable(s, pSrc, len);
    } else {
        s = checksum::crc32cTable(s, pSrc, len);
    }
    *pChecksum = s;
    return vokStatusOk;
}

}  // namespace vok::impl
