/*
 * vokdc_inflate.h - decoding stages for deflate block bodies.
 *
 * The caller parses block headers and stored blocks itself, reading them from
 * the same least-significant-bit-first reservoir (bitBuffer, bitCount) that
 * voksInflate_8u uses. For a dynamic block it hands the code lengths to
 * voksInflateBuildHuffTable; for a fixed block it sets tableKind to
 * vokInflateTableFixed. voksInflate_8u then decodes the block body up to its
 * end-of-block symbol, stopping whenever the source runs dry or the
 * destination fills, and resuming on the next call even inside a symbol.
 */
#ifndef VOKDC_INFLATE_H
#define VOKDC_INFLATE_H

#include "vokdc_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Which table a VokInflateContext holds (its tableKind field). */
typedef Vok32u VokInflateTableKind;
enum {
    vokInflateTableFixed = 0,       /* built-in table of the fixed code; tables is not read */
    vokInflateTableTwoLevel = 1,    /* two-level table with a 10-bit first level */
    vokInflateTableSingleLevel = 2  /* single-level table, litLenBits and distBits wide */
};

/* Where a decoding call stands (in and out). */
typedef Vok32u VokInflatePosition;
enum {
    vokInflateAtBlockEnd = 0, /* in: start at a symbol; out: end of block decoded */
    vokInflateAtSymbol = 1,   /* in: start at a symbol; out: source ran out between symbols */
    vokInflateInSymbol = 2    /* in: resume the saved step; out: stopped inside a symbol */
};

/* Size of the tables area of VokInflateContext. */
#define VOK_INFLATE_TABLES_SIZE 7168

/* Caller-owned decoding context: 7204 bytes on 32-bit targets. */
typedef struct VokInflateContext {
    const Vok8u* window;    /* circular history of earlier output, or null */
    Vok32u windowSize;      /* bytes in window */
    Vok32u tableKind;       /* a VokInflateTableKind */
    Vok32u resumeStep;      /* step of an interrupted symbol */
    Vok32u resumeValue;     /* pending length, match bytes left or literal */
    Vok32u resumeDistance;  /* pending distance */
    Vok32u resumeExtra;     /* extra bits still to read */
    Vok32u litLenBits;      /* single-level table: literal/length index width */
    Vok32u distBits;        /* single-level table: distance index width (0: no codes) */
    Vok8u tables[VOK_INFLATE_TABLES_SIZE];
} VokInflateContext;

/* Checks the literal/length lengths (litLenCount <= 288) and distance lengths
 * (distCount <= 30), given back to back in codeLengths (each 0..15, 0 = unused),
 * and writes the decoding table of the pair into context: single-level when
 * no literal/length code exceeds 11 bits and no distance code 10 bits,
 * two-level otherwise. Sets tableKind, litLenBits, distBits and tables only.
 * vokStatusDataError for lengths above 15, an empty, over-subscribed or
 * incomplete literal/length set (a single code of length 1 is allowed), an
 * over-subscribed or incomplete distance set (empty or a single code of length
 * 1 allowed), or a single-level set without an end-of-block code. */
VOK_API VokStatus VOK_CALL voksInflateBuildHuffTable(const Vok16u* codeLengths, Vok32u litLenCount,
                                                     Vok32u distCount, VokInflateContext* context);

/* Decodes one block body from *srcPtr (*srcLen bytes) into *dstPtr (*dstLen
 * bytes of room), advancing all four. Matches may reach back into the dstIndex
 * bytes before *dstPtr and, beyond those, into context->window, whose next
 * write position is windowIndex; the caller keeps the window filled with the
 * latest output. *position says where decoding stands on entry and return.
 * vokStatusDataError: unknown table kind, invalid symbol or bit pattern, or a
 * distance beyond the history; the stream cannot be resumed after it. */
VOK_API VokStatus VOK_CALL voksInflate_8u(const Vok8u** srcPtr, Vok32u* srcLen, Vok32u* bitBuffer,
                                          Vok32u* bitCount, Vok32u windowIndex, Vok8u** dstPtr,
                                          Vok32u* dstLen, Vok32u dstIndex, VokInflatePosition* position,
                                          VokInflateContext* context);

#ifdef __cplusplus
}
#endif

#endif /* VOKDC_INFLATE_H */
