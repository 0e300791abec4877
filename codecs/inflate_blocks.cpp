/*
 * inflate_blocks.cpp - block headers, stored blocks and the dynamic header
 * of a raw deflate stream, with block bodies handed to voksInflate_8u.
 *
 * Header fields are read from the same 32-bit reservoir that the stage
 * decodes from, so each side continues at the exact bit where the other
 * stopped. The history a match may reach is the window (output of earlier
 * calls, at most 32 KiB) followed by what this call has written into the
 * caller's buffer; while fewer than 32 KiB have been produced the window is
 * exactly as large as the output so far, so a distance reaching before the
 * start of the stream is refused by the stage.
 */
#include "inflate_blocks.h"

#include <cstddef>
#include <cstring>

namespace vok::codecs {
namespace {

// Lengths handed to the stage per call stay far below its 32-bit limits.
constexpr size_t kChunk = size_t(1) << 30;

constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

uint32_t reversed(uint32_t code, uint32_t n) {
    uint32_t r = 0;
    for (uint32_t i = 0; i < n; ++i) r |= ((code >> i) & 1u) << (n - 1 - i);
    return r;
}

}  // namespace

BlockInflater::BlockInflater() { reset(); }

void BlockInflater::reset() {
    // Clears the fields ahead of the tables; the tables themselves are
    // written by the table builder before a dynamic body reads them.
    std::memset(static_cast<void*>(&ctx_), 0, offsetof(VokInflateContext, tables));
    ctx_.window = window_.get();
    state_ = State::Header;
    reason_ = "";
    libraryFailed_ = false;
    final_ = false;
    total_ = 0;
    bitBuffer_ = 0;
    bitCount_ = 0;
    position_ = vokInflateAtBlockEnd;
    stored_ = 0;
}

bool BlockInflater::takeByte(uint8_t& byte) {
    if (bitCount_ < 8) return false;
    byte = uint8_t(take(8));
    return true;
}

void BlockInflater::dropNewest(uint32_t n) {
    if (n > bitCount_ / 8) n = bitCount_ / 8;
    bitCount_ -= 8 * n;
    if (bitCount_ < 32) bitBuffer_ &= bitCount_ == 0 ? 0u : (~0u >> (32 - bitCount_));
}

BlockInflater::Result BlockInflater::fail(const char* why) {
    reason_ = why;
    state_ = State::Failed;
    return Result::Error;
}

void BlockInflater::retire(const uint8_t* start, size_t n) {
    if (n == 0) return;
    const uint64_t end = total_ + n;
    if (state_ == State::Done || state_ == State::Failed) {
        // Nothing will be decoded any more: no history is needed.
        total_ = end;
        return;
    }
    if (!window_) {
        // Made on first need: a stream decoded in one call never needs it.
        window_.reset(new uint8_t[kWindowSize]);
        ctx_.window = window_.get();
    }
    if (n > kWindowSize) {
        start += n - kWindowSize;
        n = kWindowSize;
    }
    const uint32_t at = uint32_t((end - n) % kWindowSize);
    const size_t first = n < kWindowSize - at ? n : kWindowSize - at;
    std::memcpy(window_.get() + at, start, first);
    std::memcpy(window_.get(), start + first, n - first);
    total_ = end;
}

// The code-length code must be complete, as zlib requires.
bool BlockInflater::buildCodeLengthTable() {
    uint32_t count[8] = {};
    for (uint8_t len : scratch_.clLengths) ++count[len];
    count[0] = 0;
    int left = 1;
    for (int len = 1; len <= 7; ++len) {
        left = 2 * left - int(count[len]);
        if (left < 0) return false;
    }
    if (left != 0) return false;
    uint32_t next[8] = {};
    uint32_t code = 0;
    for (int len = 1; len <= 7; ++len) {
        code = (code + count[len - 1]) << 1;
        next[len] = code;
    }
    for (uint32_t sym = 0; sym < 19; ++sym) {
        const uint32_t len = scratch_.clLengths[sym];
        if (len == 0) continue;
        const uint32_t r = reversed(next[len]++, len);
        for (uint32_t i = r; i < 128; i += 1u << len) scratch_.clTable[i] = uint16_t((len << 8) | sym);
    }
    return true;
}

BlockInflater::Result BlockInflater::run(const uint8_t*& in, size_t& inLen, uint8_t*& out, size_t& outLen) {
    uint8_t* pieceStart = out;
    Result r = step(in, inLen, out, outLen, pieceStart);
    retire(pieceStart, size_t(out - pieceStart));
    return r;
}

BlockInflater::Result BlockInflater::step(const uint8_t*& in, size_t& inLen, uint8_t*& out, size_t& outLen,
                                          uint8_t*& pieceStart) {
    for (;;) {
        switch (state_) {
            case State::Header: {
                if (!need(in, inLen, 3)) return Result::NeedInput;
                const uint32_t h = take(3);
                final_ = (h & 1) != 0;
                switch (h >> 1) {
                    case 0:
                        take(bitCount_ & 7);  // a stored block starts at a byte boundary
                        state_ = State::StoredLength;
                        break;
                    case 1:
                        ctx_.tableKind = vokInflateTableFixed;
                        position_ = vokInflateAtBlockEnd;
                        state_ = State::Body;
                        break;
                    case 2:
                        state_ = State::DynamicCounts;
                        break;
                    default:
                        return fail("invalid block type");
                }
                continue;
            }
            case State::StoredLength: {
                // Byte-aligned here, so the reservoir fills to exactly 32 bits.
                if (!need(in, inLen, 32)) return Result::NeedInput;
                const uint32_t len = take(16);
                const uint32_t check = take(16);
                if ((len ^ check) != 0xFFFF) return fail("invalid stored block lengths");
                stored_ = len;
                state_ = State::StoredCopy;
                // The reservoir is empty now: with the whole block in the
                // input and room for it, one copy and on to the next header.
                if (len != 0 && len <= inLen && len <= outLen) {
                    std::memcpy(out, in, len);
                    out += len;
                    outLen -= len;
                    in += len;
                    inLen -= len;
                    stored_ = 0;
                    state_ = final_ ? State::Done : State::Header;
                }
                continue;
            }
            case State::StoredCopy: {
                while (stored_ > 0) {
                    if (outLen == 0) return Result::NeedOutput;
                    if (bitCount_ >= 8) {
                        *out++ = uint8_t(take(8));
                        --outLen;
                        --stored_;
                        continue;
                    }
                    if (inLen == 0) return Result::NeedInput;
                    size_t n = stored_;
                    if (n > inLen) n = inLen;
                    if (n > outLen) n = outLen;
                    std::memcpy(out, in, n);
                    out += n;
                    outLen -= n;
                    in += n;
                    inLen -= n;
                    stored_ -= uint32_t(n);
                }
                state_ = final_ ? State::Done : State::Header;
                continue;
            }
            case State::DynamicCounts: {
                if (!need(in, inLen, 14)) return Result::NeedInput;
                litCount_ = take(5) + 257;
                distCount_ = take(5) + 1;
                clCount_ = take(4) + 4;
                if (litCount_ > 286 || distCount_ > 30) return fail("too many length or distance codes");
                std::memset(scratch_.clLengths, 0, sizeof scratch_.clLengths);
                std::memset(scratch_.clTable, 0, sizeof scratch_.clTable);
                clRead_ = 0;
                state_ = State::CodeLengthCode;
                continue;
            }
            case State::CodeLengthCode: {
                while (clRead_ < clCount_) {
                    if (!need(in, inLen, 3)) return Result::NeedInput;
                    scratch_.clLengths[kCodeLengthOrder[clRead_++]] = uint8_t(take(3));
                }
                if (!buildCodeLengthTable()) return fail("invalid code-length code");
                lengthsRead_ = 0;
                state_ = State::Lengths;
                continue;
            }
            case State::Lengths: {
                const uint32_t total = litCount_ + distCount_;
                while (lengthsRead_ < total) {
                    need(in, inLen, 7);
                    const uint16_t e = scratch_.clTable[bitBuffer_ & 127];
                    const uint32_t len = e >> 8, sym = e & 0xFF;
                    if (len > bitCount_) return Result::NeedInput;
                    const uint32_t extra = sym == 16 ? 2 : sym == 17 ? 3 : sym == 18 ? 7 : 0;
                    if (!need(in, inLen, len + extra)) return Result::NeedInput;
                    take(len);
                    if (sym < 16) {
                        scratch_.lengths[lengthsRead_++] = Vok16u(sym);
                        continue;
                    }
                    const uint32_t x = take(extra);
                    Vok16u value = 0;
                    uint32_t repeat;
                    if (sym == 16) {
                        if (lengthsRead_ == 0) return fail("length repeat without a previous length");
                        value = scratch_.lengths[lengthsRead_ - 1];
                        repeat = 3 + x;
                    } else {
                        repeat = sym == 17 ? 3 + x : 11 + x;
                    }
                    if (lengthsRead_ + repeat > total) return fail("length repeat past the last code");
                    while (repeat--) scratch_.lengths[lengthsRead_++] = value;
                }
                if (scratch_.lengths[256] == 0) return fail("no end-of-block code");
                // The distance lengths follow the literal/length lengths
                // directly, as the table builder reads them.
                const VokStatus st = voksInflateBuildHuffTable(scratch_.lengths, litCount_, distCount_, &ctx_);
                if (st != vokStatusOk) {
                    libraryFailed_ = st != vokStatusDataError;
                    return fail("invalid literal/length or distance code lengths");
                }
                position_ = vokInflateAtBlockEnd;
                state_ = State::Body;
                continue;
            }
            case State::Body: {
                const Result r = body(in, inLen, out, outLen, pieceStart);
                if (state_ == State::Body || r == Result::Error) return r;
                continue;
            }
            case State::Done:
                return Result::End;
            case State::Failed:
                return Result::Error;
        }
    }
}

// Decodes the body of the current block; leaves State::Body when the block
// ends.
BlockInflater::Result BlockInflater::body(const uint8_t*& in, size_t& inLen, uint8_t*& out, size_t& outLen,
                                          uint8_t*& pieceStart) {
    // The stage refuses null cursors even for empty buffers; with no room
    // it writes nothing, so any byte will do.
    static const Vok8u kNoInput = 0;
    Vok8u noOutput = 0;
    for (;;) {
        size_t written = size_t(out - pieceStart);
        if (written > kChunk) {
            // The history handed to the stage is counted in 32 bits.
            retire(pieceStart, written);
            pieceStart = out;
            written = 0;
        }
        const Vok8u* src = inLen ? in : &kNoInput;
        Vok32u srcLen = Vok32u(inLen > kChunk ? kChunk : inLen);
        const Vok32u srcBefore = srcLen;
        Vok8u* dst = out ? out : &noOutput;
        Vok32u dstLen = Vok32u(outLen > kChunk ? kChunk : outLen);
        const Vok32u dstBefore = dstLen;
        ctx_.windowSize = total_ < kWindowSize ? Vok32u(total_) : kWindowSize;
        const Vok32u windowIndex = Vok32u(total_ % kWindowSize);
        const VokStatus st = voksInflate_8u(&src, &srcLen, &bitBuffer_, &bitCount_, windowIndex, &dst, &dstLen,
                                            Vok32u(written), &position_, &ctx_);
        const size_t used = srcBefore - srcLen;
        const size_t made = dstBefore - dstLen;
        in += used;
        inLen -= used;
        if (out) out += made;
        outLen -= made;
        if (st == vokStatusDataError) return fail("invalid code or distance in a block body");
        if (st != vokStatusOk) {
            libraryFailed_ = true;
            return fail("the inflate stage refused its arguments");
        }
        if (position_ == vokInflateAtBlockEnd) {
            if (final_) {
                take(bitCount_ & 7);  // what follows the stream starts at a byte
                state_ = State::Done;
            } else {
                state_ = State::Header;
            }
            return Result::End;
        }
        if (srcLen == 0 && inLen > 0) continue;  // the next slice of a huge input
        if (dstLen == 0 && outLen > 0) continue;
        if (outLen == 0) return Result::NeedOutput;
        if (inLen == 0) return Result::NeedInput;
        libraryFailed_ = true;
        return fail("the inflate stage stopped with room on both sides");
    }
}

}  // namespace vok::codecs
