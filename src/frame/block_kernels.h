/*
 * block_kernels.h - the kernels behind the block operations of block_ops.h.
 *
 * Each kernel trusts its arguments: n is a byte count >= 0 and the buffers
 * hold n bytes. The operations in block_ops.h choose among them by size; the
 * kernels are declared here so tests can also drive each one directly.
 */
#ifndef VOKDC_FRAME_BLOCK_KERNELS_H
#define VOKDC_FRAME_BLOCK_KERNELS_H

#include <stdint.h>

namespace vok::block {

// 32-byte vector kernels (block_copy.cpp, block_move.cpp, block_fill.cpp,
// block_zero.cpp).
void copyVector(const uint8_t* s, uint8_t* d, int32_t n);  // no overlap
void moveVector(const uint8_t* s, uint8_t* d, int32_t n);  // any overlap
void fillVector(uint8_t* d, int32_t n, uint8_t value);
void zeroVector(uint8_t* d, int32_t n);
// Fills n bytes (a multiple of 4) with copies of the 4 bytes of word as it
// lies in memory; d needs no alignment.
void fillWordsVector(uint8_t* d, int32_t n, uint32_t word);

// String-instruction kernels (block_string.cpp): repeated move of 4-, 2- or
// 1-byte units as the relative alignment allows, and repeated byte store.
// copyString moves forward, so it also serves an overlap with s >= d.
void copyString(const uint8_t* s, uint8_t* d, int32_t n);
void zeroString(uint8_t* d, int32_t n);

// Non-temporal fill past the caches (block_stream_fill.cpp); n > 64. The
// word's 4 bytes repeat from d, which must be 4-byte aligned unless all four
// bytes are equal. Ends with a store fence.
void fillStream(uint8_t* d, int32_t n, uint32_t word);

}  // namespace vok::block

#endif
