/*
 * vokdc_common.h - types, status codes and the version query shared by every
 * family of the vokdc library.
 *
 * Every exported function returns a VokStatus: 0 for success, a negative value
 * for an error, a positive value for a warning that still leaves usable output.
 * The header compiles as C and as C++.
 */
#ifndef VOKDC_COMMON_H
#define VOKDC_COMMON_H

#include <stdint.h>

/* Calling convention of the exports: on 32-bit Windows the callee removes its
 * arguments from the stack (stdcall); elsewhere the platform's default. */
#if defined(_WIN32) && !defined(_WIN64)
#define VOK_CALL __stdcall
#else
#define VOK_CALL
#endif

#if defined(_WIN32)
#if defined(VOKDC_BUILDING_LIBRARY)
#define VOK_API __declspec(dllexport)
#elif defined(VOKDC_STATIC)
#define VOK_API
#else
#define VOK_API __declspec(dllimport)
#endif
#else
#define VOK_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Element types named by the suffixes of the exported functions. */
typedef uint8_t Vok8u;
typedef int8_t Vok8s;
typedef uint16_t Vok16u;
typedef int16_t Vok16s;
typedef uint32_t Vok32u;
typedef int32_t Vok32s;
typedef uint64_t Vok64u;
typedef int64_t Vok64s;
typedef float Vok32f;

/* Result of every primitive. */
typedef int32_t VokStatus;

enum {
    vokStatusOk = 0,                      /* success */
    vokStatusFailure = -1,                /* did not reach its own limit; outputs written all the same */
    vokStatusError = -2,                  /* inconsistent input data */
    vokStatusBufferExhausted = -4,        /* bit-stream buffer full or empty */
    vokStatusBadArgument = -5,            /* mode, level, method or flush value not allowed */
    vokStatusBadSize = -6,                /* length, size or count out of range */
    vokStatusNullPointer = -8,            /* a required pointer is null */
    vokStatusWrongState = -13,            /* state block lacks its identification word */
    vokStatusOutOfRange = -16,            /* numeric parameter outside its range */
    vokStatusBadShift = -32,              /* negative shift count */
    vokStatusDataError = -200,            /* compressed data invalid */
    vokStatusBrokenStream = -214,         /* stream breaks its format */
    vokStatusSourceShort = 32,            /* warning: source ended first */
    vokStatusDestinationFull = 33,        /* warning: destination filled first */
    vokStatusSortBudgetExhausted = 47,    /* warning: block sort ran out of budget */
    vokStatusBlockTruncated = 48          /* warning: block ends early, covers the reported source */
};

/* The constant version record returned by vokdcGetLibVersion. */
typedef struct VokLibraryVersion {
    int32_t versionMajor;
    int32_t versionMinor;
    int32_t versionPatch;
    uint32_t revisionId;
    char cpuTag[4];
    const char* libraryName;
    const char* versionText;
    const char* buildDateText;
} VokLibraryVersion;

/* Returns the library's version record; the same pointer on every call. */
VOK_API const VokLibraryVersion* VOK_CALL vokdcGetLibVersion(void);

#ifdef __cplusplus
}
#endif

#endif /* VOKDC_COMMON_H */
