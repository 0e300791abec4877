/*
 * inflate_driver.h - a raw deflate decoder built only on the public inflate
 * stages, for tests.
 *
 * It does the caller's part of the work: block headers, stored blocks, the
 * code-length code and the dynamic lengths, the choice of the fixed table,
 * and the 32 KiB window kept filled with the latest output. Input and output
 * arrive in pieces of any size; each output piece is a separate buffer, so
 * matches reach earlier output both through the piece's own prefix and
 * through the window. Header rules follow zlib's (at most 286 literal/length
 * and 30 distance codes, a literal/length set must code the end of block),
 * so the outcome on damaged streams can be compared with zlib's.
 */
#ifndef VOKDC_TESTS_INFLATE_DRIVER_H
#define VOKDC_TESTS_INFLATE_DRIVER_H

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "datagen.h"
#include "vokdc.h"

namespace vok::testing {

class RawInflateDriver {
public:
    enum class Need { Input, Output, Done, Error };

    static constexpr Vok32u kWindowSize = 32768;

    RawInflateDriver() : window_(kWindowSize) {
        std::memset(&ctx_, 0, sizeof ctx_);
        ctx_.window = window_.data();
    }

    // Works on the current input (advanced) and output piece (pieceUsed
    // bytes of it already written in earlier calls, advanced) until it needs
    // more input, a new output piece, or the stream ends.
    Need run(const Vok8u*& in, Vok32u& inLen, Vok8u* piece, Vok32u pieceSize, Vok32u& pieceUsed) {
        for (;;) {
            switch (state_) {
                case State::Header: {
                    if (!need(in, inLen, 3)) return Need::Input;
                    Vok32u h = take(3);
                    final_ = h & 1;
                    Vok32u type = h >> 1;
                    if (type == 0) {
                        state_ = State::StoredLength;
                    } else if (type == 1) {
                        ctx_.tableKind = vokInflateTableFixed;
                        position_ = vokInflateAtBlockEnd;
                        state_ = State::Body;
                    } else if (type == 2) {
                        state_ = State::DynamicCounts;
                    } else {
                        return fail(vokStatusDataError);
                    }
                    continue;
                }
                case State::StoredLength: {
                    take(bitCount_ & 7);
                    if (!need(in, inLen, 32)) return Need::Input;
                    Vok32u v = take(16);
                    Vok32u nv = take(16);
                    if ((v ^ nv) != 0xFFFF) return fail(vokStatusDataError);
                    stored_ = v;
                    state_ = State::StoredCopy;
                    continue;
                }
                case State::StoredCopy: {
                    while (stored_ > 0) {
                        if (pieceUsed == pieceSize) return Need::Output;
                        if (bitCount_ >= 8) {
                            piece[pieceUsed++] = static_cast<Vok8u>(take(8));
                        } else {
                            if (inLen == 0) return Need::Input;
                            Vok32u n = stored_;
                            if (n > inLen) n = inLen;
                            if (n > pieceSize - pieceUsed) n = pieceSize - pieceUsed;
                            std::memcpy(piece + pieceUsed, in, n);
                            pieceUsed += n;
                            in += n;
                            inLen -= n;
                            stored_ -= n;
                            continue;
                        }
                        --stored_;
                    }
                    state_ = final_ ? State::Done : State::Header;
                    continue;
                }
                case State::DynamicCounts: {
                    if (!need(in, inLen, 14)) return Need::Input;
                    litCount_ = take(5) + 257;
                    distCount_ = take(5) + 1;
                    clCount_ = take(4) + 4;
                    if (litCount_ > 286 || distCount_ > 30) return fail(vokStatusDataError);
                    std::memset(clLengths_, 0, sizeof clLengths_);
                    clRead_ = 0;
                    state_ = State::CodeLengthCode;
                    continue;
                }
                case State::CodeLengthCode: {
                    static const int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
                    while (clRead_ < clCount_) {
                        if (!need(in, inLen, 3)) return Need::Input;
                        clLengths_[kOrder[clRead_++]] = static_cast<Vok8u>(take(3));
                    }
                    if (!prepareCodeLengthCode()) return fail(vokStatusDataError);
                    lengthsRead_ = 0;
                    state_ = State::Lengths;
                    continue;
                }
                case State::Lengths: {
                    Vok32u total = litCount_ + distCount_;
                    while (lengthsRead_ < total) {
                        int sym = 0;
                        Vok32u bits = 0;
                        int r = peekCodeLength(in, inLen, sym, bits);
                        if (r < 0) return fail(vokStatusDataError);
                        if (r == 0) return Need::Input;
                        Vok32u extraBits = sym == 16 ? 2 : sym == 17 ? 3 : sym == 18 ? 7 : 0;
                        if (!need(in, inLen, bits + extraBits)) return Need::Input;
                        take(bits);
                        if (sym < 16) {
                            lengths_[lengthsRead_++] = static_cast<Vok16u>(sym);
                            continue;
                        }
                        Vok32u x = take(extraBits);
                        Vok32u repeat;
                        Vok16u value = 0;
                        if (sym == 16) {
                            if (lengthsRead_ == 0) return fail(vokStatusDataError);
                            value = lengths_[lengthsRead_ - 1];
                            repeat = 3 + x;
                        } else {
                            repeat = sym == 17 ? 3 + x : 11 + x;
                        }
                        if (lengthsRead_ + repeat > total) return fail(vokStatusDataError);
                        while (repeat--) lengths_[lengthsRead_++] = value;
                    }
                    // The distance lengths follow the literal/length ones
                    // directly, as the table builder reads them.
                    if (lengths_[256] == 0) return fail(vokStatusDataError);
                    VokStatus st = voksInflateBuildHuffTable(lengths_, litCount_, distCount_, &ctx_);
                    if (st != vokStatusOk) return fail(st);
                    position_ = vokInflateAtBlockEnd;
                    state_ = State::Body;
                    continue;
                }
                case State::Body: {
                    Vok8u* dst = piece + pieceUsed;
                    Vok32u dstLen = pieceSize - pieceUsed;
                    Vok32u before = dstLen;
                    Vok32u windowIndex = static_cast<Vok32u>(total_ % kWindowSize);
                    ctx_.windowSize = total_ < kWindowSize ? static_cast<Vok32u>(total_) : kWindowSize;
                    if (windowIndex > ctx_.windowSize) windowIndex = ctx_.windowSize;
                    const Vok8u* src = in;
                    // A null source pointer is refused even when it is empty.
                    static const Vok8u kNothing = 0;
                    if (src == nullptr) src = &kNothing;
                    const Vok8u* srcBefore = src;
                    VokStatus st = voksInflate_8u(&src, &inLen, &bitBuffer_, &bitCount_, windowIndex, &dst, &dstLen,
                                                  pieceUsed, &position_, &ctx_);
                    if (src < srcBefore) return fail(vokStatusDataError - 1);  // moved before where it was
                    if (in != nullptr) in = src;
                    pieceUsed += before - dstLen;
                    calls_++;
                    if (st != vokStatusOk) return fail(st);
                    if (bitCount_ > 32 || (bitCount_ < 32 && (bitBuffer_ >> bitCount_) != 0))
                        return fail(vokStatusDataError - 2);  // reservoir out of shape
                    if (position_ == vokInflateAtBlockEnd) {
                        state_ = final_ ? State::Done : State::Header;
                        continue;
                    }
                    if (dstLen == 0 && position_ == vokInflateInSymbol) return Need::Output;
                    if (inLen == 0) return Need::Input;
                    if (dstLen == 0) return Need::Output;
                    return fail(vokStatusDataError - 3);  // stopped with room on both sides
                }
                case State::Done:
                    return Need::Done;
                case State::Failed:
                    return Need::Error;
            }
        }
    }

