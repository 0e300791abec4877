/*
 * vokdc_deflate.h - the stages of a deflate (RFC 1951) encoder.
 *
 * The caller chains the stages and owns every table and buffer: the LZ77
 * matcher parses source bytes into literal/length and distance arrays and
 * counts the symbols; the code tables built from those counts drive the
 * Huffman writer. The header compiles as C and as C++.
 */
#ifndef VOKDC_DEFLATE_H
#define VOKDC_DEFLATE_H

#include "vokdc_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One 32-bit entry per deflate symbol. The matcher uses codeOrCount as an
 * occurrence count (incremented modulo 65,536, never cleared by the library);
 * the Huffman stages use the pair as (bit-reversed code, code length). The
 * literal/length tables have 286 entries (0-255 bytes, 256 end of block,
 * 257-285 length codes), the distance tables 30. */
typedef struct VokDeflateCodeEntry {
    Vok16u codeOrCount; /* low half of the 32-bit entry */
    Vok16u length;      /* high half */
} VokDeflateCodeEntry;

/* ========================================================================
 * LZ77 matcher
 * ========================================================================
 *
 * Every byte of a stream has a signed 32-bit position. At entry *pSrcPos is
 * the position of the first source byte (start); a byte at position p >=
 * start is read from *ppSrc - start + p, a byte at p < start from
 * pWindow - start + p. pWindow thus marks the end of the history before this
 * call's source; a caller whose history and source lie in one buffer passes
 * the same address for both.
 *
 * Tables kept by the caller between calls:
 *   pHashHead  hashSize entries: the latest position inserted under each hash;
 *              a stream starts with every entry at -32768 (entries of -32768
 *              or lower are never candidates);
 *   pHashPrev  windowSize entries indexed by position & (windowSize - 1): the
 *              position inserted before it under the same hash.
 * windowSize must be a power of two in 256..32768 and hashSize a power of two
 * in 256..65536; any other value gives vokStatusBadSize. Candidates at or
 * above the position being parsed, or windowSize or more bytes back, are never
 * taken, whatever the tables hold, so every distance lies in 1..windowSize-1.
 *
 * Output, one entry per literal or match, written from element 0 of both
 * arrays: literal -> (byte, 0); match -> (length - 3, distance). *pRoom holds
 * the entries the arrays can take and is reduced by the entries written; a
 * full array is not an error: the call stops after the last entry that fit.
 * Literal/length counts: byte or 257 + length code; distance counts: distance
 * code, both per RFC 1951.
 *
 * On return *ppSrc and *pSrcLen are advanced past the bytes consumed and
 * *pSrcPos is the position of the first byte not consumed. When positions
 * approach 2^31 the call first moves the stream back so that start becomes
 * windowSize, rebasing the tables; callers must use the returned position.
 *
 * flush below 2 keeps a lookahead of 261 bytes for the next call (a call with
 * 260 source bytes or fewer consumes nothing); 2 or more parses to the end.
 *
 * Argument checks, first failure decides: null pointers in parameter order
 * (ppSrc, pSrcLen, pSrcPos, pWindow, pHashHead, pHashPrev, pLitLenCount,
 * pDistCount, pLitLen, pDist, pRoom, then *ppSrc, then pParams), then the two
 * sizes, then the limits (vokStatusBadArgument). voksDeflateLZ77_8u checks its
 * level (0..29, else vokStatusBadSize) before anything else. */

/* The four limits of a parse, in this order. */
typedef struct VokDeflateLevelParams {
    Vok32s chainLimit; /* candidates per position; 0: single-probe greedy mode */
    Vok32s goodLength; /* match length that quarters the candidate budget */
    Vok32s niceLength; /* match length that ends the search */
    Vok32s lazyLimit;  /* greedy: longest match whose inner positions are hashed;
                          lazy: previous match length taken without a search */
} VokDeflateLevelParams;

/* Greedy parse: single-probe mode with a rolling 3-byte hash when
 * pParams->chainLimit is 0, hash chains otherwise. */
VOK_API VokStatus VOK_CALL voksDeflateLZ77Fast_8u(
    const Vok8u** ppSrc, Vok32s* pSrcLen, Vok32s* pSrcPos, const Vok8u* pWindow, Vok32s windowSize,
    Vok32s* pHashHead, Vok32s* pHashPrev, Vok32s hashSize, VokDeflateCodeEntry* pLitLenCount,
    VokDeflateCodeEntry* pDistCount, Vok8u* pLitLen, Vok16u* pDist, Vok32s* pRoom,
    const VokDeflateLevelParams* pParams, Vok32s flush);

