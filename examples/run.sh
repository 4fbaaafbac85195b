#!/usr/bin/env bash
# Compiles the example crate with plain rustc, the plug-in passed with
# --extern, and runs it.
#
#   examples/run.sh [--runner CMD] <path/to/libquarnel_macros.so> [rustc]
#
# The rustc must be the toolchain the library was built for (each toolchain
# refuses the others' plug-ins). When that rustc builds for another machine,
# CMD runs the program, split into words at spaces: e.g.
# --runner 'qemu-aarch64-static -L /srv/arm64'.
set -euo pipefail

usage() {
    echo "usage: $0 [--runner CMD] <path/to/libquarnel_macros.so> [rustc]" >&2
    exit 2
}
runner=()
if [[ ${1-} == --runner ]]; then
    (($# >= 2)) || usage
    read -r -a runner <<<"$2"
    shift 2
fi
if [[ $# -lt 1 || $# -gt 2 ]]; then
    usage
fi
lib=$1
rustc=${2:-rustc}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

if [[ ! -f $lib ]]; then
    echo "$0: no plug-in at $lib (build it first, e.g. tools/run-example.sh)" >&2
    exit 1
fi

out=$(mktemp -d "${TMPDIR:-/tmp}/quarnel-example.XXXXXX")
trap 'rm -rf -- "$out"' EXIT

"$rustc" --edition 2021 --extern "quarnel_macros=$lib" "$here/gate/main.rs" -o "$out/gate"
"${runner[@]}" "$out/gate"
