/*
 * crc32_bz2_table.cpp - bzip2 CRC table kernel, slicing by 8.
 *
 * The state is kept byte-swapped so that little-endian word loads meet it
 * directly; lengths below 7 go byte by byte, longer buffers align to 4 bytes,
 * take eight bytes per step and one 4-byte step if four remain.
 */
#include "checksum_kernels.h"
#include "crc32_slice.h"

namespace vok::checksum {

uint32_t crc32Bz2Table(uint32_t value, const uint8_t* p, size_t n) {
    constexpr crc32tab::SlicePlan plan{7, 4, true};
    uint32_t r = crc32tab::bswap32(~value);
    r = crc32tab::sliceKernel(crc32tab::kBz2Swapped, plan, r, p, n);
    return ~crc32tab::bswap32(r);
}

}  // namespace vok::checksum
