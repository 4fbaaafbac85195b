#!/usr/bin/env bash
# CI stage: the plug-in on Linux for 32-bit x86, where pointers, usize and
# the bridge's lengths are 4 bytes. An x86_64 machine runs i386 programs
# itself, so nothing here is emulated.
#
#   .ci/i386.sh [FOLDER]        (default: out/i386)
#
# 1. Debian's i386 rustc-web 1.96 and cargo-web, and the libraries they load,
#    are unpacked into FOLDER/rust (.ci/debian-rustc.py: nothing i386 is
#    installed), and run by their own dynamic loader.
# 2. CMake builds both plug-ins for that rustc with the i686 cross g++ (the
#    direct one is checked as it is built); the rustc fixtures run through
#    each and compare the two.
# 3. The sample crate, with that cargo: build, run, test, doc, the
#    toolchain's proc-macro server, a bad predicate
#    (examples/cargo-user/check.sh).
#
# Everything it fetches or builds stays in FOLDER; remove it to start afresh.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
top=$(realpath -m "${1:-$root/out/i386}")
jobs=$(( $(nproc) < 4 ? $(nproc) : 4 ))  # at most four cores
export DEBIAN_FRONTEND=noninteractive
apt=(apt-get -o DPkg::Lock::Timeout=600 -q)
mkdir -p "$top"
cd "$top"
start=$(date +%s)
step() { echo "== i386: $* ($(($(date +%s) - start)) s)"; }

# --- Host packages ---------------------------------------------------------------
# The cross g++ makes the plug-in's C++ code and links what rustc builds;
# the 32-bit C runtime runs those programs (build scripts, tests) natively.
step "host packages"
source "$root/.ci/host-packages.sh"
host_packages i386 g++-i686-linux-gnu libc6-i386 lib32gcc-s1

# --- The i386 toolchain -------------------------------------------------------------
step "i386 rustc-web and cargo-web"
"$root/.ci/debian-rustc.py" --arch i386 1.96 "$top/rust"
rust=$top/rust
libs=$rust/usr/lib/i386-linux-gnu:$rust/lib/i386-linux-gnu
# Each program of the toolchain becomes a launcher that starts it with the
# toolchain's own loader and libraries (the machine's loader may be another
# release of the C library). In place, so that the compiler finds them where
# it looks: rustdoc starts the rustc of its own folder for doctests.
for tool in "$rust/usr/bin/rustc" "$rust/usr/bin/rustdoc" "$rust/usr/bin/cargo" \
            "$rust/usr/libexec/rust-analyzer-proc-macro-srv"; do
    if [[ $(head -c 4 "$tool") == $'\x7fELF' ]]; then
        mv -f "$tool" "$tool.i386"
    fi
    printf '#!/bin/sh\nexec "%s" --library-path "%s" --argv0 "%s" "%s" "$@"\n' \
        "$rust/lib/ld-linux.so.2" "$libs" "$tool" "$tool.i386" >"$tool"
    chmod +x "$tool"
done
# The toolchain as check.sh takes it: rustc and rustdoc link with the cross gcc.
mkdir -p bin
for tool in rustc rustdoc; do
    printf '#!/bin/sh\nexec "%s" -C linker=i686-linux-gnu-gcc "$@"\n' "$rust/usr/bin/$tool" >"bin/$tool"
    chmod +x "bin/$tool"
done
ln -sf "$rust/usr/bin/cargo" bin/cargo
ln -sf "$rust/usr/libexec/rust-analyzer-proc-macro-srv" bin/rust-analyzer-proc-macro-srv
bin/rustc -vV | grep -x "host: i686-unknown-linux-gnu"

# --- The plug-ins, and the rustc fixtures through both ----------------------------------
# Only the plug-ins: the simulator, the preview tool and the unit tests are
# for 64-bit machines.
step "plug-ins"
cmake -S "$root" -B build -G Ninja -DCMAKE_BUILD_TYPE=Release \
    --toolchain "$root/cmake/toolchains/i686-linux-gnu.cmake" \
    -DQUARNEL_RUSTC="$rust/usr/bin/rustc" -DQUARNEL_TESTS=OFF -DQUARNEL_WERROR=ON >build-configure.log ||
    { cat build-configure.log; exit 1; }
grep -F "quarnel plug-in for stable:" build-configure.log
cmake --build build --parallel "$jobs" --target quarnel_plugin_stable quarnel_plugin_stable_portable
for lib in build/stable/libquarnel_macros.so build/stable/portable/libquarnel_macros.so; do
    readelf -h "$lib" | grep -qE "^ *Machine: *Intel 80386$" || { echo "$lib is not an i386 library" >&2; exit 1; }
done

step "rustc fixtures, direct and portable"
python3 "$root/tests/rustc/run_fixtures.py" --rustc "$top/bin/rustc" --work "$top/fixtures" -j "$jobs" \
    --lib build/stable/libquarnel_macros.so \
    --compare build/stable/portable/libquarnel_macros.so --names direct portable

# --- Cargo: the sample crate with the i386 cargo --------------------------------------
# Only this toolchain: rustup's folder (its cargo subcommands, such as an
# x86_64 clippy) is neither on PATH nor in CARGO_HOME.
step "sample crate with cargo-web 1.96"
path=$(tr ':' '\n' <<<"$PATH" | grep -vxF -e "$HOME/.cargo/bin" -e "${CARGO_HOME:-$HOME/.cargo}/bin" | paste -sd:)
PATH=$path CARGO_HOME=$top/cargo-home \
CXX_i686_unknown_linux_gnu=i686-linux-gnu-g++ AR_i686_unknown_linux_gnu=i686-linux-gnu-ar \
    "$root/examples/cargo-user/check.sh" --toolchain-path "$top/bin"
step "done"
times  # CPU time: this shell's, then its children's
