/*
 * vokdc_checksum.h - running checksums over byte buffers.
 *
 * Each checksum is passed in and out through a pointer so that a stream can be
 * checksummed piece by piece: the value left by one call is the starting value
 * of the next.
 */
#ifndef VOKDC_CHECKSUM_H
#define VOKDC_CHECKSUM_H

#include "vokdc_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Adler-32 (zlib framing). The value before any byte is 1. A null source
 * sets *pChecksum to 1; a length of 0 or less feeds no bytes but still reduces
 * both halves of the value modulo 65521. */
VOK_API VokStatus VOK_CALL voksAdler32_8u(const Vok8u* pSrc, Vok32s len, Vok32u* pChecksum);

/* CRC-32 (gzip framing, reflected polynomial 0xEDB88320). The value before any
 * byte is 0. len must be at least 1. */
VOK_API VokStatus VOK_CALL voksCRC32_8u(const Vok8u* pSrc, Vok32s len, Vok32u* pChecksum);

/* CRC-32C (Castagnoli, reflected 0x82F63B78) on the raw register: no
 * complement on entry or exit. Start from 0xFFFFFFFF and complement the result
 * for the usual check value. len must not be 0. */
VOK_API VokStatus VOK_CALL voksCRC32C_8u(const Vok8u* pSrc, Vok32u len, Vok32u* pChecksum);

/* CRC of the bzip2 format (0x04C11DB7, most significant bit first). The value
 * before any byte is 0. len must be at least 1. */
VOK_API VokStatus VOK_CALL voksCRC32_BZ2_8u(const Vok8u* pSrc, Vok32s len, Vok32u* pChecksum);

#ifdef __cplusplus
}
#endif

#endif /* VOKDC_CHECKSUM_H */
