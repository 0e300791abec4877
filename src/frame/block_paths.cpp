/*
 * block_paths.cpp - the size and address tests that choose a block kernel.
 *
 * Only fills over 2 MiB ask the platform layer anything: they stream past
 * the caches when the block is larger than the largest cache. A failed query
 * or a size that is not positive means "no answer" and keeps the ordinary
 * kernel.
 */
#include "block_ops.h"
#include "vokcore.h"

namespace vok {

namespace {

bool largerThanCache(int32_t n) {
    int32_t cache = 0;
    if (vokGetMaxCacheSizeB(&cache) != 0) return false;
    return cache > 0 && n > cache;
}

}  // namespace

MovePath movePathFor(const void* src, const void* dst, int32_t n) {
    const bool forwardSafe = reinterpret_cast<uintptr_t>(src) >= reinterpret_cast<uintptr_t>(dst);
    return n >= kStringCopyFrom && forwardSafe ? MovePath::String : MovePath::Vector;
}

FillPath fillPathFor(int32_t n) {
    if (n <= kCachedUpTo) return FillPath::Vector;
    return largerThanCache(n) ? FillPath::Stream : FillPath::Vector;
}

FillPath wordFillPathFor(const void* dst, int32_t n) {
    if (n <= kCachedUpTo) return FillPath::Vector;
    const bool aligned = (reinterpret_cast<uintptr_t>(dst) & 3) == 0;
    return largerThanCache(n) && aligned ? FillPath::Stream : FillPath::Vector;
}

}  // namespace vok
