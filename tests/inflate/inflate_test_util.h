/*
 * inflate_test_util.h - stream writers for the inflate tests: an LSB-first
 * bit writer, canonical codes from lengths, a block-body encoder with a
 * reference output, random complete code sets, and one-call drivers of the
 * decoder on a prepared context.
 */
#ifndef VOKDC_TESTS_INFLATE_TEST_UTIL_H
#define VOKDC_TESTS_INFLATE_TEST_UTIL_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "datagen.h"
#include "vokdc.h"

namespace vok::testing {

class BitWriter {
public:
    // n bits of value, least significant first.
    void put(uint32_t value, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) {
            if (bits_ % 8 == 0) bytes_.push_back(0);
            if ((value >> i) & 1) bytes_.back() |= static_cast<uint8_t>(1u << (bits_ % 8));
            ++bits_;
        }
    }
    // A Huffman code of length n, most significant bit first.
    void putCode(uint32_t code, uint32_t n) {
        for (uint32_t i = n; i-- > 0;) put((code >> i) & 1, 1);
    }
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    size_t bits() const { return bits_; }

private:
    std::vector<uint8_t> bytes_;
    size_t bits_ = 0;
};

// Canonical codes of a set of lengths.
inline std::vector<uint32_t> canonicalCodes(const std::vector<uint16_t>& lengths) {
    uint32_t count[16] = {}, next[16] = {};
    for (uint16_t l : lengths) count[l]++;
    count[0] = 0;
    uint32_t code = 0;
    for (int l = 1; l <= 15; ++l) {
        code = (code + count[l - 1]) << 1;
        next[l] = code;
    }
    std::vector<uint32_t> codes(lengths.size());
    for (size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s]) codes[s] = next[lengths[s]]++;
    return codes;
}

inline constexpr uint16_t kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                          31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
inline constexpr uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                          2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
inline constexpr uint16_t kDBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                        33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                        1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
inline constexpr uint8_t kDExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The fixed code's lengths: 288 literal/length then 32 distance.
inline std::vector<uint16_t> fixedLengths() {
    std::vector<uint16_t> l(320);
    for (int i = 0; i < 144; ++i) l[i] = 8;
    for (int i = 144; i < 256; ++i) l[i] = 9;
    for (int i = 256; i < 280; ++i) l[i] = 7;
    for (int i = 280; i < 288; ++i) l[i] = 8;
    for (int i = 288; i < 320; ++i) l[i] = 5;
    return l;
}

// Writes block bodies for given literal/length and distance lengths and
// keeps the output they decode to.
class BodyEncoder {
public:
    BodyEncoder(std::vector<uint16_t> lit, std::vector<uint16_t> dist)
        : litLen_(std::move(lit)), distLen_(std::move(dist)), litCode_(canonicalCodes(litLen_)),
          distCode_(canonicalCodes(distLen_)) {}

    void symbol(uint32_t sym) { w_.putCode(litCode_[sym], litLen_[sym]); }
    void literal(uint8_t byte) {
        symbol(byte);
        out_.push_back(byte);
    }
    void end() { symbol(256); }
    // A match; history is what this encoder produced (plus prior, when given).
    void match(uint32_t length, uint32_t distance, const std::vector<uint8_t>* prior = nullptr) {
        int ls = 28;
        while (kLenBase[ls] > length) --ls;
        symbol(257 + ls);
        w_.put(length - kLenBase[ls], kLenExtra[ls]);
        int ds = 29;
        while (kDBase[ds] > distance) --ds;
        w_.putCode(distCode_[ds], distLen_[ds]);
        w_.put(distance - kDBase[ds], kDExtra[ds]);
        for (uint32_t i = 0; i < length; ++i) {
            size_t back = distance;
            if (back <= out_.size()) {
                out_.push_back(out_[out_.size() - back]);
            } else if (prior != nullptr && back - out_.size() <= prior->size()) {
                out_.push_back((*prior)[prior->size() - (back - out_.size())]);
            } else {
                out_.push_back(0);  // beyond every history: the stream is invalid
            }
        }
    }
    bool usable(uint32_t length, uint32_t distance) const {
        int ls = 28;
        while (kLenBase[ls] > length) --ls;
        int ds = 29;
        while (kDBase[ds] > distance) --ds;
        return litLen_.size() > size_t(257 + ls) && litLen_[257 + ls] != 0 && distLen_.size() > size_t(ds) &&
               distLen_[ds] != 0;
    }
    BitWriter& bits() { return w_; }
    const std::vector<uint8_t>& bytes() const { return w_.bytes(); }
    const std::vector<uint8_t>& output() const { return out_; }

private:
    std::vector<uint16_t> litLen_, distLen_;
    std::vector<uint32_t> litCode_, distCode_;
    BitWriter w_;
    std::vector<uint8_t> out_;
};

