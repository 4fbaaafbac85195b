#!/usr/bin/env bash
# Builds the plug-in and compiles and runs the example crate (examples/gate)
# with real rustc: once with the default rustc and, when the nightly toolchain
# is installed, once with nightly, each with the plug-in built for it.
#
#   tools/run-example.sh [CMAKE_OPTION...]
#
# Needs cmake, ninja, g++ and rustc; not the test libraries.
# QUARNEL_BUILD_DIR overrides the build directory (default: out/example).
# The options go to the configure step; for a cross build they name the
# toolchain file and the target's rustc, e.g. --toolchain
# cmake/toolchains/aarch64-linux-gnu.cmake -DQUARNEL_RUSTC=..., and the
# example then runs through the build's CMAKE_CROSSCOMPILING_EMULATOR.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QUARNEL_BUILD_DIR:-$root/out/example}

cd "$root"
cmake --preset default -B "$build" -DQUARNEL_TESTS=OFF "$@"
cmake --build "$build"

cache_value() {
    sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"
}

# The emulator is a CMake list: one word per `;`.
IFS=';' read -r -a runner <<<"$(cache_value CMAKE_CROSSCOMPILING_EMULATOR)"
runner_args=()
if ((${#runner[@]})); then
    runner_args=(--runner "${runner[*]}")
fi

status=0
for toolchain in stable nightly; do
    lib=$build/$toolchain/libquarnel_macros.so
    case $toolchain in
        stable) rustc=$(cache_value QUARNEL_RUSTC) ;;
        nightly) rustc=$(cache_value QUARNEL_RUSTC_NIGHTLY) ;;
    esac
    if [[ $toolchain == nightly && ( -z $rustc || ! -f $lib ) ]]; then
        continue  # no nightly toolchain on this machine
    fi
    echo "== example crate, $toolchain: $("$rustc" --version)"
    "$root/examples/run.sh" "${runner_args[@]}" "$lib" "$rustc" || status=1
done
exit "$status"
