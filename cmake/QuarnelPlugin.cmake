# The plug-in that rustc loads: libquarnel_macros.so per toolchain, made the
# way the Cargo build makes it. rustc only loads a procedural-macro library
# that it linked itself, so each toolchain's rustc links src/lib.rs (crate
# quarnel_macros) with the C++ archives:
#
#   <build>/<toolchain>/libquarnel_macros.so           the plug-in users get:
#       the direct path (quarnel_attach linked whole, see src/attach.cpp),
#       or the portable one where the direct path is no choice
#   <build>/<toolchain>/portable/libquarnel_macros.so  always the portable
#       path: src/lib.rs and quarnel_core alone
#
# A direct plug-in is checked when it is built, as the Cargo build checks it:
# src/lib.rs with --cfg quarnel_direct_probe (whose function only reports a
# compile error) is linked with the same archives, and the rustc expands
# cargo/probe-crate.rs with it, which fails unless attach took over.
#
# Results, for the tests: the global property QUARNEL_TOOLCHAINS lists the
# toolchains built; for each, QUARNEL_RUSTC_<toolchain> is its rustc and
# QUARNEL_BRIDGE_<toolchain> the path of its plug-in (direct or portable).
# The imported targets quarnel_macros_<toolchain> and
# quarnel_macros_<toolchain>_portable name the two files
# ($<TARGET_FILE:...>); quarnel_plugin_<toolchain> and
# quarnel_plugin_<toolchain>_portable build them.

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

set(QUARNEL_BRIDGE "auto" CACHE STRING
    "The path of <toolchain>/libquarnel_macros.so: auto (direct where the rustc lies in the direct range), direct, or portable")
set_property(CACHE QUARNEL_BRIDGE PROPERTY STRINGS auto direct portable)
if(NOT QUARNEL_BRIDGE MATCHES "^(auto|direct|portable)$")
    message(FATAL_ERROR "QUARNEL_BRIDGE is `${QUARNEL_BRIDGE}`; it must be auto, direct or portable.")
endif()
set(QUARNEL_RUSTC_LINKER "" CACHE STRING
    "The linker rustc links the plug-in with (-C linker=...; empty: rustc's default, cc)")

# --- What the plug-ins are made of -------------------------------------------

# The direct path's only code of its own, linked whole: nothing names it.
add_library(quarnel_attach STATIC "${PROJECT_SOURCE_DIR}/src/attach.cpp")
target_link_libraries(quarnel_attach PRIVATE quarnel_core)

# libstdc++ goes in statically, so the plug-in needs no C++ runtime where the
# compiler runs.
execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.a
    OUTPUT_VARIABLE _quarnel_libstdcxx
    OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT IS_ABSOLUTE "${_quarnel_libstdcxx}" OR NOT EXISTS "${_quarnel_libstdcxx}")
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} has no static C++ library (libstdc++.a), which the plug-in "
                        "links; on Debian or Ubuntu it comes with the libstdc++-<version>-dev package.")
endif()
cmake_path(GET _quarnel_libstdcxx PARENT_PATH _quarnel_libstdcxx_dir)

# What the C++ compiler makes code for, in rustc's names (cargo/cxx-probe.cpp,
# which the Cargo build reads too): "<arch> <pointer bits> <endian>".
separate_arguments(_quarnel_cxx_flags NATIVE_COMMAND "${CMAKE_CXX_FLAGS}")
execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} ${_quarnel_cxx_flags} -std=c++20 -E -P -x c++
            "${PROJECT_SOURCE_DIR}/cargo/cxx-probe.cpp"
    OUTPUT_VARIABLE _quarnel_cxx_probe
    RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT _quarnel_cxx_probe MATCHES
   "quarnel_cxx [a-z]+ [0-9]+ [0-9]+L? \"([a-z0-9_]+)\" ([0-9]+) \"([a-z]+)\"")
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} did not preprocess cargo/cxx-probe.cpp:\n${_quarnel_cxx_probe}")
endif()
math(EXPR _quarnel_cxx_bits "${CMAKE_MATCH_2} * 8")
set(_quarnel_cxx_machine "${CMAKE_MATCH_1} ${_quarnel_cxx_bits} ${CMAKE_MATCH_3}")

