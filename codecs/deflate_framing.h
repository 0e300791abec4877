/*
 * deflate_framing.h - the zlib and gzip wrappers around a deflate stream, as
 * both encoders of the codec layer write them: header, running checksum and
 * trailer.
 */
#ifndef VOKDC_CODECS_DEFLATE_FRAMING_H
#define VOKDC_CODECS_DEFLATE_FRAMING_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "deflate_encoder.h"

namespace vok::codecs {

// Appends the header of the framing. effort (0-9) sets zlib's level hint and
// gzip's extra flags; dictAdler, when not null, marks a zlib stream as coded
// against a preset dictionary with that Adler-32.
void appendFramingHeader(DeflateFraming framing, int effort, const uint32_t* dictAdler,
                         std::vector<uint8_t>& out);

// Brings the framing's checksum up to date over the next input bytes.
void updateFramingChecksum(DeflateFraming framing, const uint8_t* data, size_t size, uint32_t& adler,
                           uint32_t& crc);

// Appends the trailer: Adler-32 for zlib, CRC-32 and size modulo 2^32 for gzip.
void appendFramingTrailer(DeflateFraming framing, uint32_t adler, uint32_t crc, uint64_t totalIn,
                          std::vector<uint8_t>& out);

}  // namespace vok::codecs

#endif
