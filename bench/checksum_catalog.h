/*
 * checksum_catalog.h - every checksum kernel with the processor features it
 * needs.
 *
 * One list shared by the benchmark program (one kernel-level benchmark per
 * entry) and the checksum fuzz target (all entries of a checksum must agree),
 * so a kernel added to the library is measured and fuzzed by adding one line.
 */
#ifndef VOKDC_BENCH_CHECKSUM_CATALOG_H
#define VOKDC_BENCH_CHECKSUM_CATALOG_H

#include <cstddef>
#include <cstdint>

#include "checksum/checksum_kernels.h"
#include "vokcore.h"

namespace vok::catalog {

using ChecksumFn = uint32_t (*)(uint32_t value, const uint8_t* p, size_t n);

struct ChecksumKernel {
    const char* operation;  // "adler32", "crc32", "crc32c", "crc32_bz2"
    const char* name;       // implementation name, always starting "vok-"
    ChecksumFn fn;
    uint64_t features;      // every vokFeature* bit the kernel's instructions need
};

inline constexpr ChecksumKernel kChecksumKernels[] = {
    {"adler32", "vok-avx", &checksum::adler32Avx, vokFeatureAvx},
    {"adler32", "vok-avx2", &checksum::adler32Avx2, vokFeatureAvx | vokFeatureAvx2},
    {"crc32", "vok-table", &checksum::crc32Table, 0},
    {"crc32", "vok-fold", &checksum::crc32Fold, vokFeatureClmul},
    {"crc32", "vok-fold-vpclmul", &checksum::crc32FoldVpclmul,
     vokFeatureClmul | vokFeatureAvx2 | vokFeatureVpclmul},
    {"crc32c", "vok-table", &checksum::crc32cTable, 0},
    {"crc32c", "vok-hwtable", &checksum::crc32cHwTable, vokFeatureCrc32Instruction},
    {"crc32c", "vok-hwclmul", &checksum::crc32cHwClmul, vokFeatureCrc32Instruction | vokFeatureClmul},
    {"crc32_bz2", "vok-table", &checksum::crc32Bz2Table, 0},
    {"crc32_bz2", "vok-fold", &checksum::crc32Bz2Fold, vokFeatureClmul},
    {"crc32_bz2", "vok-fold-vpclmul", &checksum::crc32Bz2FoldVpclmul,
     vokFeatureClmul | vokFeatureAvx2 | vokFeatureVpclmul},
};

}  // namespace vok::catalog

#endif
