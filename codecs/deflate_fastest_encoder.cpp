/*
 * deflate_fastest_encoder.cpp - the fastest deflate mode on the single-pass
 * stages: statistics pass, table and header generation and the encoder per
 * block (or the fixed code for the whole stream), with raw, zlib and gzip
 * framing and optional preset dictionaries.
 */
#include "deflate_fastest_encoder.h"
#include "deflate_framing.h"

#include <algorithm>
#include <cstring>

namespace vok::codecs {
namespace {

constexpr Vok32s kWindowSize = 32768;
// The table size is chosen per stream from the statistics sample of its
// first dynamic block, which is parsed with 8192 entries. Text whose matches
// are short and frequent keeps them: the larger table finds more of its
// matches, which saves work. Other data (many literals, or long matches:
// binary records, logs, markup) codes faster with 4096 (16 KiB, more of the
// first-level cache left to the window the candidates are read from), for
// output some 0.2% larger; 2048 loses more matches, far ones (after a
// stored block) above all. The fixed code uses 4096. The single-pass
// stages have loops of their own for both sizes.
constexpr Vok32s kTextHashSize = 8192;
constexpr Vok32s kHashSize = 4096;
// The sample is text of that kind when its matches average under 8 bytes
// and under 45% of its bytes are literals.
constexpr uint64_t kTextMatchBytes = 8;
constexpr uint64_t kTextLiteralPercent = 45;
// The statistics pass runs over the head of each block only: the counts of
// its first 8 KiB give codes within a few percent of those of the whole
// 512 KiB, for 1/64 of the cost; large blocks also spread the cost of the
// tables and the header.
constexpr size_t kStatBytes = 8 * 1024;
constexpr Vok32s kNoPosition = -32768;
// Input gathered before an encoder call in the fixed code.
constexpr size_t kFixedSlice = 256 * 1024;
// History kept in front of the uncoded input, and when to drop older bytes.
constexpr size_t kCompactFrom = 1024 * 1024;
// Positions are moved back well before they could reach 2^31.
constexpr Vok32s kRebaseFrom = 1 << 30;
constexpr size_t kMaxStored = 65535;
// The stages want a source address even for no bytes.
const uint8_t kNoBytes[1] = {0};

// Extra bits of literal/length symbols and of distance codes.
uint32_t lengthExtra(int sym) { return sym >= 265 && sym < 285 ? uint32_t(sym - 261) / 4 : 0; }
uint32_t distExtra(int code) { return code < 4 ? 0 : uint32_t(code) / 2 - 1; }

void rebase(std::vector<Vok32s>& t, Vok32s d) {
    for (Vok32s& e : t) e = e > d + kNoPosition ? e - d : kNoPosition;
}

}  // namespace

FastestDeflateEncoder::FastestDeflateEncoder(FastestCode code, DeflateFraming framing)
    : code_(code),
      framing_(framing),
      hashSize_(code == FastestCode::Dynamic ? kTextHashSize : kHashSize),
      table_(size_t(hashSize_), kNoPosition) {
    if (code_ == FastestCode::Dynamic) {
        statTable_.resize(size_t(hashSize_));
        litCounts_.resize(286);
        distCounts_.resize(30);
        litTable_.resize(286);
        distTable_.resize(30);
        header_.resize(320);
    }
}

CodecStatus FastestDeflateEncoder::setDictionary(const uint8_t* dict, size_t size) {
    if (status_ != CodecStatus::Ok) return status_;
    if (started_ || framing_ == DeflateFraming::Gzip || (dict == nullptr && size > 0)) return CodecStatus::BadArgument;
    // The zlib header names the dictionary by its Adler-32.
    dictAdler_ = 1;
    uint32_t unusedCrc = 0;
    updateFramingChecksum(DeflateFraming::Zlib, dict, size, dictAdler_, unusedCrc);
    haveDictionary_ = true;
    if (size < 4) return CodecStatus::Ok;  // too short to be matched against
    // Only the last window's worth can be referred to.
    const size_t keep = std::min<size_t>(size, size_t(kWindowSize));
    const uint8_t* tail = dict + (size - keep);
    buffer_.assign(size_t(kWindowSize), 0);
    prevScratch_.resize(size_t(kWindowSize));
    if (voksDeflateDictionarySet_8u(tail, Vok32u(keep), table_.data(), Vok32u(hashSize_), prevScratch_.data(),
                                    buffer_.data(), kWindowSize, 1) != vokStatusOk)
        status_ = CodecStatus::LibraryError;
    buffer_.resize(keep);
    parsePos_ = keep;
    position_ = Vok32s(keep);
    return status_;
}

void FastestDeflateEncoder::startStream(std::vector<uint8_t>& out) {
    if (started_) return;
    started_ = true;
    // The fastest mode announces the lowest level hint.
    appendFramingHeader(framing_, 1, haveDictionary_ ? &dictAdler_ : nullptr, out);
}

void FastestDeflateEncoder::putBits(uint32_t value, uint32_t count, std::vector<uint8_t>& out) {
    uint64_t acc = pendingBits_ | (uint64_t(value) << pendingCount_);
    uint32_t n = pendingCount_ + count;
    while (n >= 8) {
        out.push_back(uint8_t(acc));
        acc >>= 8;
        n -= 8;
    }
    pendingBits_ = Vok16u(acc);
    pendingCount_ = n;
}

void FastestDeflateEncoder::alignToByte(std::vector<uint8_t>& out) {
    if (pendingCount_ > 0) putBits(0, 8 - pendingCount_, out);
}

void FastestDeflateEncoder::keepPositionsSmall() {
    if (position_ < kRebaseFrom) return;
    const Vok32s d = position_ - kWindowSize;
    rebase(table_, d);
    position_ = kWindowSize;
}

// Moves the encoder to a table of the given size: the positions of the last
// window of history (a preset dictionary, or stored or coded bytes) are
// inserted anew, so that matches can still refer to them.
void FastestDeflateEncoder::useTable(Vok32s size) {
    if (size == hashSize_) return;
    hashSize_ = size;
    table_.assign(size_t(size), kNoPosition);
    statTable_.resize(size_t(size));
    const size_t history = std::min(parsePos_, size_t(kWindowSize));
    if (history < 4) return;
    if (prevScratch_.empty()) prevScratch_.resize(size_t(kWindowSize));
    if (voksDeflateUpdateHash_8u(bytes() + (parsePos_ - history), Vok32u(position_) - Vok32u(history),
                                 Vok32u(history), table_.data(), Vok32u(size), prevScratch_.data(), kWindowSize,
                                 1) != vokStatusOk)
        status_ = CodecStatus::LibraryError;
}

// Codes the next size bytes with the single-pass encoder straight into out;
// true when all of them were consumed (a non-final call keeps its lookahead).
bool FastestDeflateEncoder::encodeRange(size_t size, int32_t flush, const VokDeflateCodeEntry* lit,
                                        const VokDeflateCodeEntry* dist, const uint8_t* header, int32_t headerBits,
                                        size_t expected, std::vector<uint8_t>& out) {
    // The output grows by the bytes expected first (every byte of room is
    // cleared before use, so no more than needed is given); when they run
    // out, the encoder stops and is called again with room for the rest of
    // the source at 9 bits a byte, and so on.
    size_t room = std::min(expected, size + size / 8) + 1024;
    const uint8_t* base = bytes();
    const Vok8u* src = base ? base + parsePos_ : kNoBytes;
    Vok32s len = Vok32s(size);
    for (;; room = size_t(len) + size_t(len) / 8 + 1024) {
        const size_t used = out.size();
        out.resize(used + room);
        Vok32u idx = 0;
        const Vok8u* before = src;
        VokStatus s;
        if (header != nullptr)
            s = voksDeflateLZ77FastestPrecompHeader_8u(&src, &len, &position_, src, kWindowSize, table_.data(),
                                                       hashSize_, &pendingBits_, &pendingCount_, out.data() + used,
                                                       Vok32s(room), &idx, lit, dist, header, headerBits, flush);
        else
            s = voksDeflateLZ77Fastest_8u(&src, &len, &position_, src, kWindowSize, table_.data(), hashSize_,
                                          &pendingBits_, &pendingCount_, out.data() + used, Vok32s(room), &idx, lit,
                                          dist, flush);
        out.resize(used + (s == vokStatusOk ? idx : 0));
        if (s != vokStatusOk) {
            status_ = CodecStatus::LibraryError;
            return false;
        }
        header = nullptr;
        parsePos_ += size_t(src - before);
        if (len == 0) return true;
        if (src == before && idx == 0) return false;  // waits for more input
    }
}

void FastestDeflateEncoder::emitStoredBlock(size_t size, bool final, std::vector<uint8_t>& out) {
    const uint8_t* base = bytes();
    const uint8_t* data = base ? base + parsePos_ : kNoBytes;
    // The positions go into the encoder's table as if they had been coded
    // (the next block's statistics pass starts from a copy of it). Only the
    // last window's worth matters: an entry more than a window before the
    // block's end is no candidate for any later position, whether it was
    // inserted or an older one stayed in its place.
    const size_t skip = size > size_t(kWindowSize) ? size - size_t(kWindowSize) : 0;
    if (size - skip >= 4) {
        if (prevScratch_.empty()) prevScratch_.resize(size_t(kWindowSize));
        if (voksDeflateUpdateHash_8u(data + skip, Vok32u(position_) + Vok32u(skip), Vok32u(size - skip),
                                     table_.data(), Vok32u(hashSize_), prevScratch_.data(), kWindowSize,
                                     1) != vokStatusOk)
            status_ = CodecStatus::LibraryError;
    }
    size_t done = 0;
    do {
        const size_t n = std::min(size - done, kMaxStored);
        const bool last = done + n == size;
        putBits(final && last ? 1u : 0u, 3, out);
        alignToByte(out);
        out.push_back(uint8_t(n));
        out.push_back(uint8_t(n >> 8));
        out.push_back(uint8_t(~n));
        out.push_back(uint8_t(~n >> 8));
        out.insert(out.end(), data + done, data + done + n);
        done += n;
    } while (done < size);
    parsePos_ += size;
    position_ = Vok32s(uint32_t(position_) + uint32_t(size));
}

void FastestDeflateEncoder::emitDynamicBlock(size_t size, bool final, std::vector<uint8_t>& out) {
    keepPositionsSmall();
    const Vok8u* src = bytes() ? bytes() + parsePos_ : kNoBytes;
    std::fill(litCounts_.begin(), litCounts_.end(), 0u);
    std::fill(distCounts_.begin(), distCounts_.end(), 0u);
    // The statistics pass starts from the encoder's own table, so that it
    // parses the sample exactly as the encoder will.
    std::copy(table_.begin(), table_.end(), statTable_.begin());
    {
        const Vok8u* s = src;
        Vok32s len = Vok32s(std::min(size, kStatBytes)), pos = position_;
        if (voksDeflateLZ77FastestGetStat_8u(&s, &len, &pos, src, kWindowSize, statTable_.data(), hashSize_,
                                             litCounts_.data(), distCounts_.data(), 2) != vokStatusOk) {
            status_ = CodecStatus::LibraryError;
            return;
        }
        // Bytes after the sample (and up to 3 at its end) are not counted;
        // every symbol still receives a code.
    }
    const size_t counted = std::max<size_t>(std::min(size, kStatBytes), 1);
    if (!tableChosen_) {
        tableChosen_ = true;
        uint64_t literals = 0, matches = 0;
        for (int k = 0; k < 256; ++k) literals += litCounts_[size_t(k)];
        for (int k = 257; k < 286; ++k) matches += litCounts_[size_t(k)];
        const uint64_t matched = counted > literals ? counted - literals : 0;
        const bool shortMatchText = matches > 0 && matched < kTextMatchBytes * matches &&
                                    literals * 100 < kTextLiteralPercent * counted;
        // The block is coded with the counts of the sample as parsed with
        // the larger table: close enough to give it fitting codes.
        if (!shortMatchText) useTable(kHashSize);
    }
    litCounts_[256] = 1;
    Vok32u headerBytes = 0, headerBits = 0;
    size_t expected = size;  // output bytes, from the sample
    bool coded = voksDeflateLZ77FastestGenHuffTable_8u(litCounts_.data(), distCounts_.data(), litTable_.data(),
                                                       distTable_.data()) == vokStatusOk &&
                 voksDeflateLZ77FastestGenHeader_8u(litTable_.data(), distTable_.data(), header_.data(), &headerBytes,
                                                    &headerBits) == vokStatusOk;
    if (coded) {
        // The block is sent stored unless the code promises to shrink it by
        // 3%, judged by the sample scaled to the block: a head that differs
        // from the rest (a file's header before compressed data) makes the
        // estimate optimistic, and storing is also the faster way.
        uint64_t bits = 0;
        for (int s = 0; s < 286; ++s)
            bits += uint64_t(litCounts_[size_t(s)]) * (litTable_[size_t(s)].length + lengthExtra(s));
        for (int c = 0; c < 30; ++c)
            bits += uint64_t(distCounts_[size_t(c)]) * (distTable_[size_t(c)].length + distExtra(c));
        bits = headerBits + bits * size / counted;
        expected = size_t(bits / 8 + bits / 256);
        const uint64_t storedBits = 8 * (uint64_t(size) + 5 * (size / kMaxStored + 1)) + 10;
        coded = bits * 100 < storedBits * 97;
    }
    if (!coded) {
        emitStoredBlock(size, final, out);
        return;
    }
    const uint32_t blockBits = (final ? 1u : 0u) | (2u << 1);
    if (position_ == 0) {
        // The stream start: the encoder copies the header after the block bits.
        putBits(blockBits, 3, out);
        encodeRange(size, 2, litTable_.data(), distTable_.data(), header_.data(), Vok32s(headerBits), expected, out);
    } else {
        putBits(blockBits, 3, out);
        for (uint32_t bit = 3; bit < headerBits;) {
            const uint32_t take = std::min<uint32_t>(8 - (bit & 7), headerBits - bit);
            putBits((uint32_t(header_[bit >> 3]) >> (bit & 7)) & ((1u << take) - 1u), take, out);
            bit += take;
        }
        encodeRange(size, 2, litTable_.data(), distTable_.data(), nullptr, 0, expected, out);
    }
    putBits(litTable_[256].codeOrCount, litTable_[256].length, out);
}

void FastestDeflateEncoder::codeFixed(int32_t flush, std::vector<uint8_t>& out) {
    if (!blockOpen_) {
        putBits(3, 3, out);  // the stream's one block: final, fixed code
        blockOpen_ = true;
    }
    // A non-final call leaves its lookahead in the buffer for the next one;
    // the encoder takes at most 2^30 bytes a call.
    for (;;) {
        keepPositionsSmall();
        const size_t n = std::min<size_t>(available(), size_t(1) << 30);
        const bool last = n == available();
        // Room for every byte at 9 bits, so that a call never stops for
        // room: where it stops would shape the parse, and the stream must
        // not depend on how the input was cut.
        if (!encodeRange(n, last ? flush : 0, nullptr, nullptr, nullptr, 0, n + n / 8, out) || last ||
            status_ != CodecStatus::Ok)
            return;
    }
}

void FastestDeflateEncoder::compact() {
    if (parsePos_ < kCompactFrom + size_t(kWindowSize)) return;
    const size_t drop = parsePos_ - size_t(kWindowSize);
    buffer_.erase(buffer_.begin(), buffer_.begin() + std::ptrdiff_t(drop));
    parsePos_ -= drop;
}

CodecStatus FastestDeflateEncoder::write(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
    if (status_ != CodecStatus::Ok) return status_;
    startStream(out);
    while (size > 0 && status_ == CodecStatus::Ok) {
        const size_t n = std::min<size_t>(size, 1 << 30);
        updateFramingChecksum(framing_, data, n, adler_, crc_);
        totalIn_ += n;
        data += n;
        size -= n;
        const uint8_t* from = data - n;
        // Input is taken a block at a time so that the buffer stays small.
        size_t taken = 0;
        while (taken < n && status_ == CodecStatus::Ok) {
            const size_t k = std::min(n - taken, kBlockBytes);
            buffer_.insert(buffer_.end(), from + taken, from + taken + k);
            taken += k;
            if (code_ == FastestCode::Dynamic) {
                // A block is cut only once more input follows it, so that the
                // final block is never empty.
                while (buffer_.size() - parsePos_ > kBlockBytes && status_ == CodecStatus::Ok)
                    emitDynamicBlock(kBlockBytes, false, out);
            } else if (buffer_.size() - parsePos_ > kFixedSlice) {
                codeFixed(0, out);
            }
            compact();
        }
    }
    return status_;
}

CodecStatus FastestDeflateEncoder::finish(std::vector<uint8_t>& out) {
    if (status_ != CodecStatus::Ok) return status_;
    startStream(out);
    if (code_ == FastestCode::Dynamic) emitDynamicBlock(available(), true, out);
    else codeFixed(2, out);
    if (status_ != CodecStatus::Ok) return status_;
    if (code_ == FastestCode::Fixed) putBits(0, 7, out);  // end of block
    alignToByte(out);
    appendFramingTrailer(framing_, adler_, crc_, totalIn_, out);
    status_ = CodecStatus::Finished;
    return CodecStatus::Ok;
}

CodecStatus FastestDeflateEncoder::compressWhole(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
    if (status_ != CodecStatus::Ok) return status_;
    if (started_ || haveDictionary_ || (data == nullptr && size > 0)) return CodecStatus::BadArgument;
    startStream(out);
    for (size_t at = 0; at < size;) {
        const size_t n = std::min<size_t>(size - at, 1 << 30);
        updateFramingChecksum(framing_, data + at, n, adler_, crc_);
        at += n;
    }
    totalIn_ = size;
    external_ = size > 0 ? data : kNoBytes;
    externalSize_ = size;
    parsePos_ = 0;
    // The blocks that write() and finish() would cut: every full block that
    // more input follows, then the rest as the final one.
    if (code_ == FastestCode::Dynamic) {
        while (available() > kBlockBytes && status_ == CodecStatus::Ok) emitDynamicBlock(kBlockBytes, false, out);
    }
    const CodecStatus s = finish(out);
    external_ = nullptr;
    externalSize_ = 0;
    parsePos_ = 0;
    return s;
}

CodecStatus deflateFastestCompress(const uint8_t* data, size_t size, FastestCode code, DeflateFraming framing,
                                   std::vector<uint8_t>& out) {
    FastestDeflateEncoder encoder(code, framing);
    return encoder.compressWhole(data, size, out);
}

}  // namespace vok::codecs
