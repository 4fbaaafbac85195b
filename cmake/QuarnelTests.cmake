# Build flags of the test programs and the support code.
#
# The test sources are many small files, each of which instantiates a great
# deal of GoogleTest; at the library's -O2 -g nearly all of a clean build went
# into them. So in the optimised configurations the test programs are
# compiled without optimisation or debug information. The work the tests do
# is the library's and the simulator's, which stay optimised. (-O1 would
# build no faster, and g++ 12 reports false -Warray-bounds errors inside
# libstdc++ there.)
# Debug builds (the sanitizer preset) keep -O0 -g so that a finding can be
# debugged. The library, the simulator and the plug-in keep their own flags.
# Benchmark programs (`*_bench`) keep their optimisation, since what they
# measure is compiled as it ships; they only drop the debug information,
# which changes no generated code.
#
# The simulator is support code for the tests and the benchmarks: it stays
# optimised (their work runs through it) but carries no debug information in
# the optimised configurations (quarnel_support_build_flags). The preview
# tool's own code does little work in the tests (the simulator and the
# library do it), so the developer configuration, RelWithDebInfo, compiles it
# like a test program; Release keeps it optimised (quarnel_tool_build_flags).
# The fuzz targets' replay programs are test programs and get the test flags
# (quarnel_replay_build_flags).
#
# Each of these targets is a unity build of a single translation unit: most
# of what a file costs is the headers and the templates it instantiates, and
# one translation unit parses and instantiates them once for the whole
# target. The file-local names of a target's files must differ for that.
# So the tests are few programs, each one translation unit: quarnel_tests
# and expand_tests (the one with the rewrite's checked mode). A precompiled
# header of GoogleTest no longer paid for itself with two users.
#
# quarnel_test_build_flags(DIR) applies this to every test target defined in
# DIR and its subdirectories, so a test added anywhere under tests/ gets it
# without asking.

set(_quarnel_test_opt "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-O0;-g0>")

function(_quarnel_one_unit target)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
endfunction()

function(_quarnel_targets_below dir out_var)
    get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    foreach(sub IN LISTS subdirs)
        _quarnel_targets_below("${sub}" more)
        list(APPEND targets ${more})
    endforeach()
    set(${out_var} ${targets} PARENT_SCOPE)
endfunction()

function(quarnel_test_build_flags dir)
    _quarnel_targets_below("${dir}" targets)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY)$")
            continue()
        endif()
        _quarnel_one_unit(${target})
        if(target MATCHES "_bench$")
            target_compile_options(${target} PRIVATE "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-g0>")
            continue()
        endif()
        target_compile_options(${target} PRIVATE ${_quarnel_test_opt})
    endforeach()
endfunction()

set(_quarnel_support_opt "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-g0>")
set(_quarnel_tool_opt "$<$<CONFIG:RelWithDebInfo>:-O0>" "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-g0>")

function(quarnel_support_build_flags)
    foreach(target IN LISTS ARGN)
        target_compile_options(${target} PRIVATE ${_quarnel_support_opt})
        _quarnel_one_unit(${target})
    endforeach()
endfunction()

function(quarnel_tool_build_flags)
    foreach(target IN LISTS ARGN)
        target_compile_options(${target} PRIVATE ${_quarnel_tool_opt})
        _quarnel_one_unit(${target})
    endforeach()
endfunction()

function(quarnel_replay_build_flags)
    foreach(target IN LISTS ARGN)
        target_compile_options(${target} PRIVATE ${_quarnel_test_opt})
        _quarnel_one_unit(${target})
    endforeach()
endfunction()
