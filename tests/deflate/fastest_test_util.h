// fastest_test_util.h - helpers of the single-pass encoder and dictionary
// tests: a bit sink for hand-built streams, the fixed deflate code, a bitwise
// CRC-32C hash, a driver that codes a whole stream through the encoder with
// input and destination in pieces, and raw inflation with zlib.
#ifndef VOKDC_TESTS_DEFLATE_FASTEST_TEST_UTIL_H
#define VOKDC_TESTS_DEFLATE_FASTEST_TEST_UTIL_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "datagen.h"
#include "vokdc.h"

#if defined(VOKDC_HAVE_PEERS)
#include <zlib.h>
#endif

namespace fastest_test {

// Least-significant-bit-first bit string.
struct BitSink {
    std::vector<uint8_t> bytes;
    uint64_t bits = 0;
    void put(uint32_t value, uint32_t n) {
        for (uint32_t k = 0; k < n; ++k, ++bits) {
            if (bits % 8 == 0) bytes.push_back(0);
            bytes.back() = uint8_t(bytes.back() | (((value >> k) & 1u) << (bits % 8)));
        }
    }
    // Appends the first n bits of another string from its bit `from` on.
    void copyBits(const uint8_t* src, uint32_t from, uint32_t n) {
        for (uint32_t k = from; k < n; ++k) put((src[k / 8] >> (k % 8)) & 1u, 1);
    }
};

inline uint32_t reverse(uint32_t code, uint32_t n) {
    uint32_t r = 0;
    for (uint32_t k = 0; k < n; ++k) r |= ((code >> k) & 1u) << (n - 1 - k);
    return r;
}

// Fixed literal/length code of a symbol, bit-reversed, and its length.
inline std::pair<uint32_t, uint32_t> fixedCode(uint32_t sym) {
    if (sym < 144) return {reverse(0x30 + sym, 8), 8};
    if (sym < 256) return {reverse(0x190 + sym - 144, 9), 9};
    if (sym < 280) return {reverse(sym - 256, 7), 7};
    return {reverse(0xC0 + sym - 280, 8), 8};
}

// The encoder's hash: CRC-32C of 4 bytes from a zero register, no final
// complement, bit by bit.
inline uint32_t hash4(const uint8_t* p, uint32_t mask) {
    uint32_t crc = 0;
    for (int i = 0; i < 4; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0x82F63B78u & (0u - (crc & 1u)));
    }
    return crc & mask;
}

// The caller's side of one encoder stream: the pending pair and the bytes
// written so far.
struct Sink {
    std::vector<uint8_t> out;
    Vok16u pending = 0;
    Vok32u pendingCount = 0;

    // Appends bits through the pending pair, as a caller adds block bits
    // and the end-of-block code.
    void putBits(uint32_t value, uint32_t n) {
        uint64_t acc = pending | (uint64_t(value) << pendingCount);
        uint32_t cnt = pendingCount + n;
        while (cnt >= 8) {
            out.push_back(uint8_t(acc));
            acc >>= 8;
            cnt -= 8;
        }
        pending = Vok16u(acc);
        pendingCount = cnt;
    }
    void alignFinal() {
        if (pendingCount > 0) out.push_back(uint8_t(pending));
        pending = 0;
        pendingCount = 0;
    }
};

struct EncodeOptions {
    bool dynamic = false;      // statistics pass over the whole input, tables and header
    size_t pieceMax = 0;       // input fed in pieces of 1..pieceMax bytes (0: all at once)
    size_t roomMax = 1 << 20;  // room per call: 1..roomMax bytes
    bool fixedRoom = false;    // every call gets exactly roomMax bytes
    bool separateWindow = false;  // source in its own buffer, history in another
    Vok32s windowSize = 32768;
    Vok32s hashSize = 65536;
    Vok32s startPos = 0;          // stream position of the first byte
    uint64_t seed = 1;
};

struct EncodeResult {
    std::vector<uint8_t> stream;  // a complete raw deflate stream (one final block)
    bool ok = true;
    int calls = 0;
    uint32_t maxPending = 0;
};

