/*
 * version.cpp - the constant version record.
 */
#include "impl.h"

namespace vok::impl {

namespace {
constexpr VokLibraryVersion kVersion = {
    2021,
    11,
    0,
    0xCD107B02u,
    {'g', '9', '\0', '\0'},
    "vokDC AVX (g9)",
    "2021.11.0 (r0xcd107b02)",
    "Jan 30 2024",
};
}  // namespace

const VokLibraryVersion* VOK_CALL vokdcGetLibVersion(void) { return &kVersion; }

}  // namespace vok::impl
