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

set(_quarnel_triple aarch64-linux-gnu)
set(_quarnel_processor aarch64)
set(_quarnel_qemu qemu-aarch64)
include("${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake")