    // The caller is done with an output piece: its bytes join the window.
    void retirePiece(const Vok8u* piece, Vok32u used) {
        for (Vok32u i = 0; i < used; ++i) window_[(total_ + i) % kWindowSize] = piece[i];
        total_ += used;
    }

    VokStatus status() const { return status_; }
    Vok32u bitsLeft() const { return bitCount_; }
    uint64_t decodeCalls() const { return calls_; }

private:
    enum class State { Header, StoredLength, StoredCopy, DynamicCounts, CodeLengthCode, Lengths, Body, Done, Failed };

    // Reservoir helpers: need() loads bytes until n bits are held (n <= 32).
    bool need(const Vok8u*& in, Vok32u& inLen, Vok32u n) {
        while (bitCount_ < n && inLen > 0) {
            bitBuffer_ |= static_cast<Vok32u>(*in++) << bitCount_;
            bitCount_ += 8;
            --inLen;
        }
        return bitCount_ >= n;
    }
    Vok32u take(Vok32u n) {
        if (n == 0) return 0;
        Vok32u v = n == 32 ? bitBuffer_ : bitBuffer_ & ((1u << n) - 1);
        bitBuffer_ = n == 32 ? 0 : bitBuffer_ >> n;
        bitCount_ -= n;
        return v;
    }

    Need fail(VokStatus st) {
        status_ = st;
        state_ = State::Failed;
        return Need::Error;
    }

    // The code-length code must be complete (zlib's rule).
    bool prepareCodeLengthCode() {
        std::memset(clCounts_, 0, sizeof clCounts_);
        for (int s = 0; s < 19; ++s) clCounts_[clLengths_[s]]++;
        clCounts_[0] = 0;
        int left = 1;
        for (int len = 1; len <= 7; ++len) {
            left = 2 * left - clCounts_[len];
            if (left < 0) return false;
        }
        if (left != 0) return false;
        int offs[8] = {};
        for (int len = 1; len < 7; ++len) offs[len + 1] = offs[len] + clCounts_[len];
        for (int s = 0; s < 19; ++s)
            if (clLengths_[s]) clSorted_[offs[clLengths_[s]]++] = static_cast<Vok8u>(s);
        return true;
    }