# --- One plug-in per toolchain -----------------------------------------------

# Adds a custom command that links src/lib.rs for `rustc` into
# <dir>/libquarnel_macros.so (rustc's own name in --out-dir, where it also
# keeps its temporary files), with attach when `bridge` is direct, and writes
# the crate identifier rustc gave it into <dir>/crate-id.txt; EXTRA are more
# rustc arguments.
# The crate's own files: rustc's dep-info names two outputs (itself and the
# library), in an order that differs between releases, which Ninja refuses
# as a depfile; the crate is one folder, so its files are listed instead.
file(GLOB _quarnel_crate_sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/*.rs" "${PROJECT_SOURCE_DIR}/src/*.md")

function(_quarnel_link_plugin rustc dir bridge version_file)
    cmake_parse_arguments(PARSE_ARGV 4 arg "" "" "EXTRA")
    set(out "${dir}/libquarnel_macros.so")
    set(archives -L "native=$<TARGET_FILE_DIR:quarnel_core>")
    set(depends quarnel_core)
    if(bridge STREQUAL "direct")
        list(APPEND archives -L "native=$<TARGET_FILE_DIR:quarnel_attach>"
                             -l static:+whole-archive=quarnel_attach)
        list(APPEND depends quarnel_attach)
    endif()
    list(APPEND archives -l static=quarnel_core -L "native=${_quarnel_libstdcxx_dir}" -l static=stdc++)
    if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
        # As the build script links it: the archives' symbols stay inside
        # the plug-in, also where rustc (1.63) exports everything.
        list(APPEND archives -C "link-arg=-Wl,--exclude-libs,ALL")
    endif()
    set(linker "")
    if(QUARNEL_RUSTC_LINKER)
        set(linker -C "linker=${QUARNEL_RUSTC_LINKER}")
    endif()
    file(MAKE_DIRECTORY "${dir}")
    cmake_path(RELATIVE_PATH out BASE_DIRECTORY "${CMAKE_BINARY_DIR}" OUTPUT_VARIABLE shown)
    # Without the make jobserver variables: make hands them to every command
    # but keeps the descriptors for recursive makes, and rustc warns that it
    # cannot connect.
    add_custom_command(
        OUTPUT "${out}"
        COMMAND "${CMAKE_COMMAND}" -E env --unset=MAKEFLAGS --unset=MFLAGS --unset=CARGO_MAKEFLAGS
                "${rustc}" --edition 2021 --crate-type proc-macro --crate-name quarnel_macros
                --extern proc_macro -C prefer-dynamic -C embed-bitcode=no  # as Cargo passes them
                "--remap-path-prefix=${PROJECT_SOURCE_DIR}=." ${linker}
                ${arg_EXTRA} ${archives}
                --emit=link --out-dir "${dir}" "${PROJECT_SOURCE_DIR}/src/lib.rs"
        COMMAND "${CMAKE_COMMAND}" "-DNM=${CMAKE_NM}" "-DLIB=${out}" "-DOUT=${dir}/crate-id.txt"
                -P "${_quarnel_cmake_dir}/CrateId.cmake"
        BYPRODUCTS "${dir}/crate-id.txt"
        DEPENDS ${depends} ${_quarnel_crate_sources} "${version_file}"
        # The metadata records the working directory: the remapped one.
        WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
        COMMENT "Linking ${shown} (${bridge} path)"
        COMMAND_EXPAND_LISTS
        VERBATIM)
endfunction()

# The path of <toolchain>/libquarnel_macros.so for a rustc of `release` that
# runs on `arch` with byte order `endian`.
function(_quarnel_bridge_for rustc release arch endian out_var)
    string(REGEX MATCH "^[0-9]+\\.[0-9]+" minor "${release}")
    if(NOT QUARNEL_BRIDGE STREQUAL "auto")
        set(bridge "${QUARNEL_BRIDGE}")
    elseif(NOT arch IN_LIST QUARNEL_DIRECT_ARCHES OR NOT endian STREQUAL "little")
        set(bridge portable)
        list(JOIN QUARNEL_DIRECT_ARCHES ", " arches)
        string(REGEX REPLACE ", ([^,]+)$" " and \\1" arches "${arches}")
        message(STATUS "The direct bridge is verified on ${arches} only, and ${rustc} runs on ${arch} "
                       "(${endian}-endian): its plug-in takes the portable path")
    elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND minor VERSION_GREATER_EQUAL QUARNEL_DIRECT_RUSTC_MIN
           AND minor VERSION_LESS_EQUAL QUARNEL_TESTED_RUSTC_MAX)
        set(bridge direct)
    else()
        set(bridge portable)
        message(STATUS "rustc ${release} (${rustc}) is not verified for the direct bridge (tested with "
                       "${QUARNEL_DIRECT_RUSTC_MIN} to ${QUARNEL_TESTED_RUSTC_MAX}): its plug-in takes the "
                       "portable path")
    endif()
    set(${out_var} "${bridge}" PARENT_SCOPE)
endfunction()

function(quarnel_add_plugin toolchain rustc)
    execute_process(
        COMMAND "${rustc}" --version -v
        OUTPUT_VARIABLE version
        ERROR_VARIABLE err
        RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0 OR NOT version MATCHES "release: ([0-9]+\\.[0-9]+\\.[0-9]+)")
        message(FATAL_ERROR "`${rustc} --version -v` did not work (exit ${rc}): ${err}${version}")
    endif()
    set(release "${CMAKE_MATCH_1}")
    if(release VERSION_LESS QUARNEL_RUST_VERSION)
        message(FATAL_ERROR "${rustc} is rustc ${release}, older than ${QUARNEL_RUST_VERSION}, the oldest "
                            "release quarnel works with: use a newer toolchain, or configure with "
                            "-DQUARNEL_PLUGIN=OFF.")
    endif()

    # The plug-in runs inside this rustc: its C++ code must be for the same
    # machine, or the link fails with a linker's message about file formats.
    execute_process(
        COMMAND "${rustc}" --print cfg
        OUTPUT_VARIABLE cfg
        RESULT_VARIABLE rc)
    string(REGEX MATCH "target_arch=\"([a-z0-9_]+)\"" _ "${cfg}")
    set(arch "${CMAKE_MATCH_1}")
    string(REGEX MATCH "target_pointer_width=\"([0-9]+)\"" _ "${cfg}")
    set(bits "${CMAKE_MATCH_1}")
    string(REGEX MATCH "target_endian=\"([a-z]+)\"" _ "${cfg}")
    set(endian "${CMAKE_MATCH_1}")
    set(rustc_machine "${arch} ${bits} ${endian}")
    string(REGEX REPLACE "^unknown " "${arch} " cxx_machine "${_quarnel_cxx_machine}")
    if(NOT rc EQUAL 0 OR NOT rustc_machine STREQUAL cxx_machine)
        set(shown "^([^ ]+) ([0-9]+) ([a-z]+)$" "\\1 (\\2-bit, \\3-endian)")
        string(REGEX REPLACE ${shown} rustc_machine "${rustc_machine}")
        string(REGEX REPLACE ${shown} cxx_machine "${_quarnel_cxx_machine}")
        message(FATAL_ERROR
            "The plug-in must be built for the machine rustc runs on, ${rustc_machine} for ${rustc}, but "
            "the C++ compiler ${CMAKE_CXX_COMPILER} makes code for ${cxx_machine}: configure a new "
            "build directory with a C++ compiler for that machine (CXX=...), or with the rustc of the other "
            "machine (-DQUARNEL_RUSTC=...).")
    endif()

    _quarnel_bridge_for("${rustc}" "${release}" "${arch}" "${endian}" bridge)
    message(STATUS "quarnel plug-in for ${toolchain}: ${rustc} (${release}), ${bridge} path")
    set(dir "${CMAKE_BINARY_DIR}/${toolchain}")

    # Rewritten at every build but touched only when the compiler changed:
    # the plug-ins follow the compiler without a reconfigure.
    set(version_file "${dir}/rustc-version.txt")
    add_custom_target(quarnel_rustc_version_${toolchain}
        COMMAND "${CMAKE_COMMAND}" "-DRUSTC=${rustc}" "-DOUT=${version_file}"
                -P "${_quarnel_cmake_dir}/RustcVersion.cmake"
        BYPRODUCTS "${version_file}"
        VERBATIM)

    set(plugin "${dir}/libquarnel_macros.so")
    set(portable "${dir}/portable/libquarnel_macros.so")
    _quarnel_link_plugin("${rustc}" "${dir}" ${bridge} "${version_file}")
    _quarnel_link_plugin("${rustc}" "${dir}/portable" portable "${version_file}")
    set(checked "")
    if(bridge STREQUAL "direct")
        set(probe "${dir}/probe/libquarnel_macros.so")
        _quarnel_link_plugin("${rustc}" "${dir}/probe" direct "${version_file}" EXTRA --cfg quarnel_direct_probe)
        set(checked "${dir}/probe/libprobe.rmeta")
        add_custom_command(
            OUTPUT "${checked}"
            COMMAND "${CMAKE_COMMAND}" -E env --unset=MAKEFLAGS --unset=MFLAGS --unset=CARGO_MAKEFLAGS
                    "${rustc}" --edition 2021 --crate-type lib --emit=metadata --cap-lints allow
                    --extern "quarnel=${probe}" "${PROJECT_SOURCE_DIR}/cargo/probe-crate.rs" -o "${checked}"
            DEPENDS "${probe}" "${PROJECT_SOURCE_DIR}/cargo/probe-crate.rs"
            COMMENT "Checking that ${toolchain}/libquarnel_macros.so expands through the direct bridge (if not, configure with -DQUARNEL_BRIDGE=portable)"
            VERBATIM)
    endif()

    add_custom_target(quarnel_plugin_${toolchain} ALL DEPENDS "${plugin}" ${checked})
    add_custom_target(quarnel_plugin_${toolchain}_portable ALL DEPENDS "${portable}")
    foreach(target quarnel_plugin_${toolchain} quarnel_plugin_${toolchain}_portable)
        add_dependencies(${target} quarnel_rustc_version_${toolchain})
    endforeach()
    add_library(quarnel_macros_${toolchain} SHARED IMPORTED GLOBAL)
    set_target_properties(quarnel_macros_${toolchain} PROPERTIES IMPORTED_LOCATION "${plugin}")
    add_library(quarnel_macros_${toolchain}_portable SHARED IMPORTED GLOBAL)
    set_target_properties(quarnel_macros_${toolchain}_portable PROPERTIES IMPORTED_LOCATION "${portable}")

    set_property(GLOBAL APPEND PROPERTY QUARNEL_TOOLCHAINS ${toolchain})
    set_property(GLOBAL PROPERTY QUARNEL_RUSTC_${toolchain} "${rustc}")
    set_property(GLOBAL PROPERTY QUARNEL_BRIDGE_${toolchain} "${bridge}")
endfunction()

quarnel_add_plugin(stable "${QUARNEL_RUSTC}")
if(QUARNEL_NIGHTLY)
    quarnel_add_plugin(nightly "${QUARNEL_RUSTC_NIGHTLY}")
endif()
