/*
 * inflate_blocks.h - the block level of the codec layer's inflater: a raw
 * deflate stream (RFC 1951) decoded in pieces through the library's public
 * inflate stages.
 *
 * This is the caller's part of inflating: block headers, stored blocks, the
 * code-length code and the dynamic lengths, the choice of the fixed table,
 * and a 32 KiB window kept filled with the latest output (made on first
 * need, and not refreshed once the final block has ended, so a stream decoded
 * in one call never copies into it). Block bodies are
 * decoded by voksInflate_8u straight into the caller's output buffer, whose
 * bytes written earlier in the same call serve as the nearest history. Header
 * rules are zlib's: at most 286 literal/length and 30 distance codes, a
 * complete code-length code, an end-of-block code in every set.
 */
#ifndef VOKDC_CODECS_INFLATE_BLOCKS_H
#define VOKDC_CODECS_INFLATE_BLOCKS_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "vokdc.h"

namespace vok::codecs {

class BlockInflater {
public:
    enum class Result {
        NeedInput,   // all input used, the stream goes on
        NeedOutput,  // the output is full, the stream goes on
        End,         // the final block ended
        Error,       // corrupt data (reason()); the stream cannot go on
    };

    static constexpr uint32_t kWindowSize = 32768;

    BlockInflater();
    BlockInflater(const BlockInflater&) = delete;
    BlockInflater& operator=(const BlockInflater&) = delete;
    // Movable: the context's window pointer names the heap block, which
    // moves along. The context itself is held in place, so that a decoder
    // made for one stream costs no allocation until it needs a window.
    BlockInflater(BlockInflater&&) = default;
    BlockInflater& operator=(BlockInflater&&) = default;

    // Back to the start of a new stream.
    void reset();

    // Decodes from in (inLen bytes, both advanced) into out (outLen bytes of
    // room, both advanced) until the input runs out, the output fills, the
    // stream ends or an error is found. Once End or Error is returned, every
    // later call returns the same.
    Result run(const uint8_t*& in, size_t& inLen, uint8_t*& out, size_t& outLen);

    // Why the stream was refused, after Error.
    const char* reason() const { return reason_; }
    // The library stage failed in a way no data should cause.
    bool libraryFailed() const { return libraryFailed_; }

    // Whole bytes loaded from the input but not yet used. After End the
    // reservoir is byte-aligned and these bytes follow the stream.
    uint32_t bufferedBytes() const { return bitCount_ / 8; }
    // Takes the oldest buffered byte (after End); false when there is none.
    bool takeByte(uint8_t& byte);
    // Gives the newest n buffered bytes back (after End): they were the last
    // n bytes taken from the input.
    void dropNewest(uint32_t n);

    uint64_t totalOut() const { return total_; }

private:
    enum class State { Header, StoredLength, StoredCopy, DynamicCounts, CodeLengthCode, Lengths, Body, Done, Failed };

    Result step(const uint8_t*& in, size_t& inLen, uint8_t*& out, size_t& outLen, uint8_t*& pieceStart);
    Result body(const uint8_t*& in, size_t& inLen, uint8_t*& out, size_t& outLen, uint8_t*& pieceStart);
    // Loads whole input bytes into the reservoir until it holds n bits;
    // false if the input ran out first. Inline: the stored-block and header
    // paths call these a few times per block.
    bool need(const uint8_t*& in, size_t& inLen, uint32_t n) {
        while (bitCount_ < n && inLen > 0) {
            bitBuffer_ |= Vok32u(*in++) << bitCount_;
            bitCount_ += 8;
            --inLen;
        }
        return bitCount_ >= n;
    }
    // Takes n (0..32) bits from the reservoir.
    uint32_t take(uint32_t n) {
        if (n == 0) return 0;
        uint32_t v;
        if (n >= 32) {
            v = bitBuffer_;
            bitBuffer_ = 0;
        } else {
            v = bitBuffer_ & ((1u << n) - 1);
            bitBuffer_ >>= n;
        }
        bitCount_ -= n;
        return v;
    }
    Result fail(const char* why);
    bool buildCodeLengthTable();
    // Output bytes [start, start + n) join the window.
    void retire(const uint8_t* start, size_t n);

    State state_ = State::Header;
    const char* reason_ = "";
    bool libraryFailed_ = false;
    bool final_ = false;

    VokInflateContext ctx_;
    std::unique_ptr<uint8_t[]> window_;
    uint64_t total_ = 0;  // output bytes retired into the window

    Vok32u bitBuffer_ = 0;
    Vok32u bitCount_ = 0;
    VokInflatePosition position_ = vokInflateAtBlockEnd;

    uint32_t stored_ = 0;
    uint32_t litCount_ = 0, distCount_ = 0, clCount_ = 0, clRead_ = 0, lengthsRead_ = 0;
    // Scratch of the dynamic header, written before it is read in every
    // header (cleared at its counts, or filled in order), so a new decoder
    // does not clear it. One trivially copyable member: a moved decoder
    // copies its bytes whatever they hold.
    struct HeaderScratch {
        uint8_t clLengths[19];
        // Code-length code decoding table indexed by the next 7 stream
        // bits: symbol in the low byte, code length in the high byte.
        uint16_t clTable[128];
        Vok16u lengths[286 + 30];
    };
    HeaderScratch scratch_;
};

}  // namespace vok::codecs

#endif
