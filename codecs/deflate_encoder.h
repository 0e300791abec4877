/*
 * deflate_encoder.h - a streaming deflate encoder (raw, zlib or gzip framing)
 * built only from the library's public deflate stages and checksums.
 *
 * Input may arrive in pieces of any size; the encoder keeps the window, the
 * hash tables and the pending bits between calls. Each filled symbol buffer
 * becomes one block: dynamic codes from the table builder, the fixed codes,
 * or stored bytes, whichever is smallest. Levels 0-29 are the matcher's.
 * A zlib or raw stream may start from a preset dictionary.
 *
 *   vok::codecs::DeflateEncoder enc(6, vok::codecs::DeflateFraming::Gzip);
 *   std::vector<uint8_t> out;
 *   enc.write(data, size, out);   // as often as needed
 *   enc.finish(out);
 */
#ifndef VOKDC_CODECS_DEFLATE_ENCODER_H
#define VOKDC_CODECS_DEFLATE_ENCODER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vokdc.h"

namespace vok::codecs {

enum class DeflateFraming {
    Raw,   // RFC 1951 stream only
    Zlib,  // RFC 1950: two header bytes, Adler-32 trailer
    Gzip,  // RFC 1952: ten header bytes, CRC-32 and size trailer
};

enum class CodecStatus {
    Ok,
    BadArgument,   // level outside 0..29
    Finished,      // write or finish after finish
    LibraryError,  // a library stage reported an error (not expected)
};

class DeflateEncoder {
public:
    explicit DeflateEncoder(int level = 6, DeflateFraming framing = DeflateFraming::Raw);

    // Ok, or BadArgument when the level was invalid (then nothing is written).
    CodecStatus status() const { return status_; }

    // Presets the window and the hash tables with a dictionary, so that the
    // first matches may refer to it; only before the first write, and not
    // for gzip (BadArgument otherwise). A zlib header then names it by its
    // Adler-32; a raw stream's decoder must be given the same bytes.
    CodecStatus setDictionary(const uint8_t* dict, size_t size);

    // Compresses the next size bytes of the stream; output is appended to
    // out (often nothing until a block fills).
    CodecStatus write(const uint8_t* data, size_t size, std::vector<uint8_t>& out);

    // Compresses what is left, writes the final block and the trailer.
    CodecStatus finish(std::vector<uint8_t>& out);

    // The whole stream in one call, parsed where it lies (the caller's
    // buffer is the window), for an encoder that has not been written to.
    CodecStatus compressWhole(const uint8_t* data, size_t size, std::vector<uint8_t>& out);

    // Symbol entries per block.
    static constexpr int32_t kBlockEntries = 32768;

private:
    // Parses base[parsePos_, end), ending each block whose symbol arrays
    // fill; the flush argument is the matcher's.
    void parse(const uint8_t* base, size_t end, int32_t flush, std::vector<uint8_t>& out);
    // Ends the block whose bytes are base[blockStart_, parsePos_).
    void emitBlock(const uint8_t* base, bool final, std::vector<uint8_t>& out);
    void putBits(uint32_t value, uint32_t count, std::vector<uint8_t>& out);
    void alignToByte(std::vector<uint8_t>& out);
    void writeSymbols(const VokDeflateCodeEntry* lit, const VokDeflateCodeEntry* dist, std::vector<uint8_t>& out);
    void writeStored(const uint8_t* data, size_t size, bool final, std::vector<uint8_t>& out);
    void startStream(std::vector<uint8_t>& out);
    void compact();

    int level_;
    DeflateFraming framing_;
    CodecStatus status_ = CodecStatus::Ok;
    bool started_ = false;

    // The window and the input not yet parsed: buffer_[0, end) holds history,
    // the bytes of the current block from blockStart_, and the unparsed bytes
    // from parsePos_.
    std::vector<uint8_t> buffer_;
    size_t parsePos_ = 0;
    size_t blockStart_ = 0;
    Vok32s position_ = 0;  // the matcher's stream position of buffer_[parsePos_]

    std::vector<Vok32s> head_, prev_;
    std::vector<VokDeflateCodeEntry> litCounts_, distCounts_;
    std::vector<Vok8u> litLen_;
    std::vector<Vok16u> dist_;
    int32_t entries_ = 0;

    std::vector<uint8_t> symbolBytes_;
    std::vector<VokDeflateCodeEntry> fixedLit_, fixedDist_;
    Vok16u pendingBits_ = 0;
    Vok32u pendingCount_ = 0;

    bool haveDictionary_ = false;
    Vok32u dictAdler_ = 1;
    Vok32u adler_ = 1;
    Vok32u crc_ = 0;
    uint64_t totalIn_ = 0;
};

// The whole of data compressed in one stream.
CodecStatus deflateCompress(const uint8_t* data, size_t size, int level, DeflateFraming framing,
                            std::vector<uint8_t>& out);

}  // namespace vok::codecs

#endif
