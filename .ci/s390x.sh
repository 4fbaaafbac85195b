#!/usr/bin/env bash
# CI stage: the plug-in on Linux for s390x, a big-endian machine, built on
# this x86_64 machine with the cross g++ and run under qemu user-mode
# emulation. Debian has only rustc-web 1.85 for s390x, older than the direct
# bridge's range, so the plug-in takes the portable path.
#
#   .ci/s390x.sh [FOLDER]        (default: out/s390x)
#
# 1. Debian's s390x rustc-web 1.85 (with its cargo-web, not used here), the
#    libraries they load and s390x GoogleTest are unpacked into FOLDER/rust,
#    an s390x machine's root (.ci/debian-rustc.py; apt-get download and
#    dpkg -x: nothing s390x is installed).
# 2. The bridge client's tests (quarnel_bridge_tests: buffers, the wire,
#    requests) run under qemu: the wire is little-endian on every machine,
#    and here a byte-order fault shows directly.
# 3. CMake builds the plug-in for the emulated rustc; the rustc fixtures run
#    through it, those whose syntax 1.85 accepts.
# 4. The sample crate, with that toolchain (and this machine's cargo): build,
#    run, test, doc, the toolchain's proc-macro server, a bad predicate
#    (examples/cargo-user/check.sh).
#
# This machine has no binfmt_misc entry for s390x, so it cannot start an
# s390x program by itself; but Cargo starts build scripts and tests, rustdoc
# starts rustc and doctests, each by its path. So every s390x program that
# something starts is a launcher, a shell script that runs it under qemu: the
# toolchain's own programs, and every program the cross gcc links for rustc
# (FOLDER/bin/cc).
#
# Everything it fetches or builds stays in FOLDER; remove it to start afresh.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
top=$(realpath -m "${1:-$root/out/s390x}")
jobs=$(( $(nproc) < 4 ? $(nproc) : 4 ))  # at most four cores
export DEBIAN_FRONTEND=noninteractive
apt=(apt-get -o DPkg::Lock::Timeout=600 -q)
[[ $(id -u) == 0 ]] && apt+=(-o APT::Sandbox::User=root)
mkdir -p "$top"
cd "$top"
start=$(date +%s)
step() { echo "== s390x: $* ($(($(date +%s) - start)) s)"; }

# --- Host packages ---------------------------------------------------------------
step "host packages"
source "$root/.ci/host-packages.sh"
host_packages s390x g++-s390x-linux-gnu qemu-user-static

# --- The s390x toolchain -------------------------------------------------------------
step "s390x rustc-web"
"$root/.ci/debian-rustc.py" --arch s390x 1.85 "$top/rust"
rust=$top/rust
if [[ ! -f $rust/usr/lib/s390x-linux-gnu/libgtest.a ]]; then
    rm -rf debs && mkdir debs
    (cd debs && "${apt[@]}" download libgtest-dev:s390x >/dev/null)
    dpkg -x debs/libgtest-dev_*_s390x.deb "$rust"
    rm -rf debs
fi
qemu="qemu-s390x-static -L $rust"
libs=$rust/usr/lib/s390x-linux-gnu:$rust/lib/s390x-linux-gnu
# The toolchain's programs as launchers, in place: rustdoc starts the rustc
# of its own folder for doctests.
for tool in "$rust/usr/bin/rustc" "$rust/usr/bin/rustdoc" "$rust/usr/libexec/rust-analyzer-proc-macro-srv"; do
    if [[ $(head -c 4 "$tool") == $'\x7fELF' ]]; then
        mv -f "$tool" "$tool.s390x"
    fi
    printf '#!/bin/sh\nexec %s -E LD_LIBRARY_PATH="%s" -0 "%s" "%s" "$@"\n' \
        "$qemu" "$libs" "$tool" "$tool.s390x" >"$tool"
    chmod +x "$tool"
