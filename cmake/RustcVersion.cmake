# cmake -DRUSTC=<rustc> -DOUT=<file> -P RustcVersion.cmake
#
# Writes the output of `rustc --version -v` to OUT, touching the file only when
# the text changed, so that everything built from that compiler's metadata is
# rebuilt exactly when the compiler changes.
execute_process(
    COMMAND "${RUSTC}" --version -v
    OUTPUT_VARIABLE version
    ERROR_VARIABLE err
    RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "`${RUSTC} --version -v` failed (${rc}): ${err}")
endif()
file(WRITE "${OUT}.tmp" "${version}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
