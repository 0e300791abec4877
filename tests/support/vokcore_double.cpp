/*
 * vokcore_double.cpp - the test double of the platform layer.
 */
#include "vokcore_double.h"

#include <atomic>

#include "../../src/vokcore/cpu_detect.h"
#include "../../src/vokcore/vokcore.h"

namespace vok::testing {

namespace {

// The function-local static runs detection on the first call, under the language's one-time
// initialisation, and later calls return the stored mask.
uint64_t detectedOnce() {
    static const uint64_t f = vok::core::detectFeatures();
    return f;
}

struct CacheReal {
    bool ok;
    int32_t size;
};

CacheReal cacheOnce() {
    static const CacheReal c = [] {
        CacheReal r{false, 0};
        r.ok = vok::core::detectMaxCacheSize(&r.size);
        return r;
    }();
    return c;
}

std::atomic<bool> gFeaturesForced{false};
std::atomic<uint64_t> gForcedFeatures{0};
std::atomic<bool> gCacheForced{false};
std::atomic<int32_t> gCacheStatus{0};
std::atomic<int32_t> gCacheSize{0};
std::atomic<int> gFeatureQueries{0};
std::atomic<int> gCacheQueries{0};

}  // namespace

uint64_t realFeatures() { return detectedOnce(); }

void setFeatures(uint64_t present) {
    // The mask is stored before the flag, so a query that sees the flag set also finds the new
    // mask.
    gForcedFeatures = present;
    gFeaturesForced = true;
}

void useRealFeatures() { gFeaturesForced = false; }

void setCacheAnswer(int32_t status, int32_t size) {
    gCacheStatus = status;
    gCacheSize = size;
    gCacheForced = true;
}

void useRealCache() { gCacheForced = false; }

int featureQueries() { return gFeatureQueries; }
int cacheQueries() { return gCacheQueries; }
void resetQueryCounts() {
    gFeatureQueries = 0;
    gCacheQueries = 0;
}

}  // namespace vok::testing

extern "C" {

int32_t VOK_CALL ownGetFeature(uint64_t mask) {
    using namespace vok::testing;
    ++gFeatureQueries;
    uint64_t f = gFeaturesForced ? gForcedFeatures.load() : realFeatures();
    // All bits of mask must be present: with f = 6, mask 2 gives 1, while mask 3 gives 0 because
    // bit 0 is missing. A mask of 0 gives 1.
    return (f & mask) == mask ? 1 : 0;
}

int32_t VOK_CALL vokGetMaxCacheSizeB(int32_t* size) {
    using namespace vok::testing;
    ++gCacheQueries;
    if (gCacheForced) {
        // A forced size is written even when the forced status reports failure; a null pointer
        // skips just the write.
        if (size) *size = gCacheSize;
        return gCacheStatus;
    }
    CacheReal c = cacheOnce();
    // On this path a null pointer counts as failure, and *size stays untouched.
    if (!c.ok || size == nullptr) return -1;
    *size = c.size;
    return 0;
}

}  // extern "C"
