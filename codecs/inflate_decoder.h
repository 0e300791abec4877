/*
 * inflate_decoder.h - a streaming inflater for raw deflate, zlib and gzip
 * streams, built only from the library's public inflate stages and
 * checksums; the counterpart of deflate_encoder.h.
 *
 * Input and output may come in pieces of any size. The zlib framing checks
 * its header and Adler-32 trailer; the gzip framing reads the header fields
 * (extra field, name, comment, header CRC), checks the CRC-32 and size
 * trailer and decodes concatenated members. A malformed stream ends with an
 * error status, a reason and the input offset where it was found; it never
 * reads or writes outside the buffers given.
 *
 *   vok::codecs::InflateDecoder dec(vok::codecs::DeflateFraming::Gzip);
 *   size_t used, made;
 *   st = dec.decode(in, inSize, used, out, outSize, made);   // as often as needed
 *   st = dec.finish();   // at the end of the input: StreamEnd or TruncatedInput
 *
 *   std::vector<uint8_t> data;
 *   vok::codecs::inflateDecompress(stream, size, DeflateFraming::Zlib, data);
 */
#ifndef VOKDC_CODECS_INFLATE_DECODER_H
#define VOKDC_CODECS_INFLATE_DECODER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "deflate_encoder.h"  // DeflateFraming
#include "inflate_blocks.h"

namespace vok::codecs {

enum class InflateStatus {
    Ok,              // no error so far; more input or output room is needed
    StreamEnd,       // the stream is complete
    DataError,       // corrupt compressed data
    BadHeader,       // no zlib or gzip header where the stream must begin
    ChecksumError,   // the trailer's Adler-32 or CRC-32 differs from the data
    LengthError,     // the gzip size trailer differs from the data
    NeedDictionary,  // a zlib stream that needs a preset dictionary
    TruncatedInput,  // the input ended inside the stream
    OutputFull,      // whole-buffer call: the output does not fit
    LibraryError,    // a library stage failed where no data should make it fail
};

// "ok", "stream end", "data error", ...
const char* inflateStatusName(InflateStatus status);

// Fields of a gzip member header.
struct GzipHeader {
    uint8_t flags = 0;
    uint32_t mtime = 0;
    uint8_t extraFlags = 0;
    uint8_t os = 0;
    bool hasExtra = false, hasName = false, hasComment = false, hasHeaderCrc = false;
    std::vector<uint8_t> extra;  // FEXTRA payload
    std::string name;            // FNAME, kept up to kMaxText bytes
    std::string comment;         // FCOMMENT, kept up to kMaxText bytes
    static constexpr size_t kMaxText = 65536;
};

class InflateDecoder {
public:
    explicit InflateDecoder(DeflateFraming framing = DeflateFraming::Raw);

    // Decodes from in[0, inSize) into out[0, outSize) (either may be empty)
    // and reports the bytes used and produced. Ok: the call went as far as
    // the buffers allow; call again with more input or more room. StreamEnd:
    // the stream is complete and `consumed` stops where it ends (a gzip
    // stream ends at input that does not start another member, or at
    // finish()). Anything else is an error, returned again by every later
    // call.
    InflateStatus decode(const uint8_t* in, size_t inSize, size_t& consumed, uint8_t* out, size_t outSize,
                         size_t& produced);

    // No more input will come: StreamEnd when the stream was complete,
    // TruncatedInput when it was not (or an earlier error again).
    InflateStatus finish();

    // Presets the history with a dictionary (its last 32 KiB count) before
    // the first decode call: a raw stream may then refer to it, and a zlib
    // stream whose header names a dictionary (FDICT) is accepted when the
    // named Adler-32 is that of all size bytes (otherwise NeedDictionary, as
    // without a dictionary). False for gzip or once decoding has begun.
    bool setDictionary(const uint8_t* dict, size_t size);

    InflateStatus status() const { return status_; }
    // After an error: why, in a few words, and the input offset (from the
    // first byte given to this decoder) where it was found.
    const char* message() const { return message_; }
    uint64_t errorOffset() const { return errorOffset_; }

    uint64_t totalIn() const { return totalIn_; }
    uint64_t totalOut() const { return totalOut_; }

    // gzip: members completed, the header of the first member, and whether
    // bytes that are not a member followed the last one.
    uint32_t members() const { return members_; }
    const GzipHeader& gzipHeader() const { return header_; }
    bool trailingData() const { return trailingData_; }

private:
    enum class State {
        ZlibHeader,
        GzipFixed,
        GzipExtraLength,
        GzipExtra,
        GzipName,
        GzipComment,
        GzipHeaderCrc,
        Body,
        ZlibTrailer,
        GzipTrailer,
        BetweenMembers,
        Done,
        Failed,
    };

    InflateStatus fail(InflateStatus st, const char* why, uint64_t offset);
    bool nextByte(const uint8_t*& in, size_t& inLen, uint8_t& byte);
    InflateStatus gzipHeaderByte(uint8_t byte, uint64_t offset);
    InflateStatus checkTrailer();
    void checksum(const uint8_t* data, size_t size);
    void startBody();
    bool presetWindow();

    DeflateFraming framing_;
    State state_;
    InflateStatus status_ = InflateStatus::Ok;
    const char* message_ = "";
    uint64_t errorOffset_ = 0;

    BlockInflater blocks_;
    uint64_t totalIn_ = 0;
    uint64_t totalOut_ = 0;
    uint64_t memberOut_ = 0;
    Vok32u check_ = 0;  // Adler-32 or CRC-32 of the output of this stream or member

    // Header and trailer bytes gathered so far.
    uint8_t bytes_[10] = {};
    uint32_t have_ = 0;
    uint32_t extraLeft_ = 0;
    Vok32u headerCrc_ = 0;
    uint64_t trailerOffset_ = 0;

    uint32_t members_ = 0;
    GzipHeader header_;

    // Preset dictionary: its last 32 KiB and the Adler-32 of all of it.
    std::vector<uint8_t> dictionary_;
    bool haveDictionary_ = false;
    Vok32u dictionaryAdler_ = 1;
    bool trailingData_ = false;
};

// The whole stream in data[0, size) decoded, output appended to out.
// StreamEnd on success (bytes after a complete raw or zlib stream, or after
// the last gzip member, are ignored); otherwise the error, with
// TruncatedInput when the data ends inside the stream. errorOffset, when
// given, receives the input offset of an error.
InflateStatus inflateDecompress(const uint8_t* data, size_t size, DeflateFraming framing, std::vector<uint8_t>& out,
                                uint64_t* errorOffset = nullptr);

// The same into out[0, capacity); produced receives the bytes written.
// OutputFull when the decoded stream is longer than capacity.
InflateStatus inflateDecompress(const uint8_t* data, size_t size, DeflateFraming framing, uint8_t* out,
                                size_t capacity, size_t& produced, uint64_t* errorOffset = nullptr);

}  // namespace vok::codecs

#endif
