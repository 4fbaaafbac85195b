# cmake -DNM=<nm> -DLIB=<libquarnel_macros.so> -DOUT=<file> -P CrateId.cmake
#
# Writes the crate identifier rustc gave the plug-in it linked: the 16 hex
# digits of its one exported `__rustc_proc_macro_decls_<id>__`, for the test
# of the plug-in's exports.
execute_process(
    COMMAND "${NM}" -D --defined-only "${LIB}"
    OUTPUT_VARIABLE symbols
    ERROR_VARIABLE err
    RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${LIB} (${rc}): ${err}")
endif()
string(REGEX MATCHALL "__rustc_proc_macro_decls_[0-9a-f]+__" decls "${symbols}")
list(LENGTH decls n)
if(NOT n EQUAL 1)
    message(FATAL_ERROR "expected one __rustc_proc_macro_decls_<id>__ symbol in ${LIB}, found ${n}:\n${symbols}")
endif()
string(REGEX REPLACE "^__rustc_proc_macro_decls_([0-9a-f]+)__$" "\\1" id "${decls}")
file(WRITE "${OUT}" "${id}\n")
