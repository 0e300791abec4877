/*
 * vokcore.h - the platform layer the library asks about the processor.
 *
 * Two questions: which processor features are present, and how large the
 * largest cache is. The shipped library links the real answers (processor
 * identification, in the separate vokcore module); test programs link a test
 * double whose answers a test chooses.
 */
#ifndef VOKDC_VOKCORE_H
#define VOKDC_VOKCORE_H

#include <stdint.h>

#include "vokdc_common.h"

#if defined(_WIN32)
#if defined(VOKCORE_BUILDING_LIBRARY)
#define VOKCORE_API __declspec(dllexport)
#elif defined(VOKCORE_STATIC)
#define VOKCORE_API
#else
#define VOKCORE_API __declspec(dllimport)
#endif
#else
#define VOKCORE_API __attribute__((visibility("default")))
#endif

/* Feature masks. The library's own per-call choices ask 0x80 and 0x800; the
 * wider kernels also ask the masks above 0x800. */
#define vokFeatureCrc32Instruction 0x80ull      /* SSE4.2 CRC32 instruction */
#define vokFeatureAvx 0x100ull                  /* AVX with operating-system support */
#define vokFeatureClmul 0x800ull                /* PCLMULQDQ carry-less multiplication */
#define vokFeatureAvx2 0x8000ull                /* AVX2 */
#define vokFeatureVpclmul 0x100000000ull        /* VPCLMULQDQ on 256-bit vectors */
#define vokFeatureAvx512 0x200000000ull         /* AVX-512 F, BW, VL with zmm state enabled */

#ifdef __cplusplus
extern "C" {
#endif

/* Nonzero when every feature named by mask is present. */
VOKCORE_API int32_t VOK_CALL ownGetFeature(uint64_t mask);

/* Writes the size in bytes of the largest processor cache to *size and
 * returns 0; returns nonzero when the size is not known. */
VOKCORE_API int32_t VOK_CALL vokGetMaxCacheSizeB(int32_t* size);

#ifdef __cplusplus
}
#endif

#endif
