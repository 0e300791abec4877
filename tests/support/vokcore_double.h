/*
 * vokcore_double.h - a stand-in for the platform layer in test programs.
 *
 * Test programs link the library's objects against this double instead of the
 * vokcore module, so a test can choose which features are "present" and what
 * the cache query answers, forcing every kernel and every fill path. By
 * default the double answers what the processor really has.
 */
#ifndef VOKDC_TESTS_VOKCORE_DOUBLE_H
#define VOKDC_TESTS_VOKCORE_DOUBLE_H

#include <stdint.h>

namespace vok::testing {

// What the processor really supports (vokFeature* bits).
uint64_t realFeatures();

// From now on ownGetFeature answers from this mask. Only ever pass a subset of
// realFeatures(): a kernel run on a processor without its instructions faults.
void setFeatures(uint64_t present);
void useRealFeatures();

// From now on vokGetMaxCacheSizeB returns status and writes size.
void setCacheAnswer(int32_t status, int32_t size);
void useRealCache();

// How many times each question was asked since the last reset.
int featureQueries();
int cacheQueries();
void resetQueryCounts();

// Restores the real answers when it leaves scope.
struct ScopedFeatures {
    explicit ScopedFeatures(uint64_t present) { setFeatures(present); }
    ~ScopedFeatures() { useRealFeatures(); }
    ScopedFeatures(const ScopedFeatures&) = delete;
    ScopedFeatures& operator=(const ScopedFeatures&) = delete;
};

struct ScopedCache {
    ScopedCache(int32_t status, int32_t size) { setCacheAnswer(status, size); }
    ~ScopedCache() { useRealCache(); }
    ScopedCache(const ScopedCache&) = delete;
    ScopedCache& operator=(const ScopedCache&) = delete;
};

}  // namespace vok::testing

#endif
