/*
 * entry_table.h - the table through which every exported call passes.
 *
 * One slot per exported name, in the order of export_list.inc. The table is
 * constant: its slots are fixed when the module is built.
 */
#ifndef VOKDC_FRAME_ENTRY_TABLE_H
#define VOKDC_FRAME_ENTRY_TABLE_H

#include "vokdc.h"

namespace vok {

struct EntryTable {
#define VOK_EXPORT(ret, name, params, args) ret(VOK_CALL* name) params;
#include "export_list.inc"
#undef VOK_EXPORT
};

// Number of exported functions.
inline constexpr int kExportCount = 0
#define VOK_EXPORT(ret, name, params, args) +1
#include "export_list.inc"
#undef VOK_EXPORT
    ;

static_assert(sizeof(EntryTable) == kExportCount * sizeof(void*),
              "the entry table is a plain array of pointers");

extern const EntryTable kEntryTable;

// Names of the exports in slot order, for tests and tools.
inline constexpr const char* kExportNames[] = {
#define VOK_EXPORT(ret, name, params, args) #name,
#include "export_list.inc"
#undef VOK_EXPORT
};

}  // namespace vok

#endif
