/*
 * impl.h - prototypes of the implementations behind the entry table.
 *
 * Each exported name has an implementation of the same name and signature in
 * namespace vok::impl; the family that owns it defines it.
 */
#ifndef VOKDC_FRAME_IMPL_H
#define VOKDC_FRAME_IMPL_H

#include "vokdc.h"

namespace vok::impl {
#define VOK_EXPORT(ret, name, params, args) ret VOK_CALL name params;
#include "export_list.inc"
#undef VOK_EXPORT
}  // namespace vok::impl

#endif