// One final block over the whole input through the encoder; the caller's
// parts (block bits, end of block, final byte) are added here.
inline EncodeResult encodeStream(const std::vector<uint8_t>& data, const EncodeOptions& o) {
    EncodeResult r;
    vok::datagen::Rng rng(o.seed);
    std::vector<VokDeflateCodeEntry> lit(286), dist(30);
    std::vector<uint8_t> header(400);
    Vok32u headerBytes = 0, headerBits = 0;
    if (o.dynamic) {
        std::vector<Vok32u> lc(286, 0), dc(30, 0);
        std::vector<Vok32s> statTable(size_t(o.hashSize), -32768);
        const Vok8u* s = data.data();
        Vok32s len = Vok32s(data.size()), pos = o.startPos;
        if (voksDeflateLZ77FastestGetStat_8u(&s, &len, &pos, data.data(), o.windowSize, statTable.data(),
                                             o.hashSize, lc.data(), dc.data(), 2) != vokStatusOk)
            r.ok = false;
        lc[256] = 1;
        if (voksDeflateLZ77FastestGenHuffTable_8u(lc.data(), dc.data(), lit.data(), dist.data()) != vokStatusOk ||
            voksDeflateLZ77FastestGenHeader_8u(lit.data(), dist.data(), header.data(), &headerBytes, &headerBits) !=
                vokStatusOk)
            r.ok = false;
    }
    std::vector<Vok32s> table(size_t(o.hashSize), -32768);
    Sink sink;
    sink.putBits(o.dynamic ? 5u : 3u, 3);  // final block, dynamic or fixed code
    std::vector<uint8_t> srcCopy;          // separate-window mode: the unconsumed source
    size_t consumed = 0, fed = o.pieceMax == 0 ? data.size() : 0;
    Vok32s pos = o.startPos;
    bool first = true;
    while (r.ok) {
        if (fed < data.size()) fed = std::min(data.size(), fed + 1 + size_t(rng.below(o.pieceMax)));
        const bool final = fed == data.size();
        if (final && consumed == data.size() && !first) break;
        const Vok8u* src = data.data() + consumed;
        if (o.separateWindow) {
            srcCopy.assign(data.begin() + long(consumed), data.begin() + long(fed));
            srcCopy.push_back(0);  // a valid address even when empty
            src = srcCopy.data();
        }
        const Vok8u* srcStart = src;
        Vok32s len = Vok32s(fed - consumed);
        size_t room = o.fixedRoom ? o.roomMax : 1 + size_t(rng.below(o.roomMax));
        // The stream start needs room for the header and the first literal.
        if (o.dynamic && first) room = std::max(room, size_t(headerBytes) + 16);
        const Vok32u idx0 = Vok32u(rng.below(5));
        std::vector<uint8_t> dst(idx0 + room, 0xA5);
        Vok32u idx = idx0;
        VokStatus st;
        if (o.dynamic && first)
            st = voksDeflateLZ77FastestPrecompHeader_8u(&src, &len, &pos, data.data() + consumed, o.windowSize,
                                                        table.data(), o.hashSize, &sink.pending, &sink.pendingCount,
                                                        dst.data() + idx0, Vok32s(idx0 + room), &idx, lit.data(),
                                                        dist.data(), header.data(), Vok32s(headerBits),
                                                        final ? 2 : 0);
        else
            st = voksDeflateLZ77Fastest_8u(&src, &len, &pos, data.data() + consumed, o.windowSize, table.data(),
                                           o.hashSize, &sink.pending, &sink.pendingCount, dst.data() + idx0,
                                           Vok32s(idx0 + room), &idx, o.dynamic ? lit.data() : nullptr,
                                           o.dynamic ? dist.data() : nullptr, final ? 2 : 0);
        ++r.calls;
        if (st != vokStatusOk || idx < idx0 || idx > idx0 + room) {
            ADD_FAILURE() << "call " << r.calls << " status " << st;
            r.ok = false;
            break;
        }
        size_t used = size_t(src - srcStart);
        // A position moved back by the window move is the only other change.
        if (used + size_t(len) != fed - consumed) {
            ADD_FAILURE() << "source bookkeeping";
            r.ok = false;
        }
        first = false;
        consumed += used;
        sink.out.insert(sink.out.end(), dst.begin() + idx0, dst.begin() + long(idx));
        r.maxPending = std::max(r.maxPending, sink.pendingCount);
        if (sink.pendingCount > 16) {
            ADD_FAILURE() << "more than 16 bits pending";
            r.ok = false;
        }
        if (r.calls > 50000000) {
            ADD_FAILURE() << "no progress";
            r.ok = false;
        }
    }
    if (o.dynamic) sink.putBits(lit[256].codeOrCount, lit[256].length);
    else sink.putBits(0, 7);
    sink.alignFinal();
    r.stream = std::move(sink.out);
    return r;
}

#if defined(VOKDC_HAVE_PEERS)
// Raw inflate with zlib, optionally preset with a dictionary.
inline ::testing::AssertionResult inflatesTo(const std::vector<uint8_t>& stream, const std::vector<uint8_t>& expected,
                                             const std::vector<uint8_t>* dict = nullptr) {
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (inflateInit2(&z, -15) != Z_OK) return ::testing::AssertionFailure() << "inflateInit2";
    if (dict && inflateSetDictionary(&z, dict->data(), uInt(dict->size())) != Z_OK) {
        inflateEnd(&z);
        return ::testing::AssertionFailure() << "inflateSetDictionary";
    }
    std::vector<uint8_t> out(expected.size() + 64);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = uInt(stream.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    int rc = inflate(&z, Z_FINISH);
    size_t produced = z.total_out;
    const char* msg = z.msg;
    inflateEnd(&z);
    if (rc != Z_STREAM_END)
        return ::testing::AssertionFailure() << "inflate returned " << rc << " (" << (msg ? msg : "") << ") after "
                                             << produced << " bytes";
    out.resize(produced);
    if (out != expected) return ::testing::AssertionFailure() << "inflated bytes differ from the input";
    return ::testing::AssertionSuccess();
}
#endif

}  // namespace fastest_test

#endif
