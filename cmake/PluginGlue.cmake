# cmake -DSTUB=<stub.so> -DRUSTC=<rustc> -DOBJECTS=<obj>|<obj>... -DCXX=<compiler>
#       -DNM=<nm> -DOBJCOPY=<objcopy> -DOUT_DIR=<dir> -P PluginGlue.cmake
#
# Checks that the plug-in's C++ objects (OBJECTS, joined by `|`) are for the
# machine of the stub, which rustc built for the machine it runs on. Then,
# from the stub, takes the crate identifier (the 16 hex digits in
# `__rustc_proc_macro_decls_<id>__`) and the crate metadata (the `.rustc`
# section), and writes into OUT_DIR:
#   meta.bin      the metadata blob, as the compiler wrote it
#   glue.s        the two exported data symbols: the metadata, and the
#                 descriptor slice that points at quarnel_proc_macro_table
#   exports.map   a version script exporting exactly those two symbols
foreach(var STUB RUSTC OBJECTS CXX NM OBJCOPY OUT_DIR)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "PluginGlue.cmake: ${var} is not set")
    endif()
endforeach()

# The ELF machine of a file, as a name for messages.
function(_quarnel_elf_machine file out_var)
    file(READ "${file}" header LIMIT 20 HEX)
    if(NOT header MATCHES "^7f454c46")
        message(FATAL_ERROR "${file} is not an ELF file")
    endif()
    string(SUBSTRING "${header}" 10 2 data)    # EI_DATA: 01 little-endian, 02 big
    string(SUBSTRING "${header}" 36 2 first)
    string(SUBSTRING "${header}" 38 2 second)
    if(data STREQUAL "02")
        set(hex "${first}${second}")
    else()
        set(hex "${second}${first}")
    endif()
    math(EXPR machine "0x${hex}")
    set(names 3 "x86 (32-bit)" 8 MIPS 20 PowerPC 21 PowerPC64 22 S/390 40 "ARM (32-bit)"
              43 "SPARC V9" 62 x86-64 183 AArch64 243 RISC-V 258 LoongArch)
    set(name "ELF machine ${machine}")
    list(LENGTH names n)
    math(EXPR last "${n} - 1")
    foreach(i RANGE 0 ${last} 2)
        list(GET names ${i} number)
        if(number EQUAL machine)
            math(EXPR j "${i} + 1")
            list(GET names ${j} name)
        endif()
    endforeach()
    set(${out_var} "${name}" PARENT_SCOPE)
endfunction()

string(REPLACE "|" ";" objects "${OBJECTS}")
list(GET objects 0 object)
_quarnel_elf_machine("${STUB}" rust_machine)
_quarnel_elf_machine("${object}" cxx_machine)
if(NOT rust_machine STREQUAL cxx_machine)
    message(FATAL_ERROR
        "The plug-in must be built for the machine rustc runs on, ${rust_machine} for ${RUSTC}, "
        "but the C++ compiler ${CXX} makes objects for ${cxx_machine}: configure a new build "
        "directory with a C++ compiler for ${rust_machine} (CXX=...), or with the rustc of the "
        "other machine (-DQUARNEL_RUSTC=...).")
endif()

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
