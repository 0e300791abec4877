/*
 * deflate_encoder.cpp - the streaming deflate encoder of the codec layer.
 *
 * The input is appended to one buffer that also keeps the last 32 KiB before
 * the parse position (the matcher's window) and the bytes of the block being
 * gathered (for a stored block). The matcher fills the symbol arrays and the
 * counts; a full array ends a block, which is sized three ways (dynamic
 * codes with their header, fixed codes, stored) and written the cheapest
 * way. Block headers, the end-of-block code and stored blocks are this
 * layer's bits, written through the same pending pair the Huffman writer
 * continues from.
 */
#include "deflate_encoder.h"
#include "deflate_framing.h"

#include <algorithm>
#include <cstring>

namespace vok::codecs {
namespace {

constexpr Vok32s kWindowSize = 32768;
constexpr Vok32s kHashSize = 65536;
constexpr Vok32s kNoPosition = -32768;
constexpr size_t kSliceBytes = 128 * 1024;  // input parsed per round
constexpr size_t kCompactFrom = 64 * 1024;  // bytes before the window worth dropping
constexpr size_t kStoredMax = 65535;

constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

uint32_t reversed(uint32_t code, uint32_t n) {
    uint32_t r = 0;
    for (uint32_t i = 0; i < n; ++i) r |= ((code >> i) & 1u) << (n - 1 - i);
    return r;
}

// Canonical codes (bit-reversed) for the given lengths, as deflate assigns
// them.
void canonicalTable(const uint8_t* lengths, int n, VokDeflateCodeEntry* table) {
    uint32_t perLength[16] = {};
    for (int s = 0; s < n; ++s) ++perLength[lengths[s]];
    perLength[0] = 0;
    uint32_t next[16] = {};
    uint32_t code = 0;
    for (int len = 1; len < 16; ++len) {
        code = (code + perLength[len - 1]) << 1;
        next[len] = code;
    }
    for (int s = 0; s < n; ++s) {
        table[s].length = lengths[s];
        table[s].codeOrCount = lengths[s] ? uint16_t(reversed(next[lengths[s]]++, lengths[s])) : 0;
    }
}

}  // namespace

DeflateEncoder::DeflateEncoder(int level, DeflateFraming framing) : level_(level), framing_(framing) {
    if (level < 0 || level > 29) {
        status_ = CodecStatus::BadArgument;
        return;
    }
    head_.assign(kHashSize, kNoPosition);
    prev_.assign(kWindowSize, kNoPosition);
    litCounts_.assign(286, VokDeflateCodeEntry{0, 0});
    distCounts_.assign(30, VokDeflateCodeEntry{0, 0});
    litLen_.resize(kBlockEntries);
    dist_.resize(kBlockEntries);

    // The fixed codes are defined for 288 literal/length symbols; the tables
    // hold the 286 that occur.
    uint8_t lengths[288];
    for (int s = 0; s < 288; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    VokDeflateCodeEntry lit[288];
    canonicalTable(lengths, 288, lit);
    fixedLit_.assign(lit, lit + 286);
    uint8_t five[30];
    std::fill(five, five + 30, uint8_t(5));
    fixedDist_.resize(30);
    canonicalTable(five, 30, fixedDist_.data());
}

void DeflateEncoder::putBits(uint32_t value, uint32_t count, std::vector<uint8_t>& out) {
    uint32_t acc = pendingBits_ | ((value & ((1u << count) - 1)) << pendingCount_);
    uint32_t n = pendingCount_ + count;
    while (n >= 8) {
        out.push_back(uint8_t(acc));
        acc >>= 8;
        n -= 8;
    }
    pendingBits_ = Vok16u(acc);
    pendingCount_ = n;
}

void DeflateEncoder::alignToByte(std::vector<uint8_t>& out) {
    if (pendingCount_ > 0) putBits(0, 8 - pendingCount_, out);
}

CodecStatus DeflateEncoder::setDictionary(const uint8_t* dict, size_t size) {
    if (status_ != CodecStatus::Ok) return status_;
    if (started_ || framing_ == DeflateFraming::Gzip || (dict == nullptr && size > 0)) return CodecStatus::BadArgument;
    // The zlib header names the dictionary by its Adler-32.
    dictAdler_ = 1;
    uint32_t unusedCrc = 0;
    updateFramingChecksum(DeflateFraming::Zlib, dict, size, dictAdler_, unusedCrc);
    haveDictionary_ = true;
    // Only the last window's worth can be referred to. The preset hashes the
    // way the level's parse does: levels 0, 10 and 20 parse in the
    // single-probe mode with its rolling hash, the others with chains.
    const size_t keep = std::min<size_t>(size, size_t(kWindowSize));
    if (keep == 0) return CodecStatus::Ok;
    const Vok32s mode = level_ % 10 == 0 ? 0 : 1;
    buffer_.assign(size_t(kWindowSize), 0);
    if (voksDeflateDictionarySet_8u(dict + (size - keep), Vok32u(keep), head_.data(), Vok32u(kHashSize),
                                    prev_.data(), buffer_.data(), kWindowSize, mode) != vokStatusOk) {
        status_ = CodecStatus::LibraryError;
        return status_;
    }
    buffer_.resize(keep);
    parsePos_ = blockStart_ = keep;
    position_ = Vok32s(keep);
    return CodecStatus::Ok;
}

void DeflateEncoder::startStream(std::vector<uint8_t>& out) {
    if (started_) return;
    started_ = true;
    appendFramingHeader(framing_, level_ % 10, haveDictionary_ ? &dictAdler_ : nullptr, out);
}

void DeflateEncoder::writeSymbols(const VokDeflateCodeEntry* lit, const VokDeflateCodeEntry* dist,
                                  std::vector<uint8_t>& out) {
    if (entries_ == 0) return;
    // The writer's room, sized once for a full block, then the bytes it
    // produced appended to the output.
    if (symbolBytes_.empty()) symbolBytes_.resize((16 + 48 * size_t(kBlockEntries)) / 8);
    Vok32u index = 0;
    if (voksDeflateHuff_8u(litLen_.data(), dist_.data(), Vok32u(entries_), &pendingBits_, &pendingCount_, lit, dist,
                           symbolBytes_.data(), &index) != vokStatusOk)
        status_ = CodecStatus::LibraryError;
    out.insert(out.end(), symbolBytes_.begin(), symbolBytes_.begin() + index);
}

void DeflateEncoder::writeStored(const uint8_t* data, size_t size, bool final, std::vector<uint8_t>& out) {
    do {
        size_t n = std::min(size, kStoredMax);
        bool last = n == size;
        putBits(final && last ? 1u : 0u, 1, out);
        putBits(0, 2, out);
        alignToByte(out);
        const uint8_t lengths[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(~n), uint8_t(~n >> 8)};
        out.insert(out.end(), lengths, lengths + 4);
        out.insert(out.end(), data, data + n);
        data += n;
        size -= n;
    } while (size > 0);
}

void DeflateEncoder::emitBlock(const uint8_t* base, bool final, std::vector<uint8_t>& out) {
    Vok32u lc[286], dc[30];
    for (int s = 0; s < 286; ++s) lc[s] = litCounts_[s].codeOrCount;
    for (int s = 0; s < 30; ++s) dc[s] = distCounts_[s].codeOrCount;
    lc[256] = 1;

    uint64_t extra = 0;
    for (int c = 0; c < 29; ++c) extra += uint64_t(lc[257 + c]) * kLengthExtra[c];
    for (int c = 0; c < 30; ++c) extra += uint64_t(dc[c]) * kDistExtra[c];

    uint64_t fixedBits = 3 + extra;
    for (int s = 0; s < 286; ++s) fixedBits += uint64_t(lc[s]) * fixedLit_[s].length;
    for (int s = 0; s < 30; ++s) fixedBits += uint64_t(dc[s]) * 5;

    VokDeflateCodeEntry lit[286], dist[30];
    uint8_t header[288] = {};
    Vok32u headerBytes = 0, headerBits = 0;
    uint64_t dynamicBits = UINT64_MAX;
    if (entries_ > 0 && voksDeflateLZ77FastestGenHuffTable_8u(lc, dc, lit, dist) == vokStatusOk &&
        voksDeflateLZ77FastestGenHeader_8u(lit, dist, header, &headerBytes, &headerBits) == vokStatusOk) {
        dynamicBits = headerBits + extra;
        for (int s = 0; s < 286; ++s) dynamicBits += uint64_t(lc[s]) * lit[s].length;
        for (int s = 0; s < 30; ++s) dynamicBits += uint64_t(dc[s]) * dist[s].length;
    }

    const size_t raw = parsePos_ - blockStart_;
    const uint64_t storedBits = (raw / kStoredMax + 1) * (3 + 7 + 32) + 8 * uint64_t(raw);

    if (storedBits < fixedBits && storedBits < dynamicBits) {
        writeStored(base + blockStart_, raw, final, out);
    } else if (dynamicBits < fixedBits) {
        putBits(final ? 1u : 0u, 1, out);
        putBits(2, 2, out);
        // The header from its fourth bit on: its own first three bits mark
        // a final block.
        for (Vok32u i = 3; i < headerBits; i += 8) {
            uint32_t n = std::min<Vok32u>(8, headerBits - i);
            uint32_t v = (uint32_t(header[i / 8]) | (uint32_t(header[i / 8 + 1]) << 8)) >> (i % 8);
            putBits(v, n, out);
        }
        writeSymbols(lit, dist, out);
        putBits(lit[256].codeOrCount, lit[256].length, out);
    } else {
        putBits(final ? 1u : 0u, 1, out);
        putBits(1, 2, out);
        writeSymbols(fixedLit_.data(), fixedDist_.data(), out);
        putBits(fixedLit_[256].codeOrCount, fixedLit_[256].length, out);
    }

    for (auto& e : litCounts_) e.codeOrCount = 0;
    for (auto& e : distCounts_) e.codeOrCount = 0;
    entries_ = 0;
    blockStart_ = parsePos_;
}

void DeflateEncoder::parse(const uint8_t* base, size_t end, int32_t flush, std::vector<uint8_t>& out) {
    while (status_ == CodecStatus::Ok && parsePos_ < end) {
        const Vok8u* at = base + parsePos_;
        const Vok8u* src = at;
        Vok32s len = Vok32s(end - parsePos_);
        Vok32s room = kBlockEntries - entries_;
        const Vok32s roomBefore = room;
        if (voksDeflateLZ77_8u(&src, &len, &position_, at, kWindowSize, head_.data(), prev_.data(), kHashSize,
                               litCounts_.data(), distCounts_.data(), litLen_.data() + entries_,
                               dist_.data() + entries_, &room, level_, flush) != vokStatusOk) {
            status_ = CodecStatus::LibraryError;
            return;
        }
        entries_ += roomBefore - room;
        parsePos_ += size_t(src - at);
        if (room > 0) return;  // all parsed that this call could
        emitBlock(base, false, out);
    }
}

void DeflateEncoder::compact() {
    size_t keep = parsePos_ > size_t(kWindowSize) ? parsePos_ - size_t(kWindowSize) : 0;
    keep = std::min(keep, blockStart_);
    if (keep < kCompactFrom) return;
    buffer_.erase(buffer_.begin(), buffer_.begin() + std::ptrdiff_t(keep));
    parsePos_ -= keep;
    blockStart_ -= keep;
}

CodecStatus DeflateEncoder::write(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
    if (status_ != CodecStatus::Ok) return status_;
    startStream(out);
    while (size > 0 && status_ == CodecStatus::Ok) {
        size_t n = std::min(size, kSliceBytes);
        updateFramingChecksum(framing_, data, n, adler_, crc_);
        totalIn_ += n;
        buffer_.insert(buffer_.end(), data, data + n);
        parse(buffer_.data(), buffer_.size(), 0, out);
        compact();
        data += n;
        size -= n;
    }
    return status_;
}

CodecStatus DeflateEncoder::finish(std::vector<uint8_t>& out) {
    if (status_ != CodecStatus::Ok) return status_;
    startStream(out);
    parse(buffer_.data(), buffer_.size(), 2, out);
    if (status_ != CodecStatus::Ok) return status_;
    emitBlock(buffer_.data(), true, out);
    alignToByte(out);
    appendFramingTrailer(framing_, adler_, crc_, totalIn_, out);
    status_ = CodecStatus::Finished;
    return CodecStatus::Ok;
}

CodecStatus DeflateEncoder::compressWhole(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
    if (status_ != CodecStatus::Ok) return status_;
    // A preset dictionary lives in the encoder's own buffer, and so does
    // input already written: both go the streaming way.
    if (started_ || haveDictionary_ || !buffer_.empty()) {
        CodecStatus s = write(data, size, out);
        return s != CodecStatus::Ok ? s : finish(out);
    }
    startStream(out);
    if (size > 0) updateFramingChecksum(framing_, data, size, adler_, crc_);
    totalIn_ = size;
    // The matcher takes lengths below 2^31; a longer input goes in slices,
    // each but the last keeping its lookahead.
    constexpr size_t kMaxSlice = size_t(1) << 30;
    parsePos_ = blockStart_ = 0;
    while (status_ == CodecStatus::Ok && parsePos_ < size) {
        const size_t end = size - parsePos_ <= kMaxSlice ? size : parsePos_ + kMaxSlice;
        parse(data, end, end == size ? 2 : 0, out);
    }
    if (status_ != CodecStatus::Ok) return status_;
    emitBlock(data, true, out);
    alignToByte(out);
    appendFramingTrailer(framing_, adler_, crc_, totalIn_, out);
    status_ = CodecStatus::Finished;
    return CodecStatus::Ok;
}

CodecStatus deflateCompress(const uint8_t* data, size_t size, int level, DeflateFraming framing,
                            std::vector<uint8_t>& out) {
    DeflateEncoder encoder(level, framing);
    return encoder.compressWhole(data, size, out);
}

}  // namespace vok::codecs
