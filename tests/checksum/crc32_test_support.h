/*
 * crc32_test_support.h - shared pieces of the CRC-32 and bzip2 CRC tests:
 * buffers that make out-of-bounds reads fail, the lengths worth sweeping, and
 * a sweep that compares every kernel with a bitwise reference.
 */
#ifndef VOKDC_TESTS_CHECKSUM_CRC32_TEST_SUPPORT_H
#define VOKDC_TESTS_CHECKSUM_CRC32_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "datagen.h"
#include "vokcore.h"
#include "vokcore_double.h"

#if defined(__unix__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define VOKDC_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VOKDC_TEST_ASAN 1
#endif
#endif
#if defined(VOKDC_TEST_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace vok::crctest {

using Kernel = uint32_t (*)(uint32_t value, const uint8_t* p, size_t n);

struct NamedKernel {
    const char* name;
    Kernel fn;
    uint64_t needs;  // features the kernel's instructions require
};

// The kernels this processor can run.
inline std::vector<NamedKernel> runnable(std::initializer_list<NamedKernel> all) {
    std::vector<NamedKernel> out;
    for (const NamedKernel& k : all)
        if ((vok::testing::realFeatures() & k.needs) == k.needs) out.push_back(k);
    return out;
}

inline constexpr uint64_t kWideFeatures = vokFeatureClmul | vokFeatureAvx512 | vokFeatureVpclmul;

// Feature answers that steer an entry point to each of its kernels.
struct Route {
    const char* name;
    uint64_t features;
};

inline std::vector<Route> runnableRoutes() {
    std::vector<Route> out;
    for (Route r : {Route{"table", 0}, Route{"fold", vokFeatureClmul}, Route{"wide", kWideFeatures}})
        if ((vok::testing::realFeatures() & r.features) == r.features) out.push_back(r);
    return out;
}

// A heap block of exactly offset + n bytes, 64-byte aligned, holding the data
// at offset (so at that distance from a 64-byte boundary). Under AddressSanitizer any read
// past the end fails, and so does a read of the whole 8-byte granules before
// the data.
class ExactCopy {
public:
    ExactCopy(const uint8_t* src, size_t n, size_t offset)
        : size_(std::max<size_t>(offset + n, 1)),
          base_(static_cast<uint8_t*>(::operator new(size_, std::align_val_t(64)))),
          offset_(offset) {
        std::memset(base_, 0xA5, offset);
        if (n) std::memcpy(base_ + offset, src, n);
#if defined(VOKDC_TEST_ASAN)
        ASAN_POISON_MEMORY_REGION(base_, offset & ~size_t(7));
#endif
    }
    ~ExactCopy() {
#if defined(VOKDC_TEST_ASAN)
        ASAN_UNPOISON_MEMORY_REGION(base_, size_);
#endif
        ::operator delete(base_, std::align_val_t(64));
    }
    ExactCopy(const ExactCopy&) = delete;
    ExactCopy& operator=(const ExactCopy&) = delete;
    const uint8_t* data() const { return base_ + offset_; }

private:
    size_t size_;
    uint8_t* base_;
    size_t offset_;
};

#if defined(__unix__)
// A mapping with an inaccessible page on either side: data placed against
// either end makes a kernel that reads beyond it fault.
class GuardedPages {
public:
    explicit GuardedPages(size_t capacity) {
        page_ = size_t(sysconf(_SC_PAGESIZE));
        span_ = (capacity + page_ - 1) / page_ * page_;
        void* m = mmap(nullptr, span_ + 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                       -1, 0);
        if (m == MAP_FAILED) return;
        map_ = static_cast<uint8_t*>(m);
        mprotect(map_, page_, PROT_NONE);
        mprotect(map_ + page_ + span_, page_, PROT_NONE);
    }
    ~GuardedPages() {
        if (map_) munmap(map_, span_ + 2 * page_);
    }
    GuardedPages(const GuardedPages&) = delete;
    GuardedPages& operator=(const GuardedPages&) = delete;
    bool ok() const { return map_ != nullptr; }
    // n bytes copied so that they end at the upper guard page.
    const uint8_t* atEnd(const uint8_t* src, size_t n) {
        uint8_t* p = map_ + page_ + span_ - n;
        std::memcpy(p, src, n);
        return p;
    }
    // n bytes copied so that they start right after the lower guard page.
    const uint8_t* atStart(const uint8_t* src, size_t n) {
        std::memcpy(map_ + page_, src, n);
        return map_ + page_;
    }

private:
    size_t page_ = 0, span_ = 0;
    uint8_t* map_ = nullptr;
};
#endif

