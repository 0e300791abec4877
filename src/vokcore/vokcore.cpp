/*
 * vokcore.cpp - the exported answers of the platform layer.
 *
 * Processor identification traps to the hypervisor on virtual machines and
 * can cost microseconds, so the module keeps each answer once it has it. The
 * answers never change during a process; racing first calls compute the same
 * value, so relaxed atomics suffice. This memory belongs to the platform
 * module, not to the compression library, which keeps none.
 */
#include <atomic>

#include "cpu_detect.h"
#include "vokcore.h"

namespace {

constexpr uint64_t kKnown = 1ull << 63;
std::atomic<uint64_t> gFeatures{0};
std::atomic<int64_t> gCache{0};  // 0 unknown, -1 not reported, else size

uint64_t features() {
    uint64_t f = gFeatures.load(std::memory_order_relaxed);
    if (!(f & kKnown)) {
        f = vok::core::detectFeatures() | kKnown;
        gFeatures.store(f, std::memory_order_relaxed);
    }
    return f & ~kKnown;
}

}  // namespace

extern "C" {

VOKCORE_API int32_t VOK_CALL ownGetFeature(uint64_t mask) {
    return (features() & mask) == mask ? 1 : 0;
}

VOKCORE_API int32_t VOK_CALL vokGetMaxCacheSizeB(int32_t* size) {
    if (size == nullptr) return -1;
    int64_t c = gCache.load(std::memory_order_relaxed);
    if (c == 0) {
        int32_t s = 0;
        c = vok::core::detectMaxCacheSize(&s) && s > 0 ? s : -1;
        gCache.store(c, std::memory_order_relaxed);
    }
    if (c < 0) return -1;
    *size = int32_t(c);
    return 0;
}

}  // extern "C"
