/*
 * entry_table.cpp - the constant entry table: slot k holds the implementation
 * of the k-th exported name.
 */
#include "entry_table.h"

#include "impl.h"

namespace vok {

const EntryTable kEntryTable = {
#define VOK_EXPORT(ret, name, params, args) &impl::name,
#include "export_list.inc"
#undef VOK_EXPORT
};

}  // namespace vok
