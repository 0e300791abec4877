/*
 * deflate_framing.cpp - zlib (RFC 1950) and gzip (RFC 1952) headers,
 * checksums and trailers for the codec layer's encoders.
 */
#include "deflate_framing.h"

#include <algorithm>

namespace vok::codecs {

void appendFramingHeader(DeflateFraming framing, int effort, const uint32_t* dictAdler,
                         std::vector<uint8_t>& out) {
    if (framing == DeflateFraming::Zlib) {
        // 32 KiB window, deflate; the level hint; FDICT for a preset
        // dictionary; a check making the pair a multiple of 31.
        uint32_t flevel = effort < 2 ? 0 : effort < 6 ? 1 : effort == 6 ? 2 : 3;
        uint32_t cmf = 0x78, flg = (flevel << 6) | (dictAdler ? 0x20u : 0u);
        flg += 31 - (cmf * 256 + flg) % 31;
        out.push_back(uint8_t(cmf));
        out.push_back(uint8_t(flg));
        if (dictAdler)
            for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(*dictAdler >> shift));
    } else if (framing == DeflateFraming::Gzip) {
        const uint8_t xfl = effort >= 8 ? 2 : effort <= 1 ? 4 : 0;
        const uint8_t header[10] = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, xfl, 255};
        out.insert(out.end(), header, header + 10);
    }
}

void updateFramingChecksum(DeflateFraming framing, const uint8_t* data, size_t size, uint32_t& adler,
                           uint32_t& crc) {
    while (size > 0) {
        // The checksums take signed 32-bit lengths.
        const size_t n = std::min<size_t>(size, 0x40000000u);
        if (framing == DeflateFraming::Zlib) voksAdler32_8u(data, Vok32s(n), &adler);
        if (framing == DeflateFraming::Gzip) voksCRC32_8u(data, Vok32s(n), &crc);
        data += n;
        size -= n;
    }
}

void appendFramingTrailer(DeflateFraming framing, uint32_t adler, uint32_t crc, uint64_t totalIn,
                          std::vector<uint8_t>& out) {
    if (framing == DeflateFraming::Zlib) {
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(adler >> shift));
    } else if (framing == DeflateFraming::Gzip) {
        const uint32_t isize = uint32_t(totalIn);
        for (int shift = 0; shift < 32; shift += 8) out.push_back(uint8_t(crc >> shift));
        for (int shift = 0; shift < 32; shift += 8) out.push_back(uint8_t(isize >> shift));
    }
}

}  // namespace vok::codecs
