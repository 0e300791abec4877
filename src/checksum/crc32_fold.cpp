/*
 * crc32_fold.cpp - CRC-32 folding kernel on 16-byte lanes (PCLMULQDQ).
 */
#include "checksum_kernels.h"
#include "crc32_fold.h"

namespace vok::checksum {

uint32_t crc32Fold(uint32_t value, const uint8_t* p, size_t n) {
    return crcfold::foldKernel<crcfold::Reflected>(value, p, n);
}

}  // namespace vok::checksum
