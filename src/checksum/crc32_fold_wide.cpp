/*
 * crc32_fold_wide.cpp - CRC-32 folding kernel on 64-byte vectors
 * (VPCLMULQDQ with AVX-512).
 */
#include "checksum_kernels.h"
#include "crc32_fold_wide.h"

namespace vok::checksum {

uint32_t crc32FoldVpclmul(uint32_t value, const uint8_t* p, size_t n) {
    return crcfold::foldWideKernel<crcfold::Reflected>(value, p, n);
}

}  // namespace vok::checksum