// A random complete prefix code over n symbols with lengths <= maxLen,
// grown by splitting leaves (deep leaves preferred when skew is set), then
// spread over the symbols in random order.
inline std::vector<uint16_t> randomCompleteLengths(size_t n, uint32_t maxLen, bool skew, vok::datagen::Rng& rng) {
    std::vector<uint16_t> leaves{1, 1};
    while (leaves.size() < n) {
        size_t pick = rng.below(leaves.size());
        if (skew && rng.below(4) != 0) pick = std::max_element(leaves.begin(), leaves.end()) - leaves.begin();
        if (leaves[pick] >= maxLen) {
            bool found = false;
            for (size_t i = 0; i < leaves.size(); ++i)
                if (leaves[i] < maxLen) {
                    pick = i;
                    found = true;
                    if (!skew || rng.below(2)) break;
                }
            if (!found) break;
        }
        uint16_t l = static_cast<uint16_t>(leaves[pick] + 1);
        leaves[pick] = l;
        leaves.push_back(l);
    }
    for (size_t i = leaves.size(); i > 1; --i) std::swap(leaves[i - 1], leaves[rng.below(i)]);
    return leaves;
}

// Decodes one block body held in src with a prepared context, feeding input
// in pieces of at most inStep bytes and offering output in steps of at most
// outStep bytes of one destination buffer (0 = all at once). Returns the
// final status; out gets what was written.
struct BodyRun {
    VokStatus status = vokStatusOk;
    VokInflatePosition position = vokInflateAtBlockEnd;
    std::vector<uint8_t> out;
    size_t srcUsed = 0;  // whole bytes taken from src, reservoir bytes excluded
    Vok32u bitCount = 0;
    std::vector<Vok32u> stepsSeen;  // resumeStep after each position-2 stop
};

inline BodyRun runBody(VokInflateContext& ctx, const std::vector<uint8_t>& src, size_t outCapacity,
                       size_t inStep = 0, size_t outStep = 0) {
    BodyRun r;
    std::vector<uint8_t> srcCopy(src);
    srcCopy.push_back(0);  // a non-null pointer even for an empty stream
    std::vector<uint8_t> dst(outCapacity + 1);
    const Vok8u* in = srcCopy.data();
    size_t inLeft = src.size();
    Vok32u bb = 0, bc = 0;
    size_t written = 0;
    VokInflatePosition pos = vokInflateAtBlockEnd;
    uint64_t prev[9] = {~uint64_t{0}};
    for (;;) {
        Vok32u srcLen = static_cast<Vok32u>(inStep ? std::min(inStep, inLeft) : inLeft);
        Vok32u givenSrc = srcLen;
        Vok32u dstLen = static_cast<Vok32u>(outStep ? std::min(outStep, outCapacity - written) : outCapacity - written);
        Vok32u givenDst = dstLen;
        Vok8u* dp = dst.data() + written;
        VokStatus st = voksInflate_8u(&in, &srcLen, &bb, &bc, ctx.windowSize, &dp, &dstLen,
                                      static_cast<Vok32u>(written), &pos, &ctx);
        inLeft -= givenSrc - srcLen;
        written += givenDst - dstLen;
        r.status = st;
        if (st != vokStatusOk) break;
        if (pos == vokInflateInSymbol) r.stepsSeen.push_back(ctx.resumeStep);
        if (pos == vokInflateAtBlockEnd) break;
        // Stop once a call changes nothing: no input or room is left to give.
        uint64_t now[9] = {inLeft, bb, bc, written, pos, ctx.resumeStep, ctx.resumeValue, ctx.resumeDistance,
                           ctx.resumeExtra};
        if (std::memcmp(now, prev, sizeof now) == 0) break;
        std::memcpy(prev, now, sizeof now);
    }
    r.position = pos;
    r.out.assign(dst.begin(), dst.begin() + written);
    r.srcUsed = static_cast<size_t>(in - srcCopy.data());
    r.bitCount = bc;
    return r;
}

}  // namespace vok::testing

#endif