done
mkdir -p bin
cat >bin/cc <<EOF
#!/bin/sh
# Links with the s390x cross gcc. An executable comes out as a launcher that
# runs the linked program (beside it, .s390x) under qemu; a shared object as
# it is.
out= shared= prev=
for arg in "\$@"; do
    [ "\$prev" = -o ] && out=\$arg
    [ "\$arg" = -shared ] && shared=1
    prev=\$arg
done
s390x-linux-gnu-gcc "\$@" || exit
[ -z "\$shared" ] && [ -n "\$out" ] || exit 0
mv -f "\$out" "\$out.s390x"
printf '#!/bin/sh\\nexec $qemu "%s" "\$@"\\n' "\$out.s390x" >"\$out"
chmod +x "\$out"
EOF
for tool in rustc rustdoc; do
    printf '#!/bin/sh\nexec "%s" -C linker="%s" "$@"\n' "$rust/usr/bin/$tool" "$top/bin/cc" >"bin/$tool"
done
chmod +x bin/cc bin/rustc bin/rustdoc
# Cargo itself is this machine's: under qemu, a cargo that starts many
# programs from many threads was seen to hang (fork in an emulated threaded
# program), and what it drives is the s390x toolchain all the same.
ln -sf "$(rustup which cargo 2>/dev/null || command -v cargo)" bin/cargo
ln -sf "$rust/usr/libexec/rust-analyzer-proc-macro-srv" bin/rust-analyzer-proc-macro-srv
bin/rustc -vV | grep -x "host: s390x-unknown-linux-gnu"

# --- Cross build: the bridge tests and the plug-in ------------------------------------
step "cross build"
cmake -S "$root" -B build -G Ninja -DCMAKE_BUILD_TYPE=Release \
    --toolchain "$root/cmake/toolchains/s390x-linux-gnu.cmake" \
    -DQUARNEL_TARGET_SYSROOT="$rust" -DQUARNEL_RUSTC="$rust/usr/bin/rustc" \
    -DQUARNEL_TESTS=ON -DQUARNEL_WERROR=ON >build-configure.log ||
    { cat build-configure.log; exit 1; }
# A machine the direct path was not tested on gets the portable path, for
# that reason, whatever its rustc's release.
grep -F "runs on s390x (big-endian): its plug-in takes the portable path" build-configure.log
grep -F "quarnel plug-in for stable:" build-configure.log
cmake --build build --parallel "$jobs" --target quarnel_bridge_tests quarnel_plugin_stable
readelf -h build/stable/libquarnel_macros.so | grep -qE "^ *Machine: *IBM S/390$"

step "bridge tests under qemu"
$qemu build/tests/quarnel_bridge_tests --gtest_brief=1

step "rustc fixtures under qemu"
python3 "$root/tests/rustc/run_fixtures.py" --rustc "$top/bin/rustc" --work "$top/fixtures" -j "$jobs" \
    --lib build/stable/libquarnel_macros.so

# --- Cargo: the sample crate with the s390x toolchain ----------------------------------
# Only this toolchain: rustup's folder (its cargo subcommands, such as an
# x86_64 clippy) is neither on PATH nor in CARGO_HOME.
step "sample crate with rustc-web 1.85"
path=$(tr ':' '\n' <<<"$PATH" | grep -vxF -e "$HOME/.cargo/bin" -e "${CARGO_HOME:-$HOME/.cargo}/bin" | paste -sd:)
PATH=$path CARGO_HOME=$top/cargo-home \
CXX_s390x_unknown_linux_gnu=s390x-linux-gnu-g++ AR_s390x_unknown_linux_gnu=s390x-linux-gnu-ar \
    "$root/examples/cargo-user/check.sh" --toolchain-path "$top/bin" 2>&1 | tee check.log
grep -F "this rustc runs on s390x (big-endian); using the portable path" check.log
step "done"
times  # CPU time: this shell's, then its children's
