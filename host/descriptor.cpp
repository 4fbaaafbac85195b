/*
 * Constant-initialised data ties the attribute's name to the handle counters and the run entry, so
 * the table is readable before any constructor runs.
 */
#include "host/descriptor.h"

#include "host/client.h"

namespace quarnel::host {
constinit HandleCounters COUNTERS{1, 1};
}  // namespace quarnel::host

namespace {
constexpr char attr_name[] = "asm_cfg";
}  // namespace

extern "C" {

// The name's length is 8 - 1 = 7, without the terminating NUL.
constinit const quarnel::host::ProcMacro quarnel_proc_macro_table[1] = {{
    .kind = quarnel::host::ProcMacroKind::Attr,
    .body = {.attr = {.name = {attr_name, sizeof attr_name - 1},
                      .client = {&quarnel::host::COUNTERS, &quarnel::host::run},
                      .unused = {0, 0}}},
}};

constinit const quarnel::host::ProcMacroSlice quarnel_proc_macro_decls = {quarnel_proc_macro_table, 1};
}
