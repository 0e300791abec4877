/*
 * cpu_detect.cpp - feature bits and cache size from the processor
 * identification instruction.
 */
#include "cpu_detect.h"

#include <cpuid.h>

#include "vokcore.h"

namespace vok::core {

namespace {

// Turns raw CPUID registers into a feature mask and a cache size. Both public functions check the
// highest supported leaf before they query an optional one. The feature path also requires
// register state enabled by the operating system; the cache path keeps the largest size that the
// sub-leaves report.
struct Regs {
    uint32_t a, b, c, d;
};

Regs cpuid(uint32_t leaf, uint32_t subleaf = 0) {
    Regs r{};
    __cpuid_count(leaf, subleaf, r.a, r.b, r.c, r.d);
    return r;
}

uint32_t maxLeaf(uint32_t base) {
    return cpuid(base).a;
}

uint64_t xgetbv0() {
    uint32_t lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (uint64_t(hi) << 32) | lo;
}

// Size of the cache described by one sub-leaf of the deterministic cache
// parameter leaves (Intel leaf 4, AMD leaf 0x8000001D share the layout).
uint64_t cacheBytes(const Regs& r) {
    // The fields are stored minus one: raw 7, 0, 63 and 63 give 8 * 1 * 64 * 64 = 32768 bytes.
    uint64_t ways = ((r.b >> 22) & 0x3FF) + 1;
    uint64_t partitions = ((r.b >> 12) & 0x3FF) + 1;
    uint64_t line = (r.b & 0xFFF) + 1;
    uint64_t sets = uint64_t(r.c) + 1;
    return ways * partitions * line * sets;
}

uint64_t largestFromLeaf(uint32_t leaf) {
    uint64_t best = 0;
    // The bound ends the walk even if no sub-leaf reports the null type.
    for (uint32_t sub = 0; sub < 16; ++sub) {
        Regs r = cpuid(leaf, sub);
        if ((r.a & 0x1F) == 0) break;  // no more caches
        uint64_t bytes = cacheBytes(r);
        if (bytes > best) best = bytes;
    }
    return best;
}

}  // namespace

uint64_t detectFeatures() {
    uint64_t f = 0;
    uint32_t top = maxLeaf(0);
    if (top < 1) return 0;
    Regs l1 = cpuid(1);
    if (l1.c & (1u << 20)) f |= vokFeatureCrc32Instruction;
    if (l1.c & (1u << 1)) f |= vokFeatureClmul;

    bool osxsave = (l1.c & (1u << 27)) != 0;
    // XGETBV faults unless OSXSAVE is set, so that bit is tested first; zero here rules out AVX
    // and everything built on it.
    uint64_t xcr0 = osxsave ? xgetbv0() : 0;
    bool ymmState = (xcr0 & 0x6) == 0x6;
    bool zmmState = ymmState && (xcr0 & 0xE0) == 0xE0;
    if (ymmState && (l1.c & (1u << 28))) f |= vokFeatureAvx;

    if (top >= 7) {
        Regs l7 = cpuid(7, 0);
        // Testing the AVX result carries the operating-system check on to AVX2, VPCLMUL and
        // AVX-512.
        bool avx2 = (f & vokFeatureAvx) && (l7.b & (1u << 5));
        if (avx2) f |= vokFeatureAvx2;
        if (avx2 && (l7.c & (1u << 10))) f |= vokFeatureVpclmul;
        bool avx512 = zmmState && (l7.b & (1u << 16)) && (l7.b & (1u << 30)) && (l7.b & (1u << 31));
        if (avx2 && avx512) f |= vokFeatureAvx512;
    }
    return f;
}

bool detectMaxCacheSize(int32_t* size) {
    uint64_t best = 0;
    Regs vendor = cpuid(0);
    bool amd = vendor.b == 0x68747541u;  // "Auth" of the AMD vendor text
    if (amd || vendor.b == 0x6F677948u) {  // "Hygo"
        uint32_t extTop = maxLeaf(0x80000000u);
        if (extTop >= 0x8000001Du && (cpuid(0x80000001u).c & (1u << 22))) {
            best = largestFromLeaf(0x8000001Du);
        }
        // Fallback when the sub-leaves are absent or gave nothing. L3 counts 512 KiB units, so a
        // field of 64 means 32 MiB.
        if (best == 0 && extTop >= 0x80000006u) {
            Regs r = cpuid(0x80000006u);
            uint64_t l2 = uint64_t(r.c >> 16) * 1024;
            uint64_t l3 = uint64_t(r.d >> 18) * 512 * 1024;
            best = l2 > l3 ? l2 : l3;
        }
    } else if (maxLeaf(0) >= 4) {
        best = largestFromLeaf(4);
    }
    // On failure *size stays unwritten.
    if (best == 0) return false;
    // Clamped so that the narrowing to int32_t cannot turn negative.
    if (best > 0x7FFFFFFFu) best = 0x7FFFFFFFu;
    *size = int32_t(best);
    return true;
}

}  // namespace vok::core
