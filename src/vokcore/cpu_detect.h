/*
 * cpu_detect.h - processor identification without any memory of its own.
 *
 * Both the vokcore module and the test double use these; every call asks the
 * processor again, so callers that ask often keep the answer themselves.
 */
#ifndef VOKDC_VOKCORE_CPU_DETECT_H
#define VOKDC_VOKCORE_CPU_DETECT_H

#include <stdint.h>

namespace vok::core {

// Mask of the vokFeature* bits the processor and operating system support.
uint64_t detectFeatures();

// Size in bytes of the largest cache; false when the processor does not say.
bool detectMaxCacheSize(int32_t* size);

}  // namespace vok::core

#endif
