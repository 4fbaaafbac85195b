# The plug-in that rustc loads: one libquarnel_macros.so per toolchain.
#
# rustc only loads a proc-macro library whose crate metadata and crate
# identifier it wrote itself, and each toolchain refuses the others'. So for
# every toolchain the build compiles a one-function stub crate with that rustc,
# lifts the metadata blob and the identifier out of it, and links them with the
# C++ code of quarnel_core (compiled once for all toolchains) into
# <build>/<toolchain>/libquarnel_macros.so.
#
# Results, for the tests: the global property QUARNEL_TOOLCHAINS lists the
# toolchains built; for each, QUARNEL_RUSTC_<toolchain> is its rustc and the
# target quarnel_macros_<toolchain> its plug-in.

set(_quarnel_cmake_dir "${CMAKE_CURRENT_LIST_DIR}")

# --- Toolchains -------------------------------------------------------------

find_program(QUARNEL_RUSTC rustc
    PATHS "$ENV{CARGO_HOME}/bin" "$ENV{HOME}/.cargo/bin"
    DOC "rustc that loads the default (stable) plug-in")
if(NOT QUARNEL_RUSTC)
    message(FATAL_ERROR
        "No rustc found. The plug-in must be built with the rustc that will load it: install a Rust "
        "toolchain (rustc on PATH), or pass -DQUARNEL_RUSTC=/path/to/rustc, or configure with "
        "-DQUARNEL_PLUGIN=OFF to build only the C++ library and its simulator tests.")
endif()

