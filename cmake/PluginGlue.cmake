# cmake -DSTUB=<stub.so> -DNM=<nm> -DOBJCOPY=<objcopy> -DOUT_DIR=<dir> -P PluginGlue.cmake
#
# From the stub library that a toolchain's rustc built, takes the crate
# identifier (the 16 hex digits in `__rustc_proc_macro_decls_<id>__`) and the
# crate metadata (the `.rustc` section), and writes into OUT_DIR:
#   meta.bin      the metadata blob, as the compiler wrote it
#   glue.s        the two exported data symbols: the metadata, and the
#                 descriptor slice that points at quarnel_proc_macro_table
#   exports.map   a version script exporting exactly those two symbols
foreach(var STUB NM OBJCOPY OUT_DIR)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "PluginGlue.cmake: ${var} is not set")
    endif()
endforeach()

execute_process(
    COMMAND "${NM}" -D --defined-only "${STUB}"
    OUTPUT_VARIABLE symbols
    ERROR_VARIABLE err
    RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${STUB} (${rc}): ${err}")
endif()
string(REGEX MATCHALL "__rustc_proc_macro_decls_[0-9a-f]+__" decls "${symbols}")
list(REMOVE_DUPLICATES decls)
list(LENGTH decls n)
if(NOT n EQUAL 1)
    message(FATAL_ERROR "expected one __rustc_proc_macro_decls_<id>__ symbol in ${STUB}, found ${n}:\n${symbols}")
endif()
string(REGEX REPLACE "^__rustc_proc_macro_decls_([0-9a-f]+)__$" "\\1" id "${decls}")
string(LENGTH "${id}" id_len)
if(NOT id_len EQUAL 16)
    message(FATAL_ERROR "crate identifier `${id}` in ${STUB} is not 16 hexadecimal digits")
endif()
if(NOT symbols MATCHES "rust_metadata_quarnel_macros_${id}")
    message(FATAL_ERROR "${STUB} has no rust_metadata_quarnel_macros_${id} symbol:\n${symbols}")
endif()

set(meta "${OUT_DIR}/meta.bin")
file(REMOVE "${meta}")
execute_process(
    COMMAND "${OBJCOPY}" --dump-section ".rustc=${meta}" "${STUB}" "${OUT_DIR}/stub-dump.tmp"
    ERROR_VARIABLE err
    RESULT_VARIABLE rc)
file(REMOVE "${OUT_DIR}/stub-dump.tmp")
if(NOT rc EQUAL 0 OR NOT EXISTS "${meta}")
    message(FATAL_ERROR "objcopy could not extract the .rustc section of ${STUB} (${rc}): ${err}")
endif()
# The blob starts with "rust" and a format version; anything else means the
# stub was not a rustc-built crate and rustc would refuse the plug-in.
file(READ "${meta}" head LIMIT 4 HEX)
if(NOT head STREQUAL "72757374")
    message(FATAL_ERROR "the .rustc section of ${STUB} does not start with \"rust\" (got ${head})")
endif()

# .incbin takes a quoted string: escape what would end or bend it.
string(REPLACE "\\" "\\\\" meta_asm "${meta}")
string(REPLACE "\"" "\\\"" meta_asm "${meta_asm}")

set(decls_sym "__rustc_proc_macro_decls_${id}__")
set(meta_sym "rust_metadata_quarnel_macros_${id}")
file(WRITE "${OUT_DIR}/glue.s" "\
# Generated from ${STUB}; do not edit.

# The crate metadata. The compiler reads it from the file, so the section is
# not loaded at run time.
    .section .rustc,\"\",@progbits
    .globl ${meta_sym}
    .type ${meta_sym},@object
${meta_sym}:
    .incbin \"${meta_asm}\"
    .size ${meta_sym}, . - ${meta_sym}

# The descriptor slice: address of the first descriptor, then their count.
    .section .data.rel.ro,\"aw\",@progbits
    .balign 8
    .globl ${decls_sym}
    .type ${decls_sym},@object
    .size ${decls_sym}, 16
${decls_sym}:
    .quad quarnel_proc_macro_table
    .quad 1

    .hidden quarnel_proc_macro_table
    .section .note.GNU-stack,\"\",@progbits
")

file(WRITE "${OUT_DIR}/exports.map" "\
{
    global:
        ${decls_sym};
        ${meta_sym};
    local:
        *;
};
")
file(WRITE "${OUT_DIR}/crate-id.txt" "${id}\n")
