/*
 * deflate_fastest_encoder.h - the fastest deflate mode (raw, zlib or gzip
 * framing) on the library's single-pass stages: one hash probe per position,
 * bits written straight into the output without symbol arrays.
 *
 * Two codes: Dynamic runs the statistics pass over the first 8 KiB of each
 * 512 KiB block, builds code tables and a header from the counts and then
 * codes the whole block (a block the code would not shrink is sent stored,
 * its positions inserted with the hash update so that later matches still
 * reach it; the first block's sample also chooses the hash table's size);
 * Fixed codes the whole stream as one block of the fixed deflate code with no
 * statistics pass.
 *
 * A zlib stream may be preset with a dictionary (FDICT and the dictionary's
 * Adler-32 in the header); raw streams may use one too, known to both sides.
 *
 *   vok::codecs::FastestDeflateEncoder enc(vok::codecs::FastestCode::Dynamic,
 *                                          vok::codecs::DeflateFraming::Gzip);
 *   std::vector<uint8_t> out;
 *   enc.write(data, size, out);   // as often as needed
 *   enc.finish(out);
 */
#ifndef VOKDC_CODECS_DEFLATE_FASTEST_ENCODER_H
#define VOKDC_CODECS_DEFLATE_FASTEST_ENCODER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "deflate_encoder.h"
#include "vokdc.h"

namespace vok::codecs {

enum class FastestCode {
    Dynamic,  // statistics pass and dynamic codes per block
    Fixed,    // the fixed deflate code, one block
};

class FastestDeflateEncoder {
public:
    explicit FastestDeflateEncoder(FastestCode code = FastestCode::Dynamic,
                                   DeflateFraming framing = DeflateFraming::Raw);

    CodecStatus status() const { return status_; }

    // Presets the window with a dictionary; only before the first write, and
    // not for gzip (BadArgument otherwise). A zlib header then names it.
    CodecStatus setDictionary(const uint8_t* dict, size_t size);

    // Compresses the next size bytes of the stream, appending output to out.
    CodecStatus write(const uint8_t* data, size_t size, std::vector<uint8_t>& out);

    // Compresses what is left, ends the stream and writes the trailer.
    CodecStatus finish(std::vector<uint8_t>& out);

    // Source bytes per dynamic block.
    static constexpr size_t kBlockBytes = 512 * 1024;

    // The whole of data in one stream, read in place: the same bytes as one
    // write() of all of it and finish(), without copying the input. Only on
    // an encoder that has not started and has no dictionary.
    CodecStatus compressWhole(const uint8_t* data, size_t size, std::vector<uint8_t>& out);

private:
    const uint8_t* bytes() const { return external_ ? external_ : buffer_.data(); }
    size_t available() const { return (external_ ? externalSize_ : buffer_.size()) - parsePos_; }
    void codeBlocks(bool final, std::vector<uint8_t>& out);
    void startStream(std::vector<uint8_t>& out);
    void putBits(uint32_t value, uint32_t count, std::vector<uint8_t>& out);
    void alignToByte(std::vector<uint8_t>& out);
    void emitDynamicBlock(size_t size, bool final, std::vector<uint8_t>& out);
    void emitStoredBlock(size_t size, bool final, std::vector<uint8_t>& out);
    void codeFixed(int32_t flush, std::vector<uint8_t>& out);
    bool encodeRange(size_t size, int32_t flush, const VokDeflateCodeEntry* lit, const VokDeflateCodeEntry* dist,
                     const uint8_t* header, int32_t headerBits, size_t expected, std::vector<uint8_t>& out);
    void compact();
    void keepPositionsSmall();
    void useTable(Vok32s size);

    FastestCode code_;
    DeflateFraming framing_;
    CodecStatus status_ = CodecStatus::Ok;
    bool started_ = false;
    bool blockOpen_ = false;  // fixed code: the one block's header is out

    // bytes()[0, parsePos_) is history, bytes()[parsePos_, end) input not yet
    // coded; position_ is the stream position of bytes()[parsePos_]. The
    // bytes are buffer_, or the caller's whole input in compressWhole().
    std::vector<uint8_t> buffer_;
    const uint8_t* external_ = nullptr;
    size_t externalSize_ = 0;
    size_t parsePos_ = 0;
    Vok32s position_ = 0;

    // Hash table entries: 8192 until the first dynamic block's sample
    // chooses, 4096 for the fixed code.
    Vok32s hashSize_;
    bool tableChosen_ = false;
    std::vector<Vok32s> table_, statTable_, prevScratch_;
    std::vector<Vok32u> litCounts_, distCounts_;
    std::vector<VokDeflateCodeEntry> litTable_, distTable_;
    std::vector<uint8_t> header_;

    Vok16u pendingBits_ = 0;
    Vok32u pendingCount_ = 0;

    bool haveDictionary_ = false;
    Vok32u dictAdler_ = 1;
    Vok32u adler_ = 1;
    Vok32u crc_ = 0;
    uint64_t totalIn_ = 0;
};

// The whole of data compressed in one stream in the fastest mode.
CodecStatus deflateFastestCompress(const uint8_t* data, size_t size, FastestCode code, DeflateFraming framing,
                                   std::vector<uint8_t>& out);

}  // namespace vok::codecs

#endif
