/*
 * crc32c_hw_clmul.cpp - CRC-32C with the CRC32 instruction on three
 * interleaved streams, recombined by carry-less multiplication.
 *
 * Passes of three 1024-byte blocks while 3072 bytes remain, then one pass
 * whose blocks take 8 * floor(rest / 24) bytes each, so that everything from
 * 24 bytes up runs interleaved; the last bytes (under 24) run on one state.
 * The first two stream states are shifted to the end of the pass by two
 * carry-less products with the constant pair of the block length.
 */
#include <immintrin.h>

#include "checksum_kernels.h"
#include "cpu_target.h"
#include "crc32c_internal.h"
#include "crc32c_tables.h"

namespace vok::checksum {

namespace {

using namespace crc32c;

constexpr size_t kBlock = 1024;
static_assert(kBlock / 8 == kClmulPairs);

// One pass over 3 * len bytes (len a multiple of 8, 8 to 1024).
VOK_TARGET_PCLMUL inline uint32_t pass(uint32_t s, const uint8_t* p, size_t len) {
    ThreeStates t = threeStreams(s, p, len);
    const ShiftPair& k = kClmulPairsTable[len / 8 - 1];
    __m128i kk = _mm_set_epi64x(static_cast<long long>(k.kL), static_cast<long long>(k.k2L));
    __m128i carry = _mm_xor_si128(_mm_clmulepi64_si128(_mm_cvtsi32_si128(int(t.first)), kk, 0x00),
                                  _mm_clmulepi64_si128(_mm_cvtsi32_si128(int(t.second)), kk, 0x10));
    uint64_t c;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&c), carry);
    return stepWord(t.third, load64(p + 3 * len - 8) ^ c);
}

}  // namespace

VOK_TARGET_PCLMUL uint32_t crc32cHwClmul(uint32_t s, const uint8_t* p, size_t n) {
    if (n >= 8) {
        size_t lead = leadTo8(p, n);
        s = stepBytes(s, p, lead);
        p += lead;
        n -= lead;
        for (; n >= 3 * kBlock; n -= 3 * kBlock, p += 3 * kBlock) s = pass(s, p, kBlock);
        if (n >= 24) {
            size_t len = 8 * (n / 24);
            s = pass(s, p, len);
            p += 3 * len;
            n -= 3 * len;
        }
    }
    return stepPieces(s, p, n);
}

}  // namespace vok::checksum
