# Cross build for Linux on s390x (IBM Z, big-endian) with the GNU cross
# toolchain of Debian and Ubuntu (apt-get install g++-s390x-linux-gnu):
#
#   cmake -S . -B out/s390x -G Ninja \
#         --toolchain cmake/toolchains/s390x-linux-gnu.cmake \
#         -DQUARNEL_RUSTC=<an s390x rustc> [-DQUARNEL_TARGET_SYSROOT=<folder>]
#
# The plug-in is loaded by the rustc that linked it, so QUARNEL_RUSTC must be
# a compiler that runs on s390x (on an x86_64 machine: a script that starts
# the s390x rustc under qemu; .ci/s390x.sh makes one). That rustc links with
# the cross gcc (QUARNEL_RUSTC_LINKER), which runs natively. .ci/s390x.sh
# also builds the bridge client's tests with this file (--target
# quarnel_bridge_tests) and runs them under qemu: this is the machine of the
# other byte order.
#
# QUARNEL_TARGET_SYSROOT is a folder laid out like an s390x machine's root,
# e.g. s390x Debian packages unpacked there with `dpkg -x`. CMake takes the
# target's libraries (GoogleTest) from it, and the build's programs run with
# it as their root. Without it the cross toolchain's own folder
# (/usr/s390x-linux-gnu, which has the C and C++ runtime) is used.
#
# When qemu user-mode emulation is installed (qemu-user-static), the build's
# programs run as `qemu-s390x-static -L <sysroot> PROGRAM`: that is
# CMAKE_CROSSCOMPILING_EMULATOR. Both are cache entries, set by the first
# configure of a build folder.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)

set(CMAKE_C_COMPILER s390x-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)
# rustc links the plug-in with the cross gcc, which runs on this machine
# and makes s390x code.
set(QUARNEL_RUSTC_LINKER s390x-linux-gnu-gcc CACHE STRING
    "The linker rustc links the plug-in with (-C linker=...; empty: rustc's default, cc)")

set(QUARNEL_TARGET_SYSROOT "/usr/s390x-linux-gnu" CACHE PATH
    "Folder with the s390x libraries the build's programs need at run time")
# try_compile projects read this file again; they must see the same folder.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUARNEL_TARGET_SYSROOT)

# Target libraries and headers from the sysroot; programs from this machine.
set(CMAKE_FIND_ROOT_PATH "${QUARNEL_TARGET_SYSROOT}" /usr/s390x-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# rustup's nightly toolchain runs on this machine, not on the target.
set(QUARNEL_NIGHTLY OFF CACHE BOOL "Also build the plug-in for the nightly toolchain")

if(NOT DEFINED CACHE{CMAKE_CROSSCOMPILING_EMULATOR})
    find_program(QUARNEL_QEMU_S390X NAMES qemu-s390x-static qemu-s390x
                 DOC "qemu user-mode emulator that runs the build's s390x programs")
    if(QUARNEL_QEMU_S390X)
        set(CMAKE_CROSSCOMPILING_EMULATOR "${QUARNEL_QEMU_S390X};-L;${QUARNEL_TARGET_SYSROOT}" CACHE STRING
            "Runs the build's s390x programs on this machine")
    endif()
endif()
