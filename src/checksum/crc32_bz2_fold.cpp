/*
 * crc32_bz2_fold.cpp - bzip2 CRC folding kernel on 16-byte lanes (PCLMULQDQ),
 * most significant bit first on byte-reversed lanes.
 */
#include "checksum_kernels.h"
#include "crc32_fold.h"

namespace vok::checksum {

uint32_t crc32Bz2Fold(uint32_t value, const uint8_t* p, size_t n) {
    return crcfold::foldKernel<crcfold::MsbFirst>(value, p, n);
}

}  // namespace vok::checksum
