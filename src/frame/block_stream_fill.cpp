/*
 * block_stream_fill.cpp - the fill that bypasses the caches.
 *
 * Used for fills over 2 MiB that are larger than the largest cache, so that
 * filling does not evict the caller's working set. The start up to the next
 * 64-byte boundary gets ordinary stores; whole 64-byte units, and the 32- and
 * 16-byte pieces of the tail, get non-temporal stores; the last 15 bytes at
 * most get ordinary stores. A store fence makes the non-temporal stores
 * visible before the call returns.
 */
#include "block_kernels.h"
#include "block_simd.h"

namespace vok::block {

void fillStream(uint8_t* d, int32_t n32, uint32_t word) {
    uint32_t n = static_cast<uint32_t>(n32);
    const __m256i v = broadcast(word);
    const uint32_t lead = bytesToAlign(d, 64);
    if (lead != 0) {
        // For a word fill d is 4-byte aligned, so lead keeps the pattern's phase.
        store32(d, v);
        store32(d + 32, v);
        d += lead;
        n -= lead;
    }
    __m256i* q = reinterpret_cast<__m256i*>(d);
    const uint32_t units = n >> 6;
    for (uint32_t i = units >> 1; i != 0; --i, q += 4) {
        _mm256_stream_si256(q, v);
        _mm256_stream_si256(q + 1, v);
        _mm256_stream_si256(q + 2, v);
        _mm256_stream_si256(q + 3, v);
    }
    if ((units & 1) != 0) {
        _mm256_stream_si256(q, v);
        _mm256_stream_si256(q + 1, v);
        q += 2;
    }
    d = reinterpret_cast<uint8_t*>(q);
    if ((n & 32) != 0) {
        _mm256_stream_si256(reinterpret_cast<__m256i*>(d), v);
        d += 32;
    }
    if ((n & 16) != 0) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(d), _mm256_castsi256_si128(v));
        d += 16;
    }
    fillSmall(d, n & 15, word);
    _mm_sfence();
}

}  // namespace vok::block
