/*
 * crc32_table.cpp - CRC-32 table kernel, slicing by 8.
 *
 * Lengths below 15 go byte by byte; longer buffers align to 8 bytes and take
 * eight bytes per step.
 */
#include "checksum_kernels.h"
#include "crc32_slice.h"

namespace vok::checksum {

uint32_t crc32Table(uint32_t value, const uint8_t* p, size_t n) {
    constexpr crc32tab::SlicePlan plan{15, 8, false};
    return ~crc32tab::sliceKernel(crc32tab::kCrc32, plan, ~value, p, n);
}

}  // namespace vok::checksum
