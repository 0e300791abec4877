/*
 * checksum_kernels_fuzz.cpp - every checksum kernel against every other.
 *
 * Input layout: byte 0 the source alignment (low 6 bits: offset within a
 * 64-byte line), bytes 1-2 the split point (little-endian, taken modulo
 * length + 1), bytes 3-6 the start value (little-endian), byte 7 flags (bit 0:
 * use the checksum's usual start value instead), then the data. Missing
 * header bytes count as zero.
 *
 * For each checksum, each kernel the processor can run must give the value of
 * a bit-at-a-time reference, in one call and fed in two pieces at the split;
 * the exported function must give it too, under each set of features the
 * dispatch can see. The data sits at the very end of its own heap block and
 * the bytes before it are poisoned, so reading outside [p, p + n) is caught.
 */
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "checksum_catalog.h"
#include "vokcore.h"
#include "vokcore_double.h"
#include "vokdc_checksum.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define VOKDC_FUZZ_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define VOKDC_FUZZ_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#endif
#endif
#ifndef VOKDC_FUZZ_POISON
#define VOKDC_FUZZ_POISON(p, n) ((void)(p), (void)(n))
#define VOKDC_FUZZ_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

// --- Bit-at-a-time references. --------------------------------------------

uint32_t refAdler32(uint32_t v, const uint8_t* p, size_t n) {
    uint32_t a = (v & 0xFFFF) % 65521, b = (v >> 16) % 65521;
    for (size_t i = 0; i < n; ++i) {
        a = (a + p[i]) % 65521;
        b = (b + a) % 65521;
    }
    return a | b << 16;
}

uint32_t reflected(uint32_t r, uint32_t poly, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        r ^= p[i];
        for (int k = 0; k < 8; ++k) r = (r >> 1) ^ ((r & 1) ? poly : 0);
    }
    return r;
}

uint32_t refCrc32(uint32_t v, const uint8_t* p, size_t n) { return ~reflected(~v, 0xEDB88320u, p, n); }
uint32_t refCrc32c(uint32_t v, const uint8_t* p, size_t n) { return reflected(v, 0x82F63B78u, p, n); }

uint32_t refCrc32Bz2(uint32_t v, const uint8_t* p, size_t n) {
    uint32_t r = ~v;
    for (size_t i = 0; i < n; ++i) {
        r ^= uint32_t(p[i]) << 24;
        for (int k = 0; k < 8; ++k) r = (r << 1) ^ ((r & 0x80000000u) ? 0x04C11DB7u : 0);
    }
    return ~r;
}

// --- The exported functions: status and value. ------------------------------

struct ApiResult {
    VokStatus status;
    uint32_t value;
};

ApiResult apiAdler32(uint32_t v, const uint8_t* p, size_t n) {
    Vok32u c = v;
    VokStatus s = voksAdler32_8u(p, static_cast<Vok32s>(n), &c);
    return {s, c};
}
ApiResult apiCrc32(uint32_t v, const uint8_t* p, size_t n) {
    Vok32u c = v;
    VokStatus s = voksCRC32_8u(p, static_cast<Vok32s>(n), &c);
    return {s, c};
}
ApiResult apiCrc32c(uint32_t v, const uint8_t* p, size_t n) {
    Vok32u c = v;
    VokStatus s = voksCRC32C_8u(p, static_cast<Vok32u>(n), &c);
    return {s, c};
}
ApiResult apiCrc32Bz2(uint32_t v, const uint8_t* p, size_t n) {
    Vok32u c = v;
    VokStatus s = voksCRC32_BZ2_8u(p, static_cast<Vok32s>(n), &c);
    return {s, c};
}

struct Checksum {
    const char* operation;  // as in the kernel catalogue
    uint32_t usualStart;
    uint32_t (*reference)(uint32_t, const uint8_t*, size_t);
    ApiResult (*api)(uint32_t, const uint8_t*, size_t);
    bool apiTakesEmpty;  // Adler-32 accepts a length of 0, the CRCs reject it
};

const Checksum kChecksums[] = {
    {"adler32", 1, &refAdler32, &apiAdler32, true},
    {"crc32", 0, &refCrc32, &apiCrc32, false},
    {"crc32c", 0xFFFFFFFFu, &refCrc32c, &apiCrc32c, false},
    {"crc32_bz2", 0, &refCrc32Bz2, &apiCrc32Bz2, false},
};

