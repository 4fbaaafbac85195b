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

set(_quarnel_triple i686-linux-gnu)
set(_quarnel_processor i686)
set(_quarnel_qemu "")
include("${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake")
