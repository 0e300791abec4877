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

/* ========================================================================
 * Dictionary preset and hash update
 * ========================================================================
 *
 * Both fill the matcher's tables from bytes it did not parse, with the hash
 * of the caller's mode: 0 the rolling 3-byte hash of the single-probe mode
 * (head only), otherwise the 4-byte hash of the chained modes (head and
 * prev), which is also the hash of the single-candidate encoder below.
 * Null pointers (argument order) give vokStatusNullPointer; then windowSize
 * and hashSize that are not powers of two in 256..32768 and 256..65536 give
 * vokStatusBadSize; inputs too short to insert anything are not errors. */

/* Copies the last min(dictLen, windowSize) = n dictionary bytes to
 * pWindow[0..n) and inserts positions 0 .. n - 258 (none when n < 258).
 * Nothing happens when dictLen is below 4 (mode != 0) or 3 (mode 0); a
 * negative mode takes the minimum of 4 with the rolling hash. The stream then
 * continues at position n with its window pointer at pWindow + n. */
VOK_API VokStatus VOK_CALL voksDeflateDictionarySet_8u(const Vok8u* pDict, Vok32u dictLen, Vok32s* pHashHead,
                                                       Vok32u hashSize, Vok32s* pHashPrev, Vok8u* pWindow,
                                                       Vok32s windowSize, Vok32s mode);

/* Inserts the positions srcPos, srcPos + 1, ... of the srcLen bytes at pSrc,
 * each one that has 4 (mode != 0) or 3 (mode 0) source bytes from it. */
VOK_API VokStatus VOK_CALL voksDeflateUpdateHash_8u(const Vok8u* pSrc, Vok32u srcPos, Vok32u srcLen,
                                                    Vok32s* pHashHead, Vok32u hashSize, Vok32s* pHashPrev,
                                                    Vok32s windowSize, Vok32s mode);

/* ========================================================================
 * Single-pass encoder
 * ========================================================================
 *
 * One table entry per hash value (CRC-32C of the 4 bytes at a position,
 * masked), no chains: a position's one candidate gives a match of 4 to 258
 * bytes or a literal, and a match inserts the three positions after its
 * start. Stream positions, the window pointer and the window move are those
 * of the LZ77 matcher; the hash table is its own (pHashTable, hashSize
 * entries, every entry -32768 before a stream or preset with a dictionary).
 * Entries at or above the position being coded, or windowSize or more back,
 * are never candidates. windowSize and hashSize as for the matcher.
 *
 * flush below 2 keeps 258 bytes of lookahead; 2 or more codes to the end. */

/* Statistics pass: parses the source as the encoder's fast loop does and
 * adds 1 per symbol to pLitLenStat[286] and pDistStat[30] (never cleared
 * here). It keeps its own hash table and does not move the window. A final
 * call parses one more position with a match that may reach the end and
 * counts every later byte as a literal; a source whose parse already stands
 * within 3 bytes of its end keeps those bytes unconsumed.
 * Null pointers: ppSrc, pSrcLen, pSrcPos, pWindow, pHashTable, *ppSrc,
 * pLitLenStat, pDistStat; then the sizes (vokStatusBadSize). */
VOK_API VokStatus VOK_CALL voksDeflateLZ77FastestGetStat_8u(const Vok8u** ppSrc, Vok32s* pSrcLen, Vok32s* pSrcPos,
                                                            const Vok8u* pWindow, Vok32s windowSize,
                                                            Vok32s* pHashTable, Vok32s hashSize,
                                                            Vok32u* pLitLenStat, Vok32u* pDistStat, Vok32s flush);

/* Encoder. Writes from pDst on; *pDstIdx counts the bytes of the caller's
 * output buffer already used, dstLen is that buffer's size, and the call adds
 * the bytes it writes (the caller advances pDst by as much before the next
 * call). Bytes from pDst up to the room may be used as scratch before they
 * are counted. *pPendingBits / *pPendingCount carry the bits not yet written
 * (at most 16, low bits first); the call never leaves more, stopping before a
 * symbol that would, so a call with more room continues the stream exactly.
 * Running out of room is not an error.
 *
 * Code tables: pLitLenTable[286] and pDistTable[30] as built by
 * voksDeflateLZ77FastestGenHuffTable_8u, or both null for the fixed deflate
 * code. A dynamic stream starts at position 0 with a header from
 * voksDeflateLZ77FastestGenHeader_8u: the pending bits are written first
 * (the caller's own three block bits), then the header from its fourth bit.
 * With dynamic tables, when the source ends within 258 bytes of position 0
 * and 8 bytes of room remain, the first byte is coded at once.
 * The end-of-block code, block headers of fixed-code blocks, stored blocks
 * and the final alignment are the caller's.
 *
 * Checks, first failure decides: null pointers (ppSrc, pSrcLen, pSrcPos,
 * pWindow, pHashTable, pPendingBits, pPendingCount, pDst, pDstIdx, *ppSrc);
 * sizes, dstLen < 0 or *pDstIdx >= dstLen (vokStatusBadSize); with a
 * literal/length table a null distance table (vokStatusNullPointer) or a
 * header with headerBits < 1 (vokStatusBadSize), without one a distance
 * table or header (vokStatusNullPointer); then, after the window move, with
 * tables at position 0 a missing header (vokStatusNullPointer) or one that
 * does not fit with a byte to spare (vokStatusBadSize), and a first byte
 * whose bytes would leave fewer than 8 bytes of room (vokStatusBadSize).
 * Nothing is written when a check fails. */
VOK_API VokStatus VOK_CALL voksDeflateLZ77FastestPrecompHeader_8u(
    const Vok8u** ppSrc, Vok32s* pSrcLen, Vok32s* pSrcPos, const Vok8u* pWindow, Vok32s windowSize,
    Vok32s* pHashTable, Vok32s hashSize, Vok16u* pPendingBits, Vok32u* pPendingCount, Vok8u* pDst, Vok32s dstLen,
    Vok32u* pDstIdx, const VokDeflateCodeEntry* pLitLenTable, const VokDeflateCodeEntry* pDistTable,
    const Vok8u* pHeader, Vok32s headerBits, Vok32s flush);

/* The encoder without a header: fixed-code streams, and dynamic streams after
 * their first call. */
VOK_API VokStatus VOK_CALL voksDeflateLZ77Fastest_8u(const Vok8u** ppSrc, Vok32s* pSrcLen, Vok32s* pSrcPos,
                                                     const Vok8u* pWindow, Vok32s windowSize, Vok32s* pHashTable,
                                                     Vok32s hashSize, Vok16u* pPendingBits, Vok32u* pPendingCount,
                                                     Vok8u* pDst, Vok32s dstLen, Vok32u* pDstIdx,
                                                     const VokDeflateCodeEntry* pLitLenTable,
                                                     const VokDeflateCodeEntry* pDistTable, Vok32s flush);

#ifdef __cplusplus
}
#endif

#endif /* VOKDC_DEFLATE_H */