# Runs `<rustc> --version -v`; sets <out_var> to the release ("1.95.0") or
# fails the configure with the compiler's own words.
function(_quarnel_rustc_release rustc out_var)
    execute_process(
        COMMAND "${rustc}" --version -v
        OUTPUT_VARIABLE version
        ERROR_VARIABLE err
        RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0 OR NOT version MATCHES "release: ([^\n]+)")
        message(FATAL_ERROR "`${rustc} --version -v` did not work (exit ${rc}): ${err}${version}")
    endif()
    set(${out_var} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

find_program(QUARNEL_RUSTUP rustup
    PATHS "$ENV{CARGO_HOME}/bin" "$ENV{HOME}/.cargo/bin"
    DOC "rustup, used to find the nightly toolchain")

# Default of QUARNEL_NIGHTLY: whether `rustup run nightly rustc --version` works.
set(_quarnel_nightly_default OFF)
if(NOT DEFINED CACHE{QUARNEL_NIGHTLY} AND QUARNEL_RUSTUP)
    execute_process(
        COMMAND "${QUARNEL_RUSTUP}" run nightly rustc --version
        RESULT_VARIABLE rc
        OUTPUT_QUIET ERROR_QUIET)
    if(rc EQUAL 0)
        set(_quarnel_nightly_default ON)
    endif()
endif()
option(QUARNEL_NIGHTLY "Also build the plug-in for the nightly toolchain" ${_quarnel_nightly_default})

if(QUARNEL_NIGHTLY AND NOT QUARNEL_RUSTC_NIGHTLY)
    # The toolchain's own rustc binary, so that builds and tests run the same
    # compiler without going through rustup each time.
    set(sysroot "")
    if(QUARNEL_RUSTUP)
        execute_process(
            COMMAND "${QUARNEL_RUSTUP}" run nightly rustc --print sysroot
            OUTPUT_VARIABLE sysroot
            OUTPUT_STRIP_TRAILING_WHITESPACE
            ERROR_QUIET)
    endif()
    if(NOT sysroot OR NOT EXISTS "${sysroot}/bin/rustc")
        message(FATAL_ERROR
            "QUARNEL_NIGHTLY is ON but `rustup run nightly rustc` does not work. Install the nightly "
            "toolchain (rustup toolchain install nightly), pass -DQUARNEL_RUSTC_NIGHTLY=/path/to/rustc, "
            "or configure with -DQUARNEL_NIGHTLY=OFF.")
    endif()
    set(QUARNEL_RUSTC_NIGHTLY "${sysroot}/bin/rustc" CACHE FILEPATH "rustc that loads the nightly plug-in")
endif()

# --- One plug-in per toolchain -----------------------------------------------

function(quarnel_add_plugin toolchain rustc)
    _quarnel_rustc_release("${rustc}" release)
    message(STATUS "quarnel plug-in for ${toolchain}: ${rustc} (${release})")

    set(glue "${CMAKE_BINARY_DIR}/glue/${toolchain}")
    file(MAKE_DIRECTORY "${glue}")

    # Rewritten at every build but touched only when the compiler changed:
    # the stub, and so the metadata, follow the compiler without a reconfigure.
    add_custom_target(quarnel_rustc_version_${toolchain}
        COMMAND "${CMAKE_COMMAND}" "-DRUSTC=${rustc}" "-DOUT=${glue}/rustc-version.txt"
                -P "${_quarnel_cmake_dir}/RustcVersion.cmake"
        BYPRODUCTS "${glue}/rustc-version.txt"
        VERBATIM)

    # Without the make jobserver variables: make hands them to every command
    # but keeps the descriptors for recursive makes, and rustc warns that it
    # cannot connect. The one-function stub needs no jobserver.
    add_custom_command(
        OUTPUT "${glue}/stub.so"
        COMMAND "${CMAKE_COMMAND}" -E env --unset=MAKEFLAGS --unset=MFLAGS --unset=CARGO_MAKEFLAGS
                "${rustc}" --edition 2021 --crate-type proc-macro --crate-name quarnel_macros
                "--remap-path-prefix=${PROJECT_SOURCE_DIR}=."
                "${PROJECT_SOURCE_DIR}/cmake/stub.rs" -o "${glue}/stub.so"
        DEPENDS "${_quarnel_cmake_dir}/stub.rs" "${_quarnel_cmake_dir}/../src/asm_cfg.md"
                "${glue}/rustc-version.txt"
        # The metadata records the working directory: the remapped one.
        WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
        COMMENT "Compiling the crate-metadata stub with the ${toolchain} rustc"
        VERBATIM)

    add_custom_command(
        OUTPUT "${glue}/glue.s" "${glue}/meta.bin" "${glue}/exports.map"
        COMMAND "${CMAKE_COMMAND}" "-DSTUB=${glue}/stub.so" "-DRUSTC=${rustc}"
                "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:quarnel_core>,|>" "-DCXX=${CMAKE_CXX_COMPILER}"
                "-DNM=${CMAKE_NM}" "-DOBJCOPY=${CMAKE_OBJCOPY}" "-DOUT_DIR=${glue}"
                -P "${_quarnel_cmake_dir}/PluginGlue.cmake"
        # The objects, for their machine: they must exist first.
        DEPENDS "${glue}/stub.so" "${_quarnel_cmake_dir}/PluginGlue.cmake" quarnel_core
        COMMENT "Extracting the ${toolchain} crate metadata and identifier"
        VERBATIM)
    set_source_files_properties("${glue}/glue.s" PROPERTIES
        GENERATED TRUE
        LANGUAGE ASM
        OBJECT_DEPENDS "${glue}/meta.bin")  # .incbin is invisible to depfiles

    set(target quarnel_macros_${toolchain})
    add_library(${target} SHARED "${glue}/glue.s")
    add_dependencies(${target} quarnel_rustc_version_${toolchain})
    target_link_libraries(${target} PRIVATE quarnel_core)
    # clang's driver passes the definitions and dependency-file options CMake
    # gives every source over for an assembler file, and says so for each.
    target_compile_options(${target} PRIVATE
        "$<$<COMPILE_LANG_AND_ID:ASM,Clang>:-Wno-unused-command-line-argument>")
    target_link_options(${target} PRIVATE
        -static-libstdc++ -static-libgcc
        -Wl,--no-undefined -Wl,-z,now -Wl,-z,noexecstack
        "-Wl,--version-script=${glue}/exports.map")
    set_target_properties(${target} PROPERTIES
        OUTPUT_NAME quarnel_macros  # rustc accepts only lib<crate name>.so
        LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/${toolchain}"
        LINKER_LANGUAGE CXX
        LINK_DEPENDS "${glue}/exports.map")

    set_property(GLOBAL APPEND PROPERTY QUARNEL_TOOLCHAINS ${toolchain})
    set_property(GLOBAL PROPERTY QUARNEL_RUSTC_${toolchain} "${rustc}")
endfunction()

quarnel_add_plugin(stable "${QUARNEL_RUSTC}")
if(QUARNEL_NIGHTLY)
    quarnel_add_plugin(nightly "${QUARNEL_RUSTC_NIGHTLY}")
endif()
