# cmake -DNM=<nm> -DLIB=<libquarnel_macros.so> -P check_exports.cmake
#
# The plug-in must export exactly two symbols, the descriptor slice and the
# crate metadata, both named with the one crate identifier that the toolchain
# gave the crate (read from the descriptor's name). Anything more (a leaked
# C++ or runtime symbol) could clash with another library loaded into the
# same compiler.
execute_process(
    COMMAND "${NM}" -D --defined-only "${LIB}"
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err
    RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm -D --defined-only ${LIB} failed (${rc}): ${err}")
endif()

string(REPLACE "\n" ";" lines "${out}")
set(names "")
set(id "")
foreach(line IN LISTS lines)
    if(line MATCHES "([^ \t]+)$")
        list(APPEND names "${CMAKE_MATCH_1}")
        if(CMAKE_MATCH_1 MATCHES "^__rustc_proc_macro_decls_([0-9a-f]+)__$")
            set(id "${CMAKE_MATCH_1}")
        endif()
    endif()
endforeach()
list(SORT names)
string(REPLACE ";" "\n  " got "${names}")
if(id STREQUAL "")
    message(FATAL_ERROR "${LIB} exports no __rustc_proc_macro_decls_<id>__: rustc cannot load it.\ngot:\n  ${got}")
endif()
set(expected "__rustc_proc_macro_decls_${id}__" "rust_metadata_quarnel_macros_${id}")
list(SORT expected)
if(NOT names STREQUAL expected)
    string(REPLACE ";" "\n  " want "${expected}")
    message(FATAL_ERROR "${LIB} exports the wrong symbols.\nexpected:\n  ${want}\ngot:\n  ${got}")
endif()
message(STATUS "${LIB}: exactly ${expected}")
