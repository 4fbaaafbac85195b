// The descriptor table through which the compiler finds the attribute.
//
// The compiler reads the slice from the exported data symbol
// `__rustc_proc_macro_decls_<id>__`, which a per-toolchain assembly file
// defines as `.quad quarnel_proc_macro_table, 1`; the in-process simulator
// reads `quarnel_proc_macro_decls`, the same 16 bytes.
#pragma once

#include "host/abi.h"

namespace quarnel::host {
// The library's handle counters, 1 and 1; written only by the compiler.
extern HandleCounters COUNTERS;
}  // namespace quarnel::host

extern "C" {
// One descriptor: kind Attr, name "asm_cfg", the client's run entry.
__attribute__((visibility("hidden"))) extern const quarnel::host::ProcMacro quarnel_proc_macro_table[1];
__attribute__((visibility("hidden"))) extern const quarnel::host::ProcMacroSlice quarnel_proc_macro_decls;
}