// Every length up to 640 (all the small-length paths and the 512-byte switch
// to the wide kernels), the neighbours of each multiple of 64 up to 4 KiB
// (where the 64-, 32-, 16- and 8-byte stages start and stop), and some
// random lengths in between.
inline std::vector<size_t> sweepLengths() {
    std::vector<size_t> out;
    for (size_t n = 0; n <= 640; ++n) out.push_back(n);
    for (size_t k = 11; k <= 64; ++k)
        for (size_t d : {size_t(0), size_t(1), size_t(8), size_t(16), size_t(40), size_t(63)})
            out.push_back(64 * k - 1 + d);
    vok::datagen::Rng rng(77);
    for (int i = 0; i < 60; ++i) out.push_back(641 + size_t(rng.below(4096 - 641)));
    return out;
}

// Lengths over several main-loop steps of the widest kernel, odd-sized so
// that every tail stage runs.
inline std::vector<size_t> bigLengths() {
    return {65536 + 5, (size_t(1) << 20) + 13, 3 * (size_t(1) << 20) - 3};
}

// Reports the first few mismatches only.
class MismatchLog {
public:
    void check(uint32_t got, uint32_t want, const std::string& what) {
        if (got == want) return;
        if (++count_ <= 10)
            ADD_FAILURE() << what << ": got 0x" << std::hex << got << ", want 0x" << want;
    }
    ~MismatchLog() {
        if (count_ > 10) ADD_FAILURE() << count_ << " mismatches in all";
    }

private:
    int count_ = 0;
};

inline std::string caseName(const char* kernel, size_t n, size_t align, uint32_t init) {
    return std::string(kernel) + " n=" + std::to_string(n) + " align=" + std::to_string(align) +
           " init=" + std::to_string(init);
}

// Every kernel against the reference, for every sweep length at every source
// offset from a 64-byte boundary (the 16-byte kernels care about the address
// mod 16, the 64-byte-vector kernels about the address mod 64), and for the
// big lengths, each from two starting values.
inline void expectKernelsMatchReference(const std::vector<NamedKernel>& kernels, Kernel reference) {
    std::vector<uint8_t> data = vok::datagen::generate(vok::datagen::Kind::Random, 3 << 20, 5);
    std::vector<size_t> lengths = sweepLengths();
    size_t longest = *std::max_element(lengths.begin(), lengths.end());
    MismatchLog log;
    for (uint32_t init : {0u, 0x9E3779B9u}) {
        // The reference over each prefix, one byte further each time.
        std::vector<uint32_t> prefix(longest + 1);
        prefix[0] = init;
        for (size_t n = 1; n <= longest; ++n) prefix[n] = reference(prefix[n - 1], &data[n - 1], 1);
        for (size_t n : lengths)
            for (size_t align = 0; align < 64; ++align) {
                ExactCopy copy(data.data(), n, align);
                for (const NamedKernel& k : kernels)
                    log.check(k.fn(init, copy.data(), n), prefix[n], caseName(k.name, n, align, init));
            }
        for (size_t n : bigLengths()) {
            uint32_t want = reference(init, data.data(), n);
            for (size_t align = 0; align < 64; align += 5) {
                ExactCopy copy(data.data(), n, align);
                for (const NamedKernel& k : kernels)
                    log.check(k.fn(init, copy.data(), n), want, caseName(k.name, n, align, init));
            }
        }
    }
}

// Every kernel on data placed against a guard page at either end: a read
// past the last byte or before the first one faults.
inline void expectKernelsStayInBounds(const std::vector<NamedKernel>& kernels, Kernel reference) {
#if defined(__unix__)
    std::vector<size_t> lengths = sweepLengths();
    for (size_t n : bigLengths()) lengths.push_back(n);
    size_t longest = *std::max_element(lengths.begin(), lengths.end());
    std::vector<uint8_t> data = vok::datagen::generate(vok::datagen::Kind::Random, longest, 6);
    GuardedPages pages(longest);
    ASSERT_TRUE(pages.ok());
    MismatchLog log;
    for (size_t n : lengths) {
        uint32_t want = reference(0x12345678u, data.data(), n);
        for (const NamedKernel& k : kernels) {
            log.check(k.fn(0x12345678u, pages.atEnd(data.data(), n), n), want,
                      std::string(k.name) + " against the upper guard, n=" + std::to_string(n));
            log.check(k.fn(0x12345678u, pages.atStart(data.data(), n), n), want,
                      std::string(k.name) + " against the lower guard, n=" + std::to_string(n));
        }
    }
#else
    (void)kernels;
    (void)reference;
    GTEST_SKIP() << "guard pages need a POSIX system";
#endif
}

}  // namespace vok::crctest

#endif
