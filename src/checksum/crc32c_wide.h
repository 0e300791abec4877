/*
 * crc32c_wide.h - the CRC-32C kernel for processors with 512-bit carry-less
 * multiplication, beside the kernels of checksum_kernels.h.
 */
#ifndef VOKDC_CHECKSUM_CRC32C_WIDE_H
#define VOKDC_CHECKSUM_CRC32C_WIDE_H

#include <cstddef>
#include <cstdint>

namespace vok::checksum {

// Carry-less folding of 512-bit lanes (VPCLMULQDQ with AVX-512), finished
// with the CRC32 instruction; needs vokFeatureVpclmul and vokFeatureAvx512
// besides what the other instruction kernels need. Raw register in and out.
uint32_t crc32cFoldAvx512(uint32_t state, const uint8_t* p, size_t n);

}  // namespace vok::checksum

#endif
