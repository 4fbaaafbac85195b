# Cross build for Linux on aarch64 with the GNU cross toolchain of Debian and
# Ubuntu (apt-get install g++-aarch64-linux-gnu):
#
#   cmake -S . -B out/aarch64 -G Ninja \
#         --toolchain cmake/toolchains/aarch64-linux-gnu.cmake \
#         -DQUARNEL_RUSTC=<an aarch64 rustc> [-DQUARNEL_TARGET_SYSROOT=<folder>]
#
# The plug-in is loaded by the rustc that linked it, so QUARNEL_RUSTC must be
# a compiler that runs on aarch64 (on an x86_64 machine: a script that starts
# the arm64 rustc under qemu; .ci/aarch64.sh makes one). That rustc links
# with the cross gcc (QUARNEL_RUSTC_LINKER), which runs natively.
#
# QUARNEL_TARGET_SYSROOT is a folder laid out like an aarch64 machine's root,
# e.g. arm64 Debian packages unpacked there with `dpkg -x`. CMake takes the
# target's libraries (GoogleTest) from it, and the build's programs run with
# it as their root. Without it the cross toolchain's own folder
# (/usr/aarch64-linux-gnu, which has the C and C++ runtime) is used.
#
# When qemu user-mode emulation is installed (qemu-user-static), the build's
# programs run as `qemu-aarch64-static -L <sysroot> PROGRAM`: that is
# CMAKE_CROSSCOMPILING_EMULATOR, which ctest, test discovery and the test
# drivers use. Both are cache entries, set by the first configure of a build
# folder. On an aarch64 machine none of this is needed: build natively.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# rustc links the plug-in with the cross gcc, which runs on this machine
# and makes aarch64 code.
set(QUARNEL_RUSTC_LINKER aarch64-linux-gnu-gcc CACHE STRING
    "The linker rustc links the plug-in with (-C linker=...; empty: rustc's default, cc)")

set(QUARNEL_TARGET_SYSROOT "/usr/aarch64-linux-gnu" CACHE PATH
    "Folder with the aarch64 libraries the build's programs need at run time")
# try_compile projects read this file again; they must see the same folder.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUARNEL_TARGET_SYSROOT)

# Target libraries and headers from the sysroot; programs (python3, rustc's
# wrapper, nm) from this machine.
set(CMAKE_FIND_ROOT_PATH "${QUARNEL_TARGET_SYSROOT}" /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# rustup's nightly toolchain runs on this machine, not on the target: a
# nightly plug-in only when asked for, with QUARNEL_RUSTC_NIGHTLY an aarch64
# nightly rustc.
set(QUARNEL_NIGHTLY OFF CACHE BOOL "Also build the plug-in for the nightly toolchain")

if(NOT DEFINED CACHE{CMAKE_CROSSCOMPILING_EMULATOR})
    find_program(QUARNEL_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64
                 DOC "qemu user-mode emulator that runs the build's aarch64 programs")
    if(QUARNEL_QEMU_AARCH64)
        set(CMAKE_CROSSCOMPILING_EMULATOR "${QUARNEL_QEMU_AARCH64};-L;${QUARNEL_TARGET_SYSROOT}" CACHE STRING
            "Runs the build's aarch64 programs on this machine")
    endif()
endif()
