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

set(_quarnel_triple s390x-linux-gnu)
set(_quarnel_processor s390x)
set(_quarnel_qemu qemu-s390x)
include("${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake")
