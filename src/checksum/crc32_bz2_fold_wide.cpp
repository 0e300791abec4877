/*
 * crc32_bz2_fold_wide.cpp - bzip2 CRC folding kernel on 64-byte vectors
 * (VPCLMULQDQ with AVX-512), most significant bit first on byte-reversed lanes.
 */
#include "checksum_kernels.h"
#include "crc32_fold_wide.h"

namespace vok::checksum {

uint32_t crc32Bz2FoldVpclmul(uint32_t value, const uint8_t* p, size_t n) {
    return crcfold::foldWideKernel<crcfold::MsbFirst>(value, p, n);
}

}  // namespace vok::checksum