    // Canonical decoding one bit at a time without consuming: 1 found (sym,
    // bits), 0 more input needed, -1 invalid.
    int peekCodeLength(const Vok8u*& in, Vok32u& inLen, int& sym, Vok32u& bits) {
        need(in, inLen, 7);
        int code = 0, first = 0, index = 0;
        for (Vok32u len = 1; len <= 7; ++len) {
            if (len > bitCount_) return 0;
            code |= (bitBuffer_ >> (len - 1)) & 1;
            int count = clCounts_[len];
            if (code - first < count) {
                sym = clSorted_[index + code - first];
                bits = len;
                return 1;
            }
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        return -1;
    }

    State state_ = State::Header;
    VokStatus status_ = vokStatusOk;
    VokInflateContext ctx_;
    std::vector<Vok8u> window_;
    uint64_t total_ = 0;
    uint64_t calls_ = 0;
    Vok32u bitBuffer_ = 0;
    Vok32u bitCount_ = 0;
    VokInflatePosition position_ = vokInflateAtBlockEnd;
    bool final_ = false;
    Vok32u stored_ = 0;
    Vok32u litCount_ = 0, distCount_ = 0, clCount_ = 0, clRead_ = 0, lengthsRead_ = 0;
    Vok8u clLengths_[19] = {};
    int clCounts_[8] = {};
    Vok8u clSorted_[19] = {};
    Vok16u lengths_[320] = {};
};

struct InflateOutcome {
    // vokStatusOk, an error of the stages or the driver, or
    // vokStatusSourceShort when the input ended before the final block did.
    VokStatus status = vokStatusOk;
    std::vector<uint8_t> data;
    size_t consumed = 0;  // whole bytes of input the stream used
    uint64_t calls = 0;   // calls of voksInflate_8u
};

// Decodes a raw deflate stream of at most outCapacity bytes (more gives
// vokStatusDestinationFull). maxIn / maxOut = 0: the whole input at once
// and one output buffer of outCapacity bytes; otherwise each input and output
// piece is a separate allocation of a random size 1..maxIn / 1..maxOut, so
// that a read or write outside a piece is caught by the sanitizers.
inline InflateOutcome inflateRaw(const std::vector<uint8_t>& stream, size_t outCapacity, size_t maxIn = 0,
                                 size_t maxOut = 0, uint64_t seed = 1) {
    InflateOutcome result;
    RawInflateDriver driver;
    vok::datagen::Rng rng(seed);
    size_t fed = 0;
    std::unique_ptr<Vok8u[]> inPiece;
    const Vok8u* in = nullptr;
    Vok32u inLen = 0;
    std::unique_ptr<Vok8u[]> outPiece;
    Vok32u outSize = 0, outUsed = 0;
    auto newOutPiece = [&] {
        outSize = static_cast<Vok32u>(maxOut == 0 ? (outCapacity ? outCapacity : 1) : 1 + rng.below(maxOut));
        outPiece.reset(new Vok8u[outSize]);
        outUsed = 0;
    };
    newOutPiece();
    for (;;) {
        RawInflateDriver::Need need = driver.run(in, inLen, outPiece.get(), outSize, outUsed);
        if (need == RawInflateDriver::Need::Input) {
            if (fed == stream.size()) {
                result.status = vokStatusSourceShort;
                break;
            }
            size_t n = maxIn == 0 ? stream.size() - fed : 1 + rng.below(maxIn);
            if (n > stream.size() - fed) n = stream.size() - fed;
            if (inLen != 0) {
                result.status = vokStatusDataError - 4;  // asked for input with input left
                break;
            }
            inPiece.reset(new Vok8u[n]);
            std::memcpy(inPiece.get(), stream.data() + fed, n);
            fed += n;
            in = inPiece.get();
            inLen = static_cast<Vok32u>(n);
            continue;
        }
        if (need == RawInflateDriver::Need::Output) {
            if (maxOut == 0) {
                result.status = vokStatusDestinationFull;
                break;
            }
            result.data.insert(result.data.end(), outPiece.get(), outPiece.get() + outUsed);
            driver.retirePiece(outPiece.get(), outUsed);
            if (result.data.size() > outCapacity) {
                result.status = vokStatusDestinationFull;
                break;
            }
            newOutPiece();
            continue;
        }
        if (need == RawInflateDriver::Need::Error) result.status = driver.status();
        break;
    }
    result.data.insert(result.data.end(), outPiece.get(), outPiece.get() + outUsed);
    if (result.status == vokStatusOk && result.data.size() > outCapacity) result.status = vokStatusDestinationFull;
    result.consumed = fed - inLen - driver.bitsLeft() / 8;
    result.calls = driver.decodeCalls();
    return result;
}

}  // namespace vok::testing

#endif
