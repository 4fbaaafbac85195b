# Build for Linux on 32-bit x86 with the GNU cross toolchain of Debian and
# Ubuntu (apt-get install g++-i686-linux-gnu):
#
#   cmake -S . -B out/i386 -G Ninja \
#         --toolchain cmake/toolchains/i686-linux-gnu.cmake \
#         -DQUARNEL_RUSTC=<an i686 rustc> [-DQUARNEL_TARGET_SYSROOT=<folder>]
#
# The plug-in is loaded by the rustc that built it, so QUARNEL_RUSTC must be
# a compiler that runs on i686: Debian's rustc-web:i386, for example, which
# runs on an x86_64 machine as it is, given its libraries (.ci/i386.sh unpacks
# one and makes a script that starts it).
#
# An x86_64 machine runs the build's i686 programs itself, given the 32-bit C
# runtime (Debian's libc6-i386), so no emulator is set. QUARNEL_TARGET_SYSROOT
# is a folder laid out like an i386 machine's root (i386 Debian packages
# unpacked there with `dpkg -x`), where CMake looks for the target's
# libraries (GoogleTest) as well as in the cross toolchain's own folder
# (/usr/i686-linux-gnu).

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
# rustc links the plug-in with the cross gcc, which runs on this machine
# and makes i686 code.
set(QUARNEL_RUSTC_LINKER i686-linux-gnu-gcc CACHE STRING
    "The linker rustc links the plug-in with (-C linker=...; empty: rustc's default, cc)")

set(QUARNEL_TARGET_SYSROOT "/usr/i686-linux-gnu" CACHE PATH
    "Folder with the i686 libraries the build's programs link with")
# try_compile projects read this file again; they must see the same folder.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUARNEL_TARGET_SYSROOT)

set(CMAKE_FIND_ROOT_PATH "${QUARNEL_TARGET_SYSROOT}" /usr/i686-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# rustup's nightly toolchain is an x86_64 compiler: a nightly plug-in only
# when asked for, with QUARNEL_RUSTC_NIGHTLY an i686 nightly rustc.
set(QUARNEL_NIGHTLY OFF CACHE BOOL "Also build the plug-in for the nightly toolchain")
