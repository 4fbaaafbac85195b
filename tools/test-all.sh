#!/usr/bin/env bash
# Configures and builds the default preset, then runs every test through
# ctest: the C++ unit and simulator tests, and the real-rustc suite against
# the plug-in built for each toolchain (stable, and nightly when installed).
#
#   tools/test-all.sh [-j N] [extra ctest arguments]
#
# -j N caps the parallel jobs of both the build and ctest; without it,
# CMAKE_BUILD_PARALLEL_LEVEL does, else the number of processors.
# QUARNEL_BUILD_DIR overrides the build directory (default: out/default).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QUARNEL_BUILD_DIR:-$root/out/default}
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}
case ${1-} in
    -j) jobs=${2:?"-j needs a number"}; shift 2 ;;
    -j*) jobs=${1#-j}; shift ;;
esac
if [[ ! $jobs =~ ^[1-9][0-9]*$ ]]; then
    echo "$0: the job limit must be a positive number, not '$jobs'" >&2
    exit 2
fi

cd "$root"
cmake --preset default -B "$build"
cmake --build "$build" --parallel "$jobs"
ctest --test-dir "$build" --output-on-failure --no-tests=error --parallel "$jobs" "$@"
