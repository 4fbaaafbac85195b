#!/usr/bin/env bash
# Configures and builds the default preset, then runs every test through
# ctest: the C++ unit and simulator tests, and the real-rustc suite against
# the plug-in built for each toolchain (stable, and nightly when installed).
#
#   tools/test-all.sh [extra ctest arguments]
#
# QUARNEL_BUILD_DIR overrides the build directory (default: out/default).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QUARNEL_BUILD_DIR:-$root/out/default}
jobs=$(nproc 2>/dev/null || echo 2)

cd "$root"
cmake --preset default -B "$build"
cmake --build "$build" --parallel "$jobs"
ctest --test-dir "$build" --output-on-failure --no-tests=error --parallel "$jobs" "$@"
