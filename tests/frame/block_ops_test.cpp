/*
 * block_ops_test.cpp - the internal block and word operations against plain
 * loops: both sides of every size threshold, misaligned sources and
 * destinations, guard bytes around every destination, overlapping moves, the
 * cache-driven choice of the large fills, and the argument checks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "block_kernels.h"
#include "block_ops.h"
#include "datagen.h"
#include "vokcore_double.h"

namespace {

using vok::CopyPath;
using vok::FillPath;
using vok::MovePath;
using vok::WordZeroPath;
using vok::ZeroPath;

// 2 * 1024 * 1024, written out in bytes. It divides evenly by 4, so k2MiB / 4 is exactly 524288
// words, and k2MiB + 4 is the next size that a 32-bit word fill can have.
constexpr int32_t k2MiB = 2097152;

// Sizes on both sides of every byte threshold of the kernels.
const std::vector<int32_t> kSizes = {0,     1,     2,     3,     4,     7,     8,     15,    16,
                                     17,    31,    32,    33,    63,    64,    65,    127,   128,
                                     129,   255,   256,   257,   300,   1000,  4096,  16383, 16384,
                                     16385, 16447, 32767, 32768, 32769, 40000};
// Offsets from a 64-byte boundary.
const std::vector<size_t> kDstOffsets = {0, 1, 3, 4, 16, 31, 32, 63};
const std::vector<size_t> kSrcOffsets = {0, 1, 2, 4, 16, 32};

// The low 8 bits of 0x5A + 37 * i: 0x5A, 0x7F, 0xA4 and so on. Since 37 is odd, a value comes back
// only after 256 positions, so neighbours differ and a run of one stray value cannot pass for the
// pattern.
uint8_t guardByte(size_t i) { return static_cast<uint8_t>(0x5A + 37 * i); }

// n bytes at a chosen offset from a 64-byte boundary, with guard bytes on
// both sides that every test checks after writing.
class Guarded {
public:
    static constexpr size_t kGuard = 64;

    // Allocates the block, 64 guard bytes for each side, up to 63 bytes of alignment padding and
    // the offset. The front guard is at least 64 bytes long and the rear one at least 65, since
    // the padding never uses the whole 64 that is reserved for it.
    Guarded(size_t n, size_t offset) : mem_(n + 2 * kGuard + 64 + offset), n_(n) {
        // The pattern covers the block itself as well as the guards, so a kernel that skips a
        // stretch of its destination leaves pattern bytes there for the content checks to find.
        for (size_t i = 0; i < mem_.size(); ++i) mem_[i] = guardByte(i);
        const uintptr_t base = reinterpret_cast<uintptr_t>(mem_.data()) + kGuard;
        // Rounds the address after the front guard up to a multiple of 64, then adds the offset.
        // With base % 64 == 16 and offset 3 this gives 64 + 48 + 3 = 115. The outer % 64 turns a
        // step of 64 into 0 when base is already aligned.
        start_ = kGuard + ((64 - base % 64) % 64) + offset;
    }

    uint8_t* data() { return mem_.data() + start_; }
    size_t size() const { return n_; }

    // Recomputes the pattern from each index outside the block. The alignment padding and offset
    // bytes are checked too, not just the 64 nearest bytes.
    bool guardsIntact() const {
        for (size_t i = 0; i < start_; ++i)
            if (mem_[i] != guardByte(i)) return false;
        for (size_t i = start_ + n_; i < mem_.size(); ++i)
            if (mem_[i] != guardByte(i)) return false;
        return true;
    }

    // The test for an empty block comes first because expected may be the data() of an empty
    // vector, which can be null, and memcmp must not be given a null pointer even for zero bytes.
    bool equals(const uint8_t* expected) const {
        return n_ == 0 || std::memcmp(mem_.data() + start_, expected, n_) == 0;
    }
    // True for an empty block, so the size 0 passes of the tests rest on the guard check alone.
    bool allBytes(uint8_t v) const {
        return std::all_of(mem_.begin() + start_, mem_.begin() + start_ + n_, [v](uint8_t b) { return b == v; });
    }
    // Every 4-byte word from the start equals word (n a multiple of 4).
    bool allWords(uint32_t word) const {
        // Steps from the start of the block, not from an aligned address, so on a misaligned
        // destination it also proves that the pattern begins with the word's first byte. A size
        // such as 6 would make the second read run two bytes past the block.
        for (size_t i = 0; i < n_; i += 4) {
            uint32_t w;
            // memcpy because the block may start at an odd address, where a direct uint32_t read
            // is not allowed.
            std::memcpy(&w, mem_.data() + start_ + i, 4);
            if (w != word) return false;
        }
        return true;
    }

private:
    std::vector<uint8_t> mem_;
    size_t n_;
    // An index into mem_, not a pointer. Moving a Guarded hands over the heap buffer, so both the
    // index and the alignment stay right; a copy would get a new buffer whose alignment may
    // differ.
    size_t start_;
};

// A source of n random bytes at an offset from a 64-byte boundary.
Guarded randomSource(size_t n, size_t offset, uint64_t seed) {
    // Returned by value at the end. This is elided or a move, and either way the bytes stay at the
    // address for which the offset was worked out.
    Guarded g(n, offset);
    const std::vector<uint8_t> bytes = vok::datagen::generate(vok::datagen::Kind::Random, n, seed);
    // An empty vector may return a null data(), which memcpy must not receive even for a length of
    // 0.
    if (n) std::memcpy(g.data(), bytes.data(), n);
    return g;
}

// Label for SCOPED_TRACE. The move test passes its distance as dstOff, so there the "dst+" part is
// a distance and not an alignment.
std::string where(int32_t n, size_t srcOff, size_t dstOff) {
    return "n=" + std::to_string(n) + " src+" + std::to_string(srcOff) + " dst+" + std::to_string(dstOff);
}

// ---------------------------------------------------------------------------
// Path choices.

TEST(BlockPaths, ByteThresholds) {
    // The copy and the zeroing switch one byte apart: 32768 bytes is already a string copy but
    // still a vector zeroing. Word zeroing has no switch there and stays on the vector path up to
    // and including 2 MiB; k2MiB + 2 is the next size that 16-bit words can reach.
    EXPECT_EQ(vok::copyPathFor(1), CopyPath::Vector);
    EXPECT_EQ(vok::copyPathFor(32767), CopyPath::Vector);
    EXPECT_EQ(vok::copyPathFor(32768), CopyPath::String);
    EXPECT_EQ(vok::zeroPathFor(32768), ZeroPath::Vector);
    EXPECT_EQ(vok::zeroPathFor(32769), ZeroPath::String);
    EXPECT_EQ(vok::wordZeroPathFor(32769), WordZeroPath::Vector);
    EXPECT_EQ(vok::wordZeroPathFor(k2MiB), WordZeroPath::Vector);
    EXPECT_EQ(vok::wordZeroPathFor(k2MiB + 2), WordZeroPath::ByteZero);

    // Only the addresses matter here. The calls claim 32768 bytes on a two-byte array, so they are
    // valid only as long as movePathFor compares the pointers and reads nothing through them.
    uint8_t buf[2];
    EXPECT_EQ(vok::movePathFor(buf + 1, buf, 32768), MovePath::String);  // source above
    EXPECT_EQ(vok::movePathFor(buf, buf, 32768), MovePath::String);
    // A source below the destination stays on the vector path at any size tested, since an
    // ascending string copy could overwrite source bytes before reading them.
    EXPECT_EQ(vok::movePathFor(buf, buf + 1, 32768), MovePath::Vector);  // source below
    EXPECT_EQ(vok::movePathFor(buf + 1, buf, 32767), MovePath::Vector);
}

// One row of the fill decision: status and size are the answer the cache query is set up to give,
// n is the fill size in bytes, aligned picks the destination, and queries is how often the cache
// may be asked for a single decision.
struct CacheCase {
    int32_t status;
    int32_t size;
    int32_t n;
    bool aligned;
    FillPath expected;
    int queries;
};

TEST(BlockPaths, LargeFillsFollowTheCacheAnswer) {
    // Streaming needs everything at once: n above 2 MiB, a status of exactly 0, a positive cache
    // size and n greater than that size. The row with status 1 shows that positive statuses count
    // as failures too, because its size of 1024 would otherwise lead to streaming.
    const CacheCase cases[] = {
        {0, k2MiB, k2MiB, true, FillPath::Vector, 0},              // not above 2 MiB: never asks
        {0, 1024, k2MiB, true, FillPath::Vector, 0},
        {0, k2MiB, k2MiB + 1, true, FillPath::Stream, 1},          // larger than the cache
        {0, k2MiB + 1, k2MiB + 1, true, FillPath::Vector, 1},      // not larger than the cache
        {0, 2 * k2MiB, k2MiB + 1, true, FillPath::Vector, 1},
        {-1, k2MiB, k2MiB + 1, true, FillPath::Vector, 1},         // failed query
        {1, 1024, k2MiB + 1, true, FillPath::Vector, 1},
        {0, 0, k2MiB + 1, true, FillPath::Vector, 1},              // size not positive
        {0, -5, k2MiB + 1, true, FillPath::Vector, 1},
        {0, k2MiB, INT32_MAX, true, FillPath::Stream, 1},
        {0, k2MiB, k2MiB + 4, false, FillPath::Vector, 1},         // word fill needs 4-byte alignment
        {0, k2MiB, k2MiB + 4, true, FillPath::Stream, 1},
    };
    // Supplies addresses only: probe is a multiple of 4 and probe + 1 is not. The sizes in the
    // table are far beyond these 8 bytes, so the path functions must not touch the memory.
    alignas(4) static uint8_t probe[8];
    for (const CacheCase& c : cases) {
        SCOPED_TRACE("status=" + std::to_string(c.status) + " size=" + std::to_string(c.size) +
                     " n=" + std::to_string(c.n));
        vok::testing::ScopedCache cache(c.status, c.size);
        const void* dst = c.aligned ? probe : probe + 1;
        // Reset directly before each decision, so the count belongs to that one call. The
        // misaligned row still expects one query, which fixes that a misaligned large word fill
        // asks the cache as well.
        vok::testing::resetQueryCounts();
        EXPECT_EQ(vok::wordFillPathFor(dst, c.n), c.expected);
        EXPECT_EQ(vok::testing::cacheQueries(), c.queries);
        // fillPathFor takes no destination, so the misaligned row, whose result depends on the
        // address, has no counterpart for the byte fill. For all other rows both fills must agree
        // on path and query count.
        if (c.aligned) {
            vok::testing::resetQueryCounts();
            EXPECT_EQ(vok::fillPathFor(c.n), c.expected);
            EXPECT_EQ(vok::testing::cacheQueries(), c.queries);
        }
    }
}

// Replays the chunk loop of ownCopy_32u through its decision helper.
std::vector<int32_t> copy32uCalls(int32_t count) {
    std::vector<int32_t> calls;
    for (;;) {
        const int32_t bytes = vok::copy32uChunkBytes(count);
        calls.push_back(bytes);
        if (count <= vok::kCopy32uMaxWords) return calls;
        count -= bytes / 4;
    }
}

TEST(BlockPaths, Copy32uChunksAboveTwoToThe29Words) {
    EXPECT_EQ(copy32uCalls(1), std::vector<int32_t>{4});
    // 536870911 words are 2147483644 bytes, the largest multiple of 4 that an int32_t can hold, so
    // this is the last count that goes out in one call.
    EXPECT_EQ(copy32uCalls(536870911), std::vector<int32_t>{2147483644});
    // One word more no longer fits. The first chunk is 2147483616 bytes, which is 2^31 - 32 or
    // 536870904 words, and the 8 words left over make the 32 bytes of the second chunk.
    EXPECT_EQ(copy32uCalls(536870912), (std::vector<int32_t>{2147483616, 32}));
    // After three chunks 536870935 words remain, still above the one-call limit, so a fourth full
    // chunk follows. It leaves 31 words, or 124 bytes, for the fifth call.
    const std::vector<int32_t> big = copy32uCalls(INT32_MAX);
    ASSERT_EQ(big.size(), 5u);  // four chunks leave 31 words
    EXPECT_EQ(big.back(), 124);
    // 64 bits wide because the sum is 4 * 2147483616 + 124 = 8589934588, about four times what an
    // int32_t can hold.
    int64_t total = 0;
    for (size_t i = 0; i < big.size(); ++i) {
        if (i + 1 < big.size()) {
            EXPECT_EQ(big[i], 2147483616);
        }
        total += big[i];
    }
    EXPECT_EQ(total, int64_t{INT32_MAX} * 4);
}

// ---------------------------------------------------------------------------
// Copy.

TEST(BlockCopy, MatchesSourceAcrossThresholdsAndAlignments) {
    for (int32_t n : kSizes) {
        for (size_t so : kSrcOffsets) {
            // One source serves every destination offset. It is only read, so a failure at one
            // offset does not affect the next.
            Guarded src = randomSource(size_t(n), so, uint64_t(n) * 131 + so);
            for (size_t dof : kDstOffsets) {
                SCOPED_TRACE(where(n, so, dof));
                Guarded dst(size_t(n), dof);
                EXPECT_EQ(vok::ownCopyBlock_8u(src.data(), dst.data(), n), dst.data());
                EXPECT_TRUE(dst.equals(src.data()));
                EXPECT_TRUE(dst.guardsIntact());
                // The two entry points differ at zero: ownCopyBlock_8u accepts a length of 0 and
                // returns dst, while ownCopy_8u reports vokStatusBadSize for it. A second buffer
                // is used so that the first copy cannot hide a missing one.
                if (n > 0) {
                    Guarded dst2(size_t(n), dof);
                    EXPECT_EQ(vok::ownCopy_8u(src.data(), dst2.data(), n), vokStatusOk);
                    EXPECT_TRUE(dst2.equals(src.data()));
                    EXPECT_TRUE(dst2.guardsIntact());
                }
            }
        }
    }
}

// Each kernel on its own, at sizes and relative alignments the size choice
// would never give it (the string copy's 4-, 2- and 1-byte unit paths).
TEST(BlockCopy, EachKernelAtEverySmallSizeAndAlignment) {
    using Kernel = void (*)(const uint8_t*, uint8_t*, int32_t);
    const std::pair<const char*, Kernel> kernels[] = {{"vector", vok::block::copyVector},
                                                      {"string", vok::block::copyString}};
    for (const auto& [name, kernel] : kernels) {
        // Steps by 1 up to size 80, then by 7 up to 297. The dense part holds every small
        // remainder, and because 7 is odd the sparse part still changes the remainder for units of
        // 2, 4 and 8 bytes.
        for (int32_t n = 0; n <= 300; n += (n < 80 ? 1 : 7)) {
            for (size_t so = 0; so < 8; ++so) {
                Guarded src = randomSource(size_t(n), so, uint64_t(n) + 7 * so);
                // Eight source offsets by eight destination offsets give all 64 pairs of
                // alignments modulo 8, including those where both sides are misaligned by the same
                // amount.
                for (size_t dof = 0; dof < 8; ++dof) {
                    SCOPED_TRACE(std::string(name) + " " + where(n, so, dof));
                    Guarded dst(size_t(n), dof);
                    kernel(src.data(), dst.data(), n);
                    ASSERT_TRUE(dst.equals(src.data()));
                    ASSERT_TRUE(dst.guardsIntact());
                }
            }
        }
    }
}

// The string instructions run with the direction flag cleared, and a caller
// that had it set finds it set again.
__attribute__((noinline)) bool runWithDirectionFlagSet(const std::function<void()>& work) {
    // Sets the flag, runs work, then reads the flags register back before anything else can change
    // it. The result is true only if the flag is still set after work returns. Keep work small:
    // all code reached from it runs with the flag set, and the calling convention normally
    // promises that it is clear.
    __asm__ volatile("std" : : : "memory");
    work();
    unsigned long flags;
#if defined(__x86_64__)
    // The x86-64 System V ABI lets a function keep data in the 128 bytes below the stack pointer.
    // Moving the pointer down by 128 first keeps pushfq from overwriting them, and the last
    // instruction moves it back. The 32-bit variant needs no such step because that ABI has no red
    // zone.
    __asm__ volatile("addq $-128, %%rsp\n\tpushfq\n\tpopq %0\n\tsubq $-128, %%rsp" : "=r"(flags) : : "cc");
#else
    __asm__ volatile("pushfl\n\tpopl %0" : "=r"(flags) : : "cc");
#endif
    // Has to run before returning: the ABI expects the flag to be clear, and library code that
    // uses string instructions would otherwise run backwards.
    __asm__ volatile("cld" : : : "memory");
    // 0x400 is bit 10 of the flags register, the direction flag.
    return (flags & 0x400) != 0;
}

TEST(BlockString, DirectionFlagClearedForTheWorkAndRestored) {
    // An odd length, 250 * 4 + 1, so a string operation in wider units also has a tail byte to
    // handle.
    const int32_t n = 1001;
    Guarded src = randomSource(n, 4, 99);
    Guarded dst(n, 8);
    Guarded zero(n, 3);
    std::memset(zero.data(), 0xEE, n);
    // The pointers are fetched beforehand so that the lambdas do nothing but call the kernel while
    // the flag is set. All comparisons wait until it is clear again.
    uint8_t* s = src.data();
    uint8_t* d = dst.data();
    uint8_t* z = zero.data();
    EXPECT_TRUE(runWithDirectionFlagSet([s, d] { vok::block::copyString(s, d, n); }));
    EXPECT_TRUE(runWithDirectionFlagSet([z] { vok::block::zeroString(z, n); }));
    EXPECT_TRUE(dst.equals(src.data()));
    EXPECT_TRUE(dst.guardsIntact());
    EXPECT_TRUE(zero.allBytes(0));
    EXPECT_TRUE(zero.guardsIntact());
}

// ---------------------------------------------------------------------------
// Move.

TEST(BlockMove, OverlapsInBothDirectionsMatchACopyThroughATemporary) {
    const int32_t sizes[] = {1, 2, 5, 31, 32, 33, 64, 100, 255, 256, 257, 1000, 16384, 32767, 32768, 40000};
    // A distance below n makes the blocks overlap, one equal to n makes them touch, and a larger
    // one leaves a gap, so the same loop covers all three relations.
    const int32_t distances[] = {1, 2, 3, 4, 5, 16, 31, 32, 33, 64, 100, 256, 1000};
    const size_t offsets[] = {0, 1, 4, 29};
    for (int32_t n : sizes) {
        for (int32_t dist : distances) {
            for (size_t off : offsets) {
                // "up" moves to a higher address and needs the vector path at every size; "down"
                // takes the string copy from 32768 bytes on. With n = 5 and dist = 2, up moves
                // bytes 0..4 to 2..6 and down moves bytes 2..6 to 0..4.
                for (bool up : {true, false}) {
                    SCOPED_TRACE(where(n, off, size_t(dist)) + (up ? " up" : " down"));
                    const size_t span = size_t(n) + size_t(dist);
                    Guarded buf(span, off);
                    const std::vector<uint8_t> init =
                        vok::datagen::generate(vok::datagen::Kind::Random, span, uint64_t(n) ^ uint64_t(dist));
                    std::memcpy(buf.data(), init.data(), span);
                    std::vector<uint8_t> expected = init;
                    const size_t from = up ? 0 : size_t(dist);
                    const size_t to = up ? size_t(dist) : 0;
                    std::memmove(expected.data() + to, expected.data() + from, size_t(n));
                    vok::ownMoveBlock_8u(buf.data() + from, buf.data() + to, n);
                    // Compares the whole span, not just the destination. The dist bytes that the
                    // move does not write, at the start for up and at the end for down, must keep
                    // their first values.
                    ASSERT_TRUE(buf.equals(expected.data()));
                    ASSERT_TRUE(buf.guardsIntact());
                }
            }
        }
    }
}

TEST(BlockMove, DisjointAndSameBlocks) {
    for (int32_t n : kSizes) {
        Guarded src = randomSource(size_t(n), 5, uint64_t(n));
        Guarded dst(size_t(n), 2);
        vok::ownMoveBlock_8u(src.data(), dst.data(), n);
        EXPECT_TRUE(dst.equals(src.data())) << n;
        EXPECT_TRUE(dst.guardsIntact()) << n;
        // Taken before the move onto itself, as there is no second buffer to compare with. At n =
        // 0 this vector is empty, a case that equals() handles before looking at the pointer.
        const std::vector<uint8_t> before(src.data(), src.data() + n);
        vok::ownMoveBlock_8u(src.data(), src.data(), n);
        EXPECT_TRUE(src.equals(before.data())) << n;
    }
}

TEST(BlockMove, Move32uByOneWordDoesNotSmear) {
    // 8192 words is 32 KiB: downward moves then take the string copy.
    for (int32_t count : {1, 2, 7, 8, 9, 64, 100, 8191, 8192, 10000}) {
        for (bool up : {true, false}) {
            SCOPED_TRACE(std::to_string(count) + (up ? " up" : " down"));
            // The moves touch the count + 1 words from index 1 on. Index 0 and the last word stay
            // outside and act as guards, since the final comparison covers the whole vector.
            std::vector<uint32_t> words(size_t(count) + 3);
            // Every word is different, so a copy that runs over its own source shows up: moving up
            // by one word in ascending order would spread 0x10001 over the whole destination.
            for (size_t i = 0; i < words.size(); ++i) words[i] = 0x10000u + uint32_t(i);
            std::vector<uint32_t> expected = words;
            uint32_t* base = words.data() + 1;
            if (up) {
                std::memmove(expected.data() + 2, expected.data() + 1, size_t(count) * 4);
                ASSERT_EQ(vok::ownMove_32u(base, base + 1, count), vokStatusOk);
            } else {
                std::memmove(expected.data() + 1, expected.data() + 2, size_t(count) * 4);
                ASSERT_EQ(vok::ownMove_32u(base + 1, base, count), vokStatusOk);
            }
            ASSERT_EQ(words, expected);
        }
    }
}

// ---------------------------------------------------------------------------
// Zero.

TEST(BlockZero, ZeroesAcrossThresholdsAndAlignments) {
    vok::testing::resetQueryCounts();
    for (int32_t n : kSizes) {
        for (size_t dof : kDstOffsets) {
            SCOPED_TRACE(where(n, 0, dof));
            Guarded dst(size_t(n), dof);
            std::memset(dst.data(), 0x77, size_t(n));
            EXPECT_EQ(vok::ownZeroBlock_8u(dst.data(), n), dst.data());
            EXPECT_TRUE(dst.allBytes(0));
            EXPECT_TRUE(dst.guardsIntact());
        }
        // The size choice gives only sizes above 32768 to the string kernel, so it is called
        // directly here to cover the small ones. Offsets 0 to 7 reach every alignment within 8
        // bytes.
        for (size_t off = 0; off < 8; ++off) {
            SCOPED_TRACE(where(n, 0, off) + " string");
            Guarded dst(size_t(n), off);
            std::memset(dst.data(), 0x77, size_t(n));
            vok::block::zeroString(dst.data(), n);
            EXPECT_TRUE(dst.allBytes(0));
            EXPECT_TRUE(dst.guardsIntact());
        }
    }
    // Holds for the whole loop: no zeroing at these sizes may ask for the cache size.
    EXPECT_EQ(vok::testing::cacheQueries(), 0);
}

TEST(BlockZero, WordZeroAroundTwoMiB) {
    vok::testing::ScopedCache cache(0, 1024);  // a small cache must not matter
    vok::testing::resetQueryCounts();
    // 16-bit words: 1 048 576 words = 2 MiB; 32-bit words: 524 288 words = 2 MiB.
    for (int32_t count : {1, 127, 128, 16384, 16385, 1048576, 1048577}) {
        for (size_t off : {size_t(0), size_t(2), size_t(6)}) {
            SCOPED_TRACE("16u count=" + std::to_string(count) + " off=" + std::to_string(off));
            Guarded dst(size_t(count) * 2, off);
            std::memset(dst.data(), 0x3C, dst.size());
            EXPECT_EQ(vok::ownZero_16u(reinterpret_cast<Vok16u*>(dst.data()), count), vokStatusOk);
            EXPECT_TRUE(dst.allBytes(0));
            EXPECT_TRUE(dst.guardsIntact());
        }
    }
    for (int32_t count : {1, 63, 64, 8192, 8193, 524288, 524289}) {
        // Offset 1 breaks the natural alignment of a 32-bit word, and the call must still succeed
        // and clear exactly count * 4 bytes.
        for (size_t off : {size_t(0), size_t(4), size_t(1)}) {
            SCOPED_TRACE("32u count=" + std::to_string(count) + " off=" + std::to_string(off));
            Guarded dst(size_t(count) * 4, off);
            std::memset(dst.data(), 0x3C, dst.size());
            EXPECT_EQ(vok::ownZero_32u(reinterpret_cast<Vok32u*>(dst.data()), count), vokStatusOk);
            EXPECT_TRUE(dst.allBytes(0));
            EXPECT_TRUE(dst.guardsIntact());
        }
    }
    // Covers both loops, including the counts just above 2 MiB. Unlike the fills, zeroing makes
    // its choice from the size alone.
    EXPECT_EQ(vok::testing::cacheQueries(), 0);
}

// ---------------------------------------------------------------------------
// Fill.

TEST(BlockFill, ByteFillAcrossThresholdsAndAlignments) {
    vok::testing::resetQueryCounts();
    for (int32_t n : kSizes) {
        for (size_t dof : kDstOffsets) {
            SCOPED_TRACE(where(n, 0, dof));
            Guarded dst(size_t(n), dof);
            EXPECT_EQ(vok::ownFillBlock_8u(0xC3, dst.data(), n), dst.data());
            EXPECT_TRUE(dst.allBytes(0xC3));
            EXPECT_TRUE(dst.guardsIntact());
            if (n > 0) {
                Guarded dst2(size_t(n), dof);
                // Zero is a value like any other for the fill. The buffer starts out with the
                // guard pattern, so bytes left unwritten would be found.
                EXPECT_EQ(vok::ownFill_8u(0x00, dst2.data(), n), vokStatusOk);
                EXPECT_TRUE(dst2.allBytes(0x00));
                EXPECT_TRUE(dst2.guardsIntact());
            }
        }
    }
    EXPECT_EQ(vok::testing::cacheQueries(), 0);
}

TEST(BlockFill, TwoMiBPlusOneStreamsOnlyWhenLargerThanTheCache) {
    struct Case {
        int32_t status, size;
        FillPath path;
    };
    // One row for streaming and three for the ways out of it: a failed query, a size that is not
    // positive, and a cache larger than the fill.
    const Case cases[] = {{0, k2MiB, FillPath::Stream},
                          {-1, k2MiB, FillPath::Vector},
                          {0, 0, FillPath::Vector},
                          {0, 2 * k2MiB, FillPath::Vector}};
    for (const Case& c : cases) {
        vok::testing::ScopedCache cache(c.status, c.size);
        ASSERT_EQ(vok::fillPathFor(k2MiB + 1), c.path);
        for (size_t off : {size_t(0), size_t(1), size_t(33)}) {
            SCOPED_TRACE("status=" + std::to_string(c.status) + " size=" + std::to_string(c.size) +
                         " off=" + std::to_string(off));
            Guarded dst(k2MiB + 1, off);
            // Clears the count left by the fillPathFor check and by earlier fills, so the expected
            // 1 belongs to this fill alone: the decision is made once per call, not once per
            // chunk.
            vok::testing::resetQueryCounts();
            EXPECT_EQ(vok::ownFill_8u(0x5E, dst.data(), k2MiB + 1), vokStatusOk);
            EXPECT_EQ(vok::testing::cacheQueries(), 1);
            EXPECT_TRUE(dst.allBytes(0x5E));
            EXPECT_TRUE(dst.guardsIntact());
        }
        // Exactly 2 MiB is not yet a large fill, so whatever the cache answer of this row is, it
        // must not be asked for.
        Guarded exact(k2MiB, 7);
        vok::testing::resetQueryCounts();
        EXPECT_EQ(vok::ownFillBlock_8u(0x61, exact.data(), k2MiB), exact.data());
        EXPECT_EQ(vok::testing::cacheQueries(), 0);
        EXPECT_TRUE(exact.allBytes(0x61));
        EXPECT_TRUE(exact.guardsIntact());
    }
}

// The streaming kernel on its own, over every head and tail combination.
TEST(BlockFill, StreamKernelEveryHeadAndTail) {
    // The distance from the destination to the next 64-byte boundary is at most 63 bytes, so from
    // n = 65 on every offset leaves bytes beyond that boundary. With n = 65 and off = 1 there are
    // 63 bytes before it and 2 after.
    for (int32_t n = 65; n <= 400; ++n) {
        // Every fifth size runs through all 64 offsets, the others through 0, 13, 26, 39 and 52.
        // This keeps the test short while each offset still meets many different lengths.
        for (size_t off = 0; off < 64; off += (n % 5 == 0 ? 1 : 13)) {
            SCOPED_TRACE(where(n, 0, off));
            Guarded bytes(size_t(n), off);
            vok::block::fillStream(bytes.data(), n, 0x9B9B9B9Bu);
            ASSERT_TRUE(bytes.allBytes(0x9B));
            ASSERT_TRUE(bytes.guardsIntact());
            // A four-byte pattern is only checked where both length and offset are multiples of 4.
            // Its bytes all differ, so a rotated head or tail shows up here, which the 0x9B fill
            // above cannot reveal.
            if (n % 4 == 0 && off % 4 == 0) {
                Guarded words(size_t(n), off);
                vok::block::fillStream(words.data(), n, 0x01020304u);
                ASSERT_TRUE(words.allWords(0x01020304u));
                ASSERT_TRUE(words.guardsIntact());
            }
        }
    }
}

TEST(WordFill, WordsAcrossThresholdsAtAnyAlignment) {
    vok::testing::ScopedCache cache(0, 1024);
    vok::testing::resetQueryCounts();
    // Four different bytes, so a fill that starts at the wrong byte of the word on a misaligned
    // destination fails allWords.
    const uint32_t value = 0xA1B2C3D4u;
    for (int32_t count : {1, 2, 3, 7, 8, 15, 63, 64, 65, 100, 4095, 4096, 8191, 8192, 8193, 10000}) {
        for (size_t off : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(4), size_t(20), size_t(31)}) {
            SCOPED_TRACE("count=" + std::to_string(count) + " off=" + std::to_string(off));
            Guarded dst(size_t(count) * 4, off);
            EXPECT_EQ(vok::ownFill_32u(value, reinterpret_cast<Vok32u*>(dst.data()), count), vokStatusOk);
            EXPECT_TRUE(dst.allWords(value));
            EXPECT_TRUE(dst.guardsIntact());
        }
    }
    // The largest count, 10000 words or 40000 bytes, is far below 2 MiB, so even the tiny cache
    // set above must go unnoticed.
    EXPECT_EQ(vok::testing::cacheQueries(), 0);
}

TEST(WordFill, AboveTwoMiBStreamsOnlyForAlignedDestinations) {
    vok::testing::ScopedCache cache(0, k2MiB);
    const uint32_t value = 0x0BADF00Du;
    // 524289 words, or 2 MiB + 4 bytes: the smallest word fill that is both above the 2 MiB limit
    // and larger than the cache set here.
    const int32_t count = k2MiB / 4 + 1;
    for (size_t off : {size_t(0), size_t(4), size_t(36), size_t(1), size_t(3)}) {
        SCOPED_TRACE("off=" + std::to_string(off));
        Guarded dst(size_t(count) * 4, off);
        // The offset decides alone because Guarded counts it from a 64-byte boundary. Offset 36 is
        // a multiple of 4 but not of 16, which shows that word alignment is enough for streaming.
        const bool aligned = off % 4 == 0;
        EXPECT_EQ(vok::wordFillPathFor(dst.data(), count * 4), aligned ? FillPath::Stream : FillPath::Vector);
        // Needed because wordFillPathFor has just asked the cache itself. The fill then asks once
        // on either path, also where the misaligned destination rules out streaming.
        vok::testing::resetQueryCounts();
        EXPECT_EQ(vok::ownFill_32u(value, reinterpret_cast<Vok32u*>(dst.data()), count), vokStatusOk);
        EXPECT_EQ(vok::testing::cacheQueries(), 1);
        EXPECT_TRUE(dst.allWords(value));
        EXPECT_TRUE(dst.guardsIntact());
    }
    Guarded exact(k2MiB, 0);
    vok::testing::resetQueryCounts();
    EXPECT_EQ(vok::ownFill_32u(value, reinterpret_cast<Vok32u*>(exact.data()), k2MiB / 4), vokStatusOk);
    EXPECT_EQ(vok::testing::cacheQueries(), 0);
    EXPECT_TRUE(exact.allWords(value));
}

// ---------------------------------------------------------------------------
// Argument checks of the validating layer.

TEST(CheckedOps, NullPointersBeforeCounts) {
    uint8_t b[8] = {};
    alignas(4) Vok32u w[4] = {};
    alignas(4) Vok16u h[4] = {};
    // A signed view of the same four words, so a stray write through s is caught by the check on
    // w.
    Vok32s* s = reinterpret_cast<Vok32s*>(w);
    Vok32s mn = 0, mx = 0;
    struct Case {
        const char* name;
        std::function<VokStatus()> call;
        VokStatus expected;
    };
    // Rows with two faults fix the order of the checks: a null pointer wins over a bad count, and
    // a bad count over a bad shift. Shift -1 thus gives vokStatusNullPointer with a null array,
    // vokStatusBadSize with count 0, and vokStatusBadShift only when the rest is valid. The
    // lambdas capture by reference and see the values set just before each call.
    const Case cases[] = {
        {"copy8u null dst len 0", [&] { return vok::ownCopy_8u(b, nullptr, 0); }, vokStatusNullPointer},
        {"copy8u null src", [&] { return vok::ownCopy_8u(nullptr, b, 4); }, vokStatusNullPointer},
        {"copy8u len 0", [&] { return vok::ownCopy_8u(b, b + 4, 0); }, vokStatusBadSize},
        {"copy8u len -1", [&] { return vok::ownCopy_8u(b, b + 4, -1); }, vokStatusBadSize},
        {"fill8u null", [&] { return vok::ownFill_8u(1, nullptr, 0); }, vokStatusNullPointer},
        {"fill8u len 0", [&] { return vok::ownFill_8u(1, b, 0); }, vokStatusBadSize},
        {"zero16u null", [&] { return vok::ownZero_16u(nullptr, -3); }, vokStatusNullPointer},
        {"zero16u count 0", [&] { return vok::ownZero_16u(h, 0); }, vokStatusBadSize},
        {"zero32u null", [&] { return vok::ownZero_32u(nullptr, 4); }, vokStatusNullPointer},
        {"zero32u count 0", [&] { return vok::ownZero_32u(w, 0); }, vokStatusBadSize},
        {"fill32u null", [&] { return vok::ownFill_32u(1, nullptr, 0); }, vokStatusNullPointer},
        {"fill32u count -1", [&] { return vok::ownFill_32u(1, w, -1); }, vokStatusBadSize},
        {"copy32u null src", [&] { return vok::ownCopy_32u(nullptr, w, 0); }, vokStatusNullPointer},
        {"copy32u null dst", [&] { return vok::ownCopy_32u(w, nullptr, 1); }, vokStatusNullPointer},
        {"copy32u count 0", [&] { return vok::ownCopy_32u(w, w + 2, 0); }, vokStatusBadSize},
        {"move32u null src", [&] { return vok::ownMove_32u(nullptr, w, 0); }, vokStatusNullPointer},
        {"move32u count 0", [&] { return vok::ownMove_32u(w, w + 1, 0); }, vokStatusBadSize},
        {"clamp null", [&] { return vok::ownClampHigh_32s_I(nullptr, 0, 5); }, vokStatusNullPointer},
        {"clamp count 0", [&] { return vok::ownClampHigh_32s_I(s, 0, 5); }, vokStatusBadSize},
        {"minmax null src", [&] { return vok::ownMinMax_32s(nullptr, 1, &mn, &mx); }, vokStatusNullPointer},
        {"minmax null min", [&] { return vok::ownMinMax_32s(s, 1, nullptr, &mx); }, vokStatusNullPointer},
        {"minmax null max", [&] { return vok::ownMinMax_32s(s, 0, &mn, nullptr); }, vokStatusNullPointer},
        {"minmax count 0", [&] { return vok::ownMinMax_32s(s, 0, &mn, &mx); }, vokStatusBadSize},
        {"max null out", [&] { return vok::ownMax_32s(s, 1, nullptr); }, vokStatusNullPointer},
        {"max count 0", [&] { return vok::ownMax_32s(s, 0, &mx); }, vokStatusBadSize},
        {"addconst null src", [&] { return vok::ownAddConst_32s(nullptr, 0, s, 1); }, vokStatusNullPointer},
        {"addconst null dst", [&] { return vok::ownAddConst_32s(s, 3, nullptr, 0); }, vokStatusNullPointer},
        {"addconst count 0", [&] { return vok::ownAddConst_32s(s, 3, s, 0); }, vokStatusBadSize},
        {"addconst value 0 count 0", [&] { return vok::ownAddConst_32s(s, 0, s, 0); }, vokStatusBadSize},
        // Shift tests: a shift above 31 is a zeroing first, with its own checks.
        {"shift 32 null", [&] { return vok::ownShiftLeft_32u_I(32, nullptr, 4); }, vokStatusNullPointer},
        {"shift 40 count 0", [&] { return vok::ownShiftLeft_32u_I(40, w, 0); }, vokStatusBadSize},
        {"shift -1 null", [&] { return vok::ownShiftLeft_32u_I(-1, nullptr, 4); }, vokStatusNullPointer},
        {"shift -1 count 0", [&] { return vok::ownShiftLeft_32u_I(-1, w, 0); }, vokStatusBadSize},
        {"shift -1 valid", [&] { return vok::ownShiftLeft_32u_I(-1, w, 4); }, vokStatusBadShift},
        {"shift 3 null", [&] { return vok::ownShiftLeft_32u_I(3, nullptr, 4); }, vokStatusNullPointer},
        {"shift 0 count 0", [&] { return vok::ownShiftLeft_32u_I(0, w, 0); }, vokStatusBadSize},
    };
    for (const Case& c : cases) {
        // Everything is refilled before each row, so a write made by one call cannot be blamed on
        // the next. The values are non-zero, which makes a stray zeroing visible as well.
        std::memset(b, 0x11, sizeof b);
        for (Vok32u& x : w) x = 0x22222222u;
        for (Vok16u& x : h) x = 0x3333;
        mn = mx = 0x4444;
        EXPECT_EQ(c.call(), c.expected) << c.name;
        // A failed check writes nothing.
        EXPECT_TRUE(std::all_of(std::begin(b), std::end(b), [](uint8_t x) { return x == 0x11; })) << c.name;
        EXPECT_TRUE(std::all_of(std::begin(w), std::end(w), [](Vok32u x) { return x == 0x22222222u; })) << c.name;
        EXPECT_TRUE(std::all_of(std::begin(h), std::end(h), [](Vok16u x) { return x == 0x3333; })) << c.name;
        EXPECT_EQ(mn, 0x4444) << c.name;
        EXPECT_EQ(mx, 0x4444) << c.name;
    }
}

TEST(CheckedOps, Copy32uCopiesWordsAtAnyAlignment) {
    for (int32_t count : {1, 2, 3, 63, 64, 65, 4095, 4096, 8191, 8192, 8193}) {
        for (size_t so : {size_t(0), size_t(4), size_t(1)}) {
            Guarded src = randomSource(size_t(count) * 4, so, uint64_t(count));
            // Places the destination 8 bytes further from its 64-byte boundary than the source is
            // from its own: offsets 8, 12 and 9. The two are never aligned to 16 bytes together,
            // and the last pair is not even word aligned.
            Guarded dst(size_t(count) * 4, (so + 8) % 64);
            EXPECT_EQ(vok::ownCopy_32u(reinterpret_cast<const Vok32u*>(src.data()),
                                       reinterpret_cast<Vok32u*>(dst.data()), count),
                      vokStatusOk);
            EXPECT_TRUE(dst.equals(src.data())) << count;
            EXPECT_TRUE(dst.guardsIntact()) << count;
        }
    }
}

// ---------------------------------------------------------------------------
// Word arithmetic. Counts cover the word-by-word lead, the 16-, 8- and
// 4-word steps and every remainder; offsets move the array off 16-byte
// boundaries.

const std::vector<int32_t> kCounts = [] {
    std::vector<int32_t> c;
    // The counts 1 to 40 include every remainder modulo 16 at least twice, so each is seen with
    // and without a full 16-word step before it. 1000 and 1003 add long runs, with remainders 8
    // and 11.
    for (int32_t i = 1; i <= 40; ++i) c.push_back(i);
    c.push_back(1000);
    c.push_back(1003);
    return c;
}();

std::vector<int32_t> signedWords(size_t n, uint64_t seed) {
    vok::datagen::Rng rng(seed);
    std::vector<int32_t> v(n);
    for (int32_t& x : v) {
        // The two extremes have cases of their own because plain random words would hardly ever
        // hit them, and saturation and comparison errors show there. Case 2 adds words near zero,
        // which limits such as -1, 0 and 7 can split.
        switch (rng.below(6)) {
            case 0: x = INT32_MIN; break;
            case 1: x = INT32_MAX; break;
            case 2: x = static_cast<int32_t>(rng.below(21)) - 10; break;
            default: x = static_cast<int32_t>(static_cast<uint32_t>(rng.next()));
        }
    }
    return v;
}

// count words at an offset of off words into a 16-byte aligned vector, with
// guard words either side.
struct WordArray {
    // Four guard words, off further ones, the values, then four more guard words. Ten values at
    // off 3 take 21 words, with the data at indices 7 to 16. The front guard is 16 bytes long, so
    // only off changes the position relative to a 16-byte boundary.
    WordArray(const std::vector<int32_t>& values, size_t off) : mem(values.size() + off + 8, kGuard), off(off) {
        std::copy(values.begin(), values.end(), mem.begin() + ptrdiff_t(4 + off));
    }
    int32_t* data() { return mem.data() + 4 + off; }
    std::vector<int32_t> values(size_t n) const {
        return {mem.begin() + ptrdiff_t(4 + off), mem.begin() + ptrdiff_t(4 + off + n)};
    }
    // n is the number of words the caller allows to change, counted from data(). Passing 0 makes
    // every word a guard, which works only if the values themselves were kGuard too.
    bool guardsIntact(size_t n) const {
        for (size_t i = 0; i < mem.size(); ++i)
            if ((i < 4 + off || i >= 4 + off + n) && mem[i] != kGuard) return false;
        return true;
    }
    static constexpr int32_t kGuard = 0x5EEDF00D;
    std::vector<int32_t> mem;
    size_t off;
};

TEST(WordArith, ClampHighMatchesPlainLoop) {
    for (int32_t count : kCounts) {
        for (size_t off : {size_t(0), size_t(1), size_t(3)}) {
            const std::vector<int32_t> input = signedWords(size_t(count), uint64_t(count) * 3 + off);
            // INT32_MAX must leave every word alone and INT32_MIN must turn all of them into
            // INT32_MIN; the other limits split the input.
            for (int32_t limit : {-1, 0, 7, INT32_MIN, INT32_MAX}) {
                SCOPED_TRACE("count=" + std::to_string(count) + " off=" + std::to_string(off) +
                             " limit=" + std::to_string(limit));
                WordArray a(input, off);
                ASSERT_EQ(vok::ownClampHigh_32s_I(a.data(), count, limit), vokStatusOk);
                std::vector<int32_t> expected = input;
                for (int32_t& x : expected) x = std::min(x, limit);
                ASSERT_EQ(a.values(size_t(count)), expected);
                ASSERT_TRUE(a.guardsIntact(size_t(count)));
            }
        }
    }
    // Limit -1: every non-negative word becomes -1, negative words stay.
    std::vector<int32_t> v = {0, 1, -1, -2, INT32_MAX, INT32_MIN, 5, -7, 0};
    ASSERT_EQ(vok::ownClampHigh_32s_I(v.data(), int32_t(v.size()), -1), vokStatusOk);
    EXPECT_EQ(v, (std::vector<int32_t>{-1, -1, -1, -2, -1, INT32_MIN, -1, -7, -1}));
}

TEST(WordArith, MinMaxAndMaxMatchPlainLoop) {
    for (int32_t count : kCounts) {
        for (size_t off : {size_t(0), size_t(1), size_t(2)}) {
            for (uint64_t seed : {1u, 2u}) {
                std::vector<int32_t> input = signedWords(size_t(count), seed * 1000 + uint64_t(count));
                if (seed == 2) {
                    // Extremes only in the last, scalar-handled word.
                    for (int32_t& x : input) x = static_cast<int32_t>(x % 1000);
                    // All other words now lie in -999..999, so a kernel that misses the last word
                    // returns a wrong result: the minimum for odd counts, the maximum for even
                    // ones.
                    input.back() = count % 2 ? INT32_MIN : INT32_MAX;
                }
                SCOPED_TRACE("count=" + std::to_string(count) + " off=" + std::to_string(off));
                WordArray a(input, off);
                Vok32s mn = 0, mx = 0, only = 0;
                ASSERT_EQ(vok::ownMinMax_32s(a.data(), count, &mn, &mx), vokStatusOk);
                ASSERT_EQ(vok::ownMax_32s(a.data(), count, &only), vokStatusOk);
                EXPECT_EQ(mn, *std::min_element(input.begin(), input.end()));
                EXPECT_EQ(mx, *std::max_element(input.begin(), input.end()));
                // ownMax_32s must agree with the maximum of the combined function, and the next
                // check makes sure that neither of them changed its input.
                EXPECT_EQ(only, mx);
                EXPECT_EQ(a.values(size_t(count)), input);
            }
        }
    }
}

TEST(WordArith, AddConstSaturates) {
    for (int32_t value : {0, 1, -1, 12345, -12345, INT32_MAX, INT32_MIN, INT32_MAX - 1}) {
        for (int32_t count : kCounts) {
            // The cast through uint32_t keeps a negative value from being sign-extended into the
            // upper half of the seed.
            const std::vector<int32_t> input = signedWords(size_t(count), uint64_t(count) + uint64_t(uint32_t(value)));
            std::vector<int32_t> expected(input.size());
            for (size_t i = 0; i < input.size(); ++i) {
                // Summed in 64 bits, since INT32_MIN + INT32_MIN would overflow an int32_t. The
                // clamp then gives the saturated result that the kernel must match.
                const int64_t sum = int64_t(input[i]) + value;
                expected[i] = static_cast<int32_t>(std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX));
            }
            SCOPED_TRACE("value=" + std::to_string(value) + " count=" + std::to_string(count));
            // Source and destination sit at word offsets 1 and 2, so they are never aligned to 16
            // bytes at the same time. Value 0 runs through here as well and must still copy the
            // words to the other array.
            WordArray src(input, 1);
            WordArray dst(std::vector<int32_t>(input.size(), WordArray::kGuard), 2);
            ASSERT_EQ(vok::ownAddConst_32s(src.data(), value, dst.data(), count), vokStatusOk);
            ASSERT_EQ(dst.values(size_t(count)), expected);
            ASSERT_TRUE(dst.guardsIntact(size_t(count)));
            // In place.
            ASSERT_EQ(vok::ownAddConst_32s(src.data(), value, src.data(), count), vokStatusOk);
            ASSERT_EQ(src.values(size_t(count)), expected);
        }
    }
    // Chosen around the limits: adding 2 saturates the first two words, as INT32_MAX - 1 + 2 is
    // one too many, and adding -2 saturates the two at the negative end. The others show that
    // words which do not overflow keep their exact sum.
    const int32_t edge[] = {INT32_MAX, INT32_MAX - 1, INT32_MIN, INT32_MIN + 1, 0};
    int32_t out[5];
    ASSERT_EQ(vok::ownAddConst_32s(edge, 2, out, 5), vokStatusOk);
    EXPECT_EQ(std::vector<int32_t>(out, out + 5), (std::vector<int32_t>{INT32_MAX, INT32_MAX, INT32_MIN + 2, INT32_MIN + 3, 2}));
    ASSERT_EQ(vok::ownAddConst_32s(edge, -2, out, 5), vokStatusOk);
    EXPECT_EQ(std::vector<int32_t>(out, out + 5), (std::vector<int32_t>{INT32_MAX - 2, INT32_MAX - 3, INT32_MIN, INT32_MIN, -2}));
}

TEST(WordArith, ShiftLeftEveryShiftCount) {
    for (int32_t shift = -2; shift <= 40; ++shift) {
        for (int32_t count : kCounts) {
            for (size_t off : {size_t(0), size_t(1), size_t(3)}) {
                const std::vector<int32_t> input = signedWords(size_t(count), uint64_t(count) * 7 + off);
                WordArray a(input, off);
                const VokStatus st = vok::ownShiftLeft_32u_I(shift, reinterpret_cast<Vok32u*>(a.data()), count);
                std::vector<int32_t> expected = input;
                // Builds the expected result by shift range: negative and 0 leave the input as it
                // is, 1 to 31 shift, and larger ones give 0. That last case is written out because
                // C++ does not define a 32-bit shift by 32 or more. The unsigned cast keeps bits
                // from being shifted into a sign.
                for (int32_t& x : expected) {
                    if (shift > 31) x = 0;
                    else if (shift > 0) x = static_cast<int32_t>(static_cast<uint32_t>(x) << shift);
                }
                SCOPED_TRACE("shift=" + std::to_string(shift) + " count=" + std::to_string(count));
                // Shift 0 succeeds without changing a word, while a negative shift also changes
                // nothing but reports vokStatusBadShift.
                ASSERT_EQ(st, shift < 0 ? vokStatusBadShift : vokStatusOk);
                ASSERT_EQ(a.values(size_t(count)), expected);
                ASSERT_TRUE(a.guardsIntact(size_t(count)));
            }
        }
    }
}

TEST(WordArith, FillIndexWritesItsIndicesAndNothingForCountsBelowOne) {
    for (int32_t count : {-5, 0}) {
        // The four values are kGuard too, so the whole array holds one value and guardsIntact(0)
        // proves that no word was written, not even the first.
        WordArray a(std::vector<int32_t>(4, WordArray::kGuard), 1);
        vok::ownFillIndex_32u(reinterpret_cast<Vok32u*>(a.data()), count);
        EXPECT_TRUE(a.guardsIntact(0)) << count;
    }
    for (int32_t count : kCounts) {
        for (size_t off : {size_t(0), size_t(3)}) {
            WordArray a(std::vector<int32_t>(size_t(count), WordArray::kGuard), off);
            vok::ownFillIndex_32u(reinterpret_cast<Vok32u*>(a.data()), count);
            std::vector<int32_t> expected(static_cast<size_t>(count));
            // Indices start at 0 whatever the offset of the array: count 3 must give 0, 1, 2.
            for (int32_t i = 0; i < count; ++i) expected[size_t(i)] = i;
            EXPECT_EQ(a.values(size_t(count)), expected) << count;
            EXPECT_TRUE(a.guardsIntact(size_t(count))) << count;
        }
    }
}

}  // namespace
