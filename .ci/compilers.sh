#!/usr/bin/env bash
# CI stage: the plug-in alone (no tests, no tools) built with the oldest and
# the newest compilers quarnel supports, warnings as errors, each build loaded
# in rustc by the example. The default g++ and clang++ 16 build everything
# elsewhere in .ci/run.
#
#   .ci/compilers.sh [compiler...]    default: g++-11 clang++-14 clang++-15 clang++-19
#
# Installs the Debian package of a compiler that is missing (g++-N, clang-N).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

compilers=("$@")
((${#compilers[@]})) || compilers=(g++-11 clang++-14 clang++-15 clang++-19)

missing=()
for cxx in "${compilers[@]}"; do
    command -v "$cxx" >/dev/null && continue
    case $cxx in
        g++-*) missing+=("$cxx") ;;
        clang++-*) missing+=("clang-${cxx#clang++-}") ;;
        *) echo "$0: $cxx is not installed, and there is no package to install for it" >&2; exit 1 ;;
    esac
done
if ((${#missing[@]})); then
    echo "== installing: ${missing[*]}"
    apt-get update
    apt-get install -y --no-install-recommends "${missing[@]}"
fi

jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}
for cxx in "${compilers[@]}"; do
    echo "== plug-in alone, $cxx"
    build=out/plugin-$cxx
    CXX=$cxx cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARNEL_WERROR=ON \
        -DQUARNEL_TESTS=OFF -DQUARNEL_NIGHTLY=OFF
    cmake --build "$build" --parallel "$jobs" --target quarnel_plugin_stable
    examples/run.sh "$build/stable/libquarnel_macros.so"
done
