/*
 * cpu_target.h - attributes that compile one function for a wider
 * instruction set than the library's AVX baseline.
 *
 * Kernels for optional instructions carry these attributes instead of
 * per-file compiler flags, so that no inline code shared with the portable
 * kernels is ever compiled for instructions the processor may lack. Such a
 * kernel runs only after the platform layer said its features are present.
 */
#ifndef VOKDC_FRAME_CPU_TARGET_H
#define VOKDC_FRAME_CPU_TARGET_H

#define VOK_TARGET_PCLMUL __attribute__((target("pclmul,sse4.2,avx")))
#define VOK_TARGET_SSE42 __attribute__((target("sse4.2,avx")))
#define VOK_TARGET_AVX2 __attribute__((target("avx2")))
#define VOK_TARGET_VPCLMUL __attribute__((target("avx2,pclmul,vpclmulqdq")))
#define VOK_TARGET_AVX512 \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx2,pclmul,vpclmulqdq")))

#endif
