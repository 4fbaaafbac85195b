# Build flags of the test programs.
#
# The test sources are many small files, each of which instantiates a great
# deal of GoogleTest; at the library's -O2 -g nearly all of a clean build went
# into them. So in the optimised configurations the test programs are
# compiled without optimisation or debug information, and every test program
# reuses one precompiled header of GoogleTest and the standard headers the
# tests share. The work the tests do is the library's and the simulator's,
# which stay optimised. (-O1 would build no faster, and g++ 12 reports false
# -Warray-bounds errors inside libstdc++ there.)
# Debug builds (the sanitizer preset) keep -O0 -g so that a finding can be
# debugged. The library, the simulator and the plug-in keep their own flags.
# Benchmark programs (`*_bench`) keep their optimisation, since what they
# measure is compiled as it ships; they only drop the debug information,
# which changes no generated code.
#
# The simulator and the preview tool are support code for the tests: they
# stay optimised (the tests' work runs through them) but, like the
# benchmarks, carry no debug information in the optimised configurations
# (quarnel_support_build_flags). The fuzz targets' replay programs are test
# programs and get the test flags (quarnel_replay_build_flags).
#
# quarnel_test_build_flags(DIR) applies this to every test target defined in
# DIR and its subdirectories, so a test added anywhere under tests/ gets it
# without asking.

set(_quarnel_tests_cmake_dir "${CMAKE_CURRENT_LIST_DIR}")

set(_quarnel_test_opt "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-O0;-g0>")

function(_quarnel_targets_below dir out_var)
    get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    foreach(sub IN LISTS subdirs)
        _quarnel_targets_below("${sub}" more)
        list(APPEND targets ${more})
    endforeach()
    set(${out_var} ${targets} PARENT_SCOPE)
endfunction()

function(_quarnel_links_gtest target out_var)
    get_target_property(libs ${target} LINK_LIBRARIES)
    set(${out_var} FALSE PARENT_SCOPE)
    foreach(lib IN LISTS libs)
        if(lib MATCHES "^GTest::(gtest|gtest_main|gmock|gmock_main)$")
            set(${out_var} TRUE PARENT_SCOPE)
        endif()
    endforeach()
endfunction()

function(quarnel_test_build_flags dir)
    # The precompiled header lives in a program of its own: GCC accepts a
    # header only with the flags it was made with, -fPIE included, which a
    # library target would not have.
    add_executable(quarnel_test_pch "${_quarnel_tests_cmake_dir}/test_pch_host.cpp")
    target_link_libraries(quarnel_test_pch PRIVATE GTest::gtest)
    target_compile_options(quarnel_test_pch PRIVATE ${_quarnel_test_opt})
    target_precompile_headers(quarnel_test_pch PRIVATE
        <gtest/gtest.h>
        <algorithm> <array> <cstdint> <cstdlib> <cstring> <functional> <memory>
        <optional> <span> <string> <string_view> <utility> <vector>)

    _quarnel_targets_below("${dir}" targets)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(target STREQUAL "quarnel_test_pch" OR NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY)$")
            continue()
        endif()
        if(target MATCHES "_bench$")
            target_compile_options(${target} PRIVATE "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-g0>")
            continue()
        endif()
        target_compile_options(${target} PRIVATE ${_quarnel_test_opt})
        _quarnel_links_gtest(${target} uses_gtest)
        if(uses_gtest AND type STREQUAL "EXECUTABLE")
            # CMake adds -Winvalid-pch, so with -Werror a header that no
            # longer matches the flags fails the build instead of silently
            # making it slow.
            target_precompile_headers(${target} REUSE_FROM quarnel_test_pch)
        endif()
    endforeach()
endfunction()

set(_quarnel_support_opt "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-g0>")

function(quarnel_support_build_flags)
    foreach(target IN LISTS ARGN)
        target_compile_options(${target} PRIVATE ${_quarnel_support_opt})
    endforeach()
endfunction()

function(quarnel_replay_build_flags)
    foreach(target IN LISTS ARGN)
        target_compile_options(${target} PRIVATE ${_quarnel_test_opt})
    endforeach()
endfunction()