// Feature sets the dispatch is run under (each cut down to what the
// processor really has), one per step of the kernel choices: none, the CRC32
// instruction alone, with carry-less multiplication, with AVX2, with
// VPCLMULQDQ, and everything.
const uint64_t kFeatureSets[] = {
    0,
    vokFeatureCrc32Instruction,
    vokFeatureCrc32Instruction | vokFeatureClmul,
    vokFeatureCrc32Instruction | vokFeatureClmul | vokFeatureAvx | vokFeatureAvx2,
    vokFeatureCrc32Instruction | vokFeatureClmul | vokFeatureAvx | vokFeatureAvx2 | vokFeatureVpclmul,
    ~uint64_t(0),
};

[[noreturn]] void fail(const char* operation, const char* who, const char* what, size_t n, size_t split,
                       uint32_t start, uint32_t got, uint32_t want) {
    std::fprintf(stderr,
                 "checksum mismatch: %s %s %s (length %zu, split %zu, start 0x%08x): got 0x%08x, want 0x%08x\n",
                 operation, who, what, n, split, start, got, want);
    std::fflush(stderr);
    __builtin_trap();
}

uint32_t readLe(const uint8_t* p, size_t avail, size_t bytes) {
    uint32_t v = 0;
    for (size_t i = 0; i < bytes && i < avail; ++i) v |= uint32_t(p[i]) << (8 * i);
    return v;
}

void checkOne(const Checksum& c, const uint8_t* p, size_t n, size_t split, uint32_t start) {
    using vok::catalog::kChecksumKernels;
    const uint32_t want = c.reference(start, p, n);
    const uint64_t real = vok::testing::realFeatures();

    for (const auto& k : kChecksumKernels) {
        if (std::strcmp(k.operation, c.operation) != 0) continue;
        if ((k.features & real) != k.features) continue;
        uint32_t whole = k.fn(start, p, n);
        if (whole != want) fail(c.operation, k.name, "one call", n, split, start, whole, want);
        uint32_t pieces = k.fn(k.fn(start, p, split), p + split, n - split);
        if (pieces != want) fail(c.operation, k.name, "two pieces", n, split, start, pieces, want);
    }

    for (uint64_t set : kFeatureSets) {
        vok::testing::ScopedFeatures features(set & real);
        ApiResult r = c.api(start, p, n);
        if (n == 0 && !c.apiTakesEmpty) {
            if (r.status != vokStatusBadSize || r.value != start) {
                fail(c.operation, "export", "empty source", n, split, start, r.value, start);
            }
            continue;
        }
        if (r.status != vokStatusOk || r.value != want) {
            fail(c.operation, "export", "one call", n, split, start, r.value, want);
        }
        if (c.apiTakesEmpty || (split > 0 && split < n)) {
            ApiResult first = c.api(start, p, split);
            ApiResult second = c.api(first.value, p + split, n - split);
            if (first.status != vokStatusOk || second.status != vokStatusOk || second.value != want) {
                fail(c.operation, "export", "two pieces", n, split, start, second.value, want);
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kHeader = 8;
    const size_t offset = (size > 0 ? data[0] : 0) & 63;
    const uint32_t splitWord = readLe(size > 1 ? data + 1 : data, size > 1 ? size - 1 : 0, 2);
    const uint32_t rawStart = readLe(size > 3 ? data + 3 : data, size > 3 ? size - 3 : 0, 4);
    const bool usualStart = size > 7 && (data[7] & 1);
    const size_t n = size > kHeader ? size - kHeader : 0;
    const size_t split = splitWord % (n + 1);

    // The data ends exactly at the end of its block; the bytes in front of it
    // are poisoned (to the sanitizer's 8-byte granularity).
    uint8_t* block = static_cast<uint8_t*>(::operator new(offset + n, std::align_val_t{64}));
    uint8_t* p = block + offset;
    if (n > 0) std::memcpy(p, data + kHeader, n);
    VOKDC_FUZZ_POISON(block, offset);

    for (const Checksum& c : kChecksums) checkOne(c, p, n, split, usualStart ? c.usualStart : rawStart);

    VOKDC_FUZZ_UNPOISON(block, offset);
    ::operator delete(block, std::align_val_t{64});
    return 0;
}
