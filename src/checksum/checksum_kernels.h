/*
 * checksum_kernels.h - the kernels behind the four checksum entry points.
 *
 * Every kernel of one checksum gives the same value for the same bytes; the
 * entry points choose one per call from the platform layer's answers. All
 * kernels take and return the checksum in the convention of its entry point:
 * Adler-32 and CRC-32 as in zlib framing, CRC-32C as the raw register, the
 * bzip2 CRC as its start-at-0 value. A length of 0 returns the value as is
 * (Adler-32: with both halves reduced). Kernels read only [p, p + n).
 */
#ifndef VOKDC_CHECKSUM_KERNELS_H
#define VOKDC_CHECKSUM_KERNELS_H

#include <cstddef>
#include <cstdint>

namespace vok::checksum {

// Adler-32.
uint32_t adler32Avx(uint32_t value, const uint8_t* p, size_t n);   // 16-byte blocks, AVX baseline
uint32_t adler32Avx2(uint32_t value, const uint8_t* p, size_t n);  // 32-byte blocks, needs AVX2

// CRC-32 (reflected 0xEDB88320).
uint32_t crc32Table(uint32_t value, const uint8_t* p, size_t n);        // slicing by 8
uint32_t crc32Fold(uint32_t value, const uint8_t* p, size_t n);         // PCLMULQDQ folding
uint32_t crc32FoldVpclmul(uint32_t value, const uint8_t* p, size_t n);  // VPCLMULQDQ folding

// CRC-32C (reflected 0x82F63B78), raw register in and out.
uint32_t crc32cTable(uint32_t state, const uint8_t* p, size_t n);     // slicing by 4
uint32_t crc32cHwTable(uint32_t state, const uint8_t* p, size_t n);   // CRC32 instruction, table recombination
uint32_t crc32cHwClmul(uint32_t state, const uint8_t* p, size_t n);   // CRC32 instruction, carry-less recombination

// bzip2 CRC (0x04C11DB7, most significant bit first).
uint32_t crc32Bz2Table(uint32_t value, const uint8_t* p, size_t n);        // slicing by 8, byte-swapped tables
uint32_t crc32Bz2Fold(uint32_t value, const uint8_t* p, size_t n);         // PCLMULQDQ folding
uint32_t crc32Bz2FoldVpclmul(uint32_t value, const uint8_t* p, size_t n);  // VPCLMULQDQ folding

}  // namespace vok::checksum

#endif