/* Lazy parse with hash chains. */
VOK_API VokStatus VOK_CALL voksDeflateLZ77Slow_8u(
    const Vok8u** ppSrc, Vok32s* pSrcLen, Vok32s* pSrcPos, const Vok8u* pWindow, Vok32s windowSize,
    Vok32s* pHashHead, Vok32s* pHashPrev, Vok32s hashSize, VokDeflateCodeEntry* pLitLenCount,
    VokDeflateCodeEntry* pDistCount, Vok8u* pLitLen, Vok16u* pDist, Vok32s* pRoom,
    const VokDeflateLevelParams* pParams, Vok32s flush);

/* Compression level 0..29: the limits come from the library's level table;
 * levels whose last digit is 5..9 use the lazy parse, the others the greedy
 * parse (levels 0, 10 and 20 its single-probe mode). */
VOK_API VokStatus VOK_CALL voksDeflateLZ77_8u(
    const Vok8u** ppSrc, Vok32s* pSrcLen, Vok32s* pSrcPos, const Vok8u* pWindow, Vok32s windowSize,
    Vok32s* pHashHead, Vok32s* pHashPrev, Vok32s hashSize, VokDeflateCodeEntry* pLitLenCount,
    VokDeflateCodeEntry* pDistCount, Vok8u* pLitLen, Vok16u* pDist, Vok32s* pRoom, Vok32s level,
    Vok32s flush);

/* ========================================================================
 * Huffman writer, code tables and dynamic header
 * ======================================================================== */

/* Codes count entries of the matcher's parallel arrays (a distance of 0 marks
 * a literal byte, otherwise the byte is the match length - 3) with the two
 * code tables and appends the bits at pDst + *pDstIdx.
 *
 * *pPendingBits / *pPendingCount carry the bits that do not fill a byte
 * between calls (low bits first); the count must not exceed 16 on entry and
 * is below 8 on return. Exactly (pending count + bits of the entries) / 8
 * whole bytes are written and *pDstIdx advances by that many; nothing beyond
 * them is touched, and (16 + 48 * count) / 8 bytes of room always suffice.
 * The end-of-block code is the caller's (entry 256 of the literal/length
 * table, appended through the pending pair); a count of 0 only moves whole
 * pending bytes out.
 * Null pointers (tested in argument order, the count skipped) give
 * vokStatusNullPointer; nothing else is checked. */
VOK_API VokStatus VOK_CALL voksDeflateHuff_8u(const Vok8u* pLitLen, const Vok16u* pDist, Vok32u count,
                                              Vok16u* pPendingBits, Vok32u* pPendingCount,
                                              const VokDeflateCodeEntry* pLitLenTable,
                                              const VokDeflateCodeEntry* pDistTable, Vok8u* pDst,
                                              Vok32u* pDstIdx);

/* Writes a dynamic block header for the two tables into pHeader: BFINAL = 1,
 * BTYPE = 2, all 286 literal/length and 30 distance lengths declared, the
 * code-length code and the run-length coded lengths. Only the length fields
 * are read. Exactly *pHeaderBytes = (bits + 7) / 8 bytes are written (at most
 * 286), the unused high bits of the last byte as 0; *pHeaderBits = bits. A
 * caller that needs another block type or a non-final block writes its own
 * first three bits and copies the header from its fourth bit on.
 * Null pointers (argument order) give vokStatusNullPointer. */
VOK_API VokStatus VOK_CALL voksDeflateLZ77FastestGenHeader_8u(const VokDeflateCodeEntry* pLitLenTable,
                                                              const VokDeflateCodeEntry* pDistTable,
                                                              Vok8u* pHeader, Vok32u* pHeaderBytes,
                                                              Vok32u* pHeaderBits);

/* Builds canonical code tables from symbol counts (286 and 30 values, read as
 * signed): every symbol receives a code, literal/length codes are limited to
 * 15 bits and distance codes to 9, by rebuilding with flattened weights.
 * Both tables are always written; vokStatusFailure when a limit could not be
 * met, vokStatusNullPointer for a null pointer (argument order). */
VOK_API VokStatus VOK_CALL voksDeflateLZ77FastestGenHuffTable_8u(const Vok32u* pLitLenCounts,
                                                                 const Vok32u* pDistCounts,
                                                                 VokDeflateCodeEntry* pLitLenTable,
                                                                 VokDeflateCodeEntry* pDistTable);

#ifdef __cplusplus
}
#endif

#endif /* VOKDC_DEFLATE_H */
