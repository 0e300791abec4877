/*
 * stubs.cpp - the exported functions.
 *
 * Each export only passes its arguments on through its slot of the entry
 * table; the call compiles to one indirect jump. The table lives in another
 * translation unit so that the compiler cannot bypass the slot.
 */
#include "entry_table.h"

extern "C" {
#define VOK_EXPORT(ret, name, params, args) \
    VOK_API ret VOK_CALL name params { return vok::kEntryTable.name args; }
#include "export_list.inc"
#undef VOK_EXPORT
}
