/*
 * inflate_stage_fuzz.cpp - voksInflate_8u on arbitrary tables, states and
 * block bodies.
 *
 * Input layout (little-endian, missing bytes count as zero):
 *   0      flags: bits 0-1 table (0 fixed, 1 built from lengths below,
 *          2 arbitrary two-level bytes, 3 arbitrary single-level bytes),
 *          bit 2 a window, bit 3 resume inside a symbol, bit 4 start
 *          position 1 instead of 0
 *   1      bitCount (mod 33)         2-5   bitBuffer
 *   6      resumeStep                7-10  resumeValue
 *   11-14  resumeDistance            15    resumeExtra
 *   16     log2 windowSize (mod 16)  17-18 windowIndex (mod windowSize + 1)
 *   19-20  dstIndex (mod 4096)       21-22 destination room (mod 8192)
 *   23     input piece (0: whole)    24-25 output piece (0: whole)
 *   26     litLenBits                27    distBits
 *   28-31  seed of the arbitrary table bytes, window and prefix
 *   32     litLenCount - 257 (mod 32) 33   distCount (mod 31)
 *   34-193 320 code lengths, two 4-bit lengths a byte (table 1)
 *   194-   the block body
 * Every buffer is its own heap block of exactly its size, so a read or write
 * outside the caller's buffers is caught by the address sanitizer. After each
 * call the reservoir and cursors must describe a consistent state.
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "vokdc.h"

namespace {

constexpr size_t kHeader = 194;

uint32_t get(const uint8_t* d, size_t n, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        if (at + i < n) v |= static_cast<uint32_t>(d[at + i]) << (8 * i);
    return v;
}

// A broken invariant: name the check, then stop.
#define VOK_REQUIRE(cond)                                                   \
    do {                                                                    \
        if (!(cond)) {                                                      \
            std::fprintf(stderr, "inflate_stage_fuzz: %s fails\n", #cond); \
            __builtin_trap();                                               \
        }                                                                   \
    } while (0)

struct Prng {
    uint64_t s;
    uint8_t next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint8_t>(s >> 56);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint32_t flags = get(data, size, 0, 1);
    Prng rng{get(data, size, 28, 4) | 1ull << 40};

    VokInflateContext ctx;
    std::memset(&ctx, 0, sizeof ctx);
    switch (flags & 3) {
        case 0:
            ctx.tableKind = vokInflateTableFixed;
            break;
        case 1: {
            Vok16u lengths[320];
            for (int i = 0; i < 320; ++i) lengths[i] = (get(data, size, 34 + i / 2, 1) >> (4 * (i & 1))) & 15;
            Vok32u litCount = 257 + get(data, size, 32, 1) % 32;
            Vok32u distCount = get(data, size, 33, 1) % 31;
            if (voksInflateBuildHuffTable(lengths, litCount, distCount, &ctx) != vokStatusOk) return 0;
            break;
        }
        default:
            for (Vok8u& b : ctx.tables) b = rng.next();
            ctx.tableKind = (flags & 3) == 2 ? vokInflateTableTwoLevel : vokInflateTableSingleLevel;
            ctx.litLenBits = get(data, size, 26, 1);
            ctx.distBits = get(data, size, 27, 1);
            break;
    }

    const Vok32u windowSize = 1u << (get(data, size, 16, 1) % 16);
    std::unique_ptr<Vok8u[]> window;
    if (flags & 4) {
        window.reset(new Vok8u[windowSize]);
        for (Vok32u i = 0; i < windowSize; ++i) window[i] = rng.next();
        ctx.window = window.get();
        ctx.windowSize = windowSize;
    }
    const Vok32u windowIndex = get(data, size, 17, 2) % (ctx.windowSize + 1);

    ctx.resumeStep = get(data, size, 6, 1);
    ctx.resumeValue = get(data, size, 7, 4);
    ctx.resumeDistance = get(data, size, 11, 4);
    ctx.resumeExtra = get(data, size, 15, 1);
    VokInflatePosition position =
        (flags & 8) ? vokInflateInSymbol : (flags & 16) ? vokInflateAtSymbol : vokInflateAtBlockEnd;
    Vok32u bitCount = get(data, size, 1, 1) % 33;
    Vok32u bitBuffer = get(data, size, 2, 4);
    if (bitCount < 32) bitBuffer &= (1u << bitCount) - 1;

    // Destination: dstIndex bytes of earlier output, then the room.
    Vok32u dstIndex = get(data, size, 19, 2) % 4096;
    const Vok32u room = get(data, size, 21, 2) % 8192;
    std::unique_ptr<Vok8u[]> dst(new Vok8u[dstIndex + room + 1]);
    for (Vok32u i = 0; i < dstIndex; ++i) dst[i] = rng.next();
    const Vok32u inPiece = get(data, size, 23, 1);
    const Vok32u outPiece = get(data, size, 24, 2);

    const uint8_t* body = size > kHeader ? data + kHeader : data + size;
    size_t bodyLeft = size > kHeader ? size - kHeader : 0;
    Vok32u written = 0;
    std::unique_ptr<Vok8u[]> piece;
    const Vok8u* in = nullptr;
    Vok32u inLen = 0;
    for (int call = 0; call < 200000; ++call) {
        if (inLen == 0) {
            // A fresh source piece of exactly its size (at least one byte so
            // that the pointer is valid).
            size_t n = inPiece ? inPiece : bodyLeft;
            if (n > bodyLeft) n = bodyLeft;
            piece.reset(new Vok8u[n ? n : 1]);
            std::memcpy(piece.get(), body, n);
            body += n;
            bodyLeft -= n;
            in = piece.get();
            inLen = static_cast<Vok32u>(n);
        }
        Vok32u dstLen = room - written;
        if (outPiece && dstLen > outPiece) dstLen = outPiece;
        Vok8u* out = dst.get() + dstIndex + written;
        const Vok8u* inBefore = in;
        const Vok8u* inEnd = in + inLen;
        Vok8u* outEnd = out + dstLen;
        const Vok32u givenOut = dstLen;
        VokStatus st = voksInflate_8u(&in, &inLen, &bitBuffer, &bitCount, windowIndex, &out, &dstLen,
                                      dstIndex + written, &position, &ctx);
        // Cursors stay inside what was given and agree with the lengths.
        VOK_REQUIRE(in >= inBefore && in <= inEnd && in + inLen == inEnd);
        VOK_REQUIRE(out >= dst.get() + dstIndex + written && out <= outEnd && out + dstLen == outEnd);
        if (st != vokStatusOk) break;
        VOK_REQUIRE(bitCount <= 32);
        VOK_REQUIRE(bitCount == 32 || (bitBuffer >> bitCount) == 0);
        VOK_REQUIRE(position <= vokInflateInSymbol);
        written += givenOut - dstLen;
        if (position == vokInflateAtBlockEnd) break;
        // A stop short of the end of block means no input or no room left.
        VOK_REQUIRE(inLen == 0 || dstLen == 0);
        if (dstLen == 0) {
            if (written == room) break;
            continue;
        }
        if (bodyLeft == 0) break;
    }
    return 0;
}
