/*
 * crc32_wide_choice.h - when the CRC-32 and bzip2 CRC entry points take the
 * 64-byte-vector folding kernels.
 *
 * Asked only after the carry-less-multiplication question (0x800) answered
 * present: the wide kernels need AVX-512 and VPCLMULQDQ as well, and pay off
 * only from kWideMinLength bytes on, so shorter buffers stay on the 16-byte
 * kernels without a further question.
 */
#ifndef VOKDC_CHECKSUM_CRC32_WIDE_CHOICE_H
#define VOKDC_CHECKSUM_CRC32_WIDE_CHOICE_H

#include <cstddef>

#include "vokcore.h"

namespace vok::checksum::crcfold {

// Shortest length taken by the wide engine (its first step needs up to 512
// bytes, and below that the 16-byte engine is as fast).
inline constexpr size_t kWideMinLength = 512;

inline bool useWideFold(size_t n) {
    return n >= kWideMinLength && ownGetFeature(vokFeatureAvx512 | vokFeatureVpclmul) != 0;
}

}  // namespace vok::checksum::crcfold

#endif
