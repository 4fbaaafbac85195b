#!/usr/bin/env bash
# CI stage: the plug-in on Linux aarch64, built on this x86_64 machine with
# the cross g++ and tested under qemu user-mode emulation (no binfmt: every
# aarch64 program runs as `qemu-aarch64-static -L SYSROOT PROGRAM`).
#
#   .ci/aarch64.sh [FOLDER]        (default: out/aarch64)
#
# 1. Debian's arm64 rustc-web, its standard library and the libraries they
#    load, and arm64 GoogleTest are unpacked into FOLDER/sysroot (apt-get
#    download + dpkg -x: nothing arm64 is installed on the machine).
# 2. The plug-in and the tests are cross-built with CMake and the aarch64
#    toolchain file; ctest runs the tests, the rustc fixtures included, with
#    the emulated arm64 rustc loading the aarch64 plug-in.
# 3. A user's crate is cross-tested from x86_64 with Cargo
#    (`cargo test --target aarch64-unknown-linux-gnu`): Debian's amd64
#    rustc-web of the same release with the arm64 standard library beside its
#    own, the test programs run under qemu.
#
# Everything it fetches or builds stays in FOLDER; remove it to start afresh.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
top=$(realpath -m "${1:-$root/out/aarch64}")
jobs=$(( $(nproc) < 4 ? $(nproc) : 4 ))  # at most four cores
export DEBIAN_FRONTEND=noninteractive
apt=(apt-get -o DPkg::Lock::Timeout=600 -o APT::Sandbox::User=root -q)
mkdir -p "$top"
cd "$top"
start=$(date +%s)
step() { echo "== aarch64: $* ($(($(date +%s) - start)) s)"; }

# --- Host packages ---------------------------------------------------------------
step "host packages"
source "$root/.ci/host-packages.sh"
host_packages arm64 g++-aarch64-linux-gnu qemu-user-static
# The arm64 package lists, for the downloads below.
apt-cache show rustc-web:arm64 >/dev/null 2>&1 || "${apt[@]}" update

# --- Unpacked packages -------------------------------------------------------------
# Prints the packages that ROOTS need at run time on ARCH, roots included:
# Depends and Pre-Depends, the first of each set of alternatives, a virtual
# package's first provider. SKIP names packages that are not followed (the C
# toolchain rustc asks for: the cross gcc links instead); with
# --not-installed, packages that this machine has are left out as well.
closure() {
    python3 - "$@" <<'EOF'
import re, subprocess, sys
args = sys.argv[1:]
arch = args.pop(0)
not_installed = args[0] == "--not-installed"
if not_installed:
    args.pop(0)
split = args.index("--skip")
roots, skip = args[:split], set(args[split + 1:])

def installed(names):
    out = subprocess.run(["dpkg-query", "-W", "-f=${Package} ${Status}\n", *names],
                         capture_output=True, text=True).stdout
    return {l.split()[0] for l in out.splitlines() if l.endswith(" installed")}

seen, todo = [], list(roots)
while todo:
    batch = [p for p in dict.fromkeys(todo) if p not in seen and p not in skip]
    if not batch:
        break
    seen += batch
    todo = []
    out = subprocess.run(["apt-cache", "depends", "--no-recommends", "--no-suggests", "--no-conflicts",
                          "--no-breaks", "--no-replaces", "--no-enhances", *[f"{p}:{arch}" for p in batch]],
                         capture_output=True, text=True, check=True).stdout
    in_alternatives = taking_provider = False
    for line in out.splitlines():
        if m := re.match(r"^ ( |\|)(?:Pre)?Depends: (<?)([^:>]+)", line):
            alternative, virtual, name = m.groups()
            taking_provider = False
            if not in_alternatives:
                if virtual:
                    taking_provider = True
                else:
                    todo.append(name)
            in_alternatives = alternative == "|"
        elif taking_provider and (m := re.match(r"^    ([^:\s]+)", line)):
            todo.append(m.group(1))
            taking_provider = False
if not_installed:
    have = installed([f"{p}:{arch}" for p in seen])
    seen = [p for p in seen if p not in have]
print("\n".join(seen))
EOF
}

# Downloads PACKAGE:ARCH for each package named on standard input and unpacks
# it into DIR.
unpack() {
    local arch=$1 dir=$2 pkgs
    mapfile -t pkgs
    mkdir -p debs "$dir"
    # A package list older than the mirror names files it no longer has.
    (cd debs && { "${apt[@]}" download "${pkgs[@]/%/:$arch}" >/dev/null ||
        { "${apt[@]}" update && "${apt[@]}" download "${pkgs[@]/%/:$arch}" >/dev/null; }; })
    for pkg in "${pkgs[@]}"; do
        dpkg -x "$(ls debs/"${pkg}"_*_"$arch".deb debs/"${pkg}"_*_all.deb 2>/dev/null | head -n1)" "$dir"
    done
    echo "${#pkgs[@]} packages for $arch in $dir"
}

sysroot=$top/sysroot
hostrust=$top/rustc-amd64
if [[ ! -x $sysroot/usr/bin/rustc ]]; then
    step "arm64 packages"
    rm -rf "$sysroot" "$hostrust" debs  # the amd64 compiler takes its target library from here
    closure arm64 rustc-web libstd-rust-web-dev libgtest-dev libgmock-dev libstdc++6 \
        --skip gcc binutils libc6-dev googletest | unpack arm64 "$sysroot"
fi
if [[ ! -x $hostrust/usr/bin/rustc ]]; then
    step "amd64 rustc-web"
    rm -rf "$hostrust"
    closure amd64 --not-installed rustc-web libstd-rust-web-dev --skip gcc binutils libc6-dev |
        unpack amd64 "$hostrust"
    # The arm64 standard library beside the compiler's own: a cross target.
    cp -a "$sysroot/usr/lib/rustlib/aarch64-unknown-linux-gnu" "$hostrust/usr/lib/rustlib/"
fi
rm -rf debs

# --- Commands --------------------------------------------------------------------
# The emulated arm64 rustc, linking with the cross gcc; and the amd64 rustc.
# Each takes its sysroot from where its own libraries lie, so their library
# path points into the folder (for the emulated one, a path in the emulated
# machine's root would name /usr).
mkdir -p bin
qemu=(qemu-aarch64-static -L "$sysroot")
cat >bin/rustc-arm64 <<EOF
#!/bin/sh
exec ${qemu[*]} -E LD_LIBRARY_PATH="$sysroot/usr/lib/aarch64-linux-gnu" \\
    "$sysroot/usr/bin/rustc" -C linker=aarch64-linux-gnu-gcc "\$@"
EOF
for tool in rustc rustdoc; do
    cat >bin/$tool-amd64 <<EOF
#!/bin/sh
LD_LIBRARY_PATH="$hostrust/usr/lib/x86_64-linux-gnu\${LD_LIBRARY_PATH:+:\$LD_LIBRARY_PATH}" exec "$hostrust/usr/bin/$tool" "\$@"
EOF
done
chmod +x bin/rustc-arm64 bin/rustc-amd64 bin/rustdoc-amd64
bin/rustc-arm64 --version
bin/rustc-amd64 --version

# --- CMake: cross build, ctest under emulation --------------------------------------
step "cross build"
cmake -S "$root" -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    --toolchain "$root/cmake/toolchains/aarch64-linux-gnu.cmake" \
    -DQUARNEL_TARGET_SYSROOT="$sysroot" \
    -DQUARNEL_RUSTC="$top/bin/rustc-arm64" \
    -DQUARNEL_TESTS=ON -DQUARNEL_WERROR=ON >build-configure.log ||
    { cat build-configure.log; exit 1; }
cmake --build build --parallel "$jobs"
readelf -h build/stable/libquarnel_macros.so | grep -E "^ *Machine: *AArch64$"

step "ctest under qemu"
# Left out: the Cargo package's test, which drives the host's toolchains
# (step 3 below is this target's Cargo run); and the round trip of every
# rustc fixture through the preview tool, a third of this stage's CPU time
# for text that is the same on every machine (the tool's own golden cases
# and the sample's round trip run here).
ctest --test-dir build --output-on-failure --no-tests=error --parallel "$jobs" \
    --label-exclude cargo --exclude-regex '^preview\.roundtrip\.fixtures$'

step "example under qemu"
"$root/examples/run.sh" --runner "${qemu[*]}" build/stable/libquarnel_macros.so bin/rustc-arm64

# --- Cargo: a user's crate cross-tested from x86_64 ----------------------------------
step "cargo test --target aarch64-unknown-linux-gnu"
rm -rf crate
mkdir crate
cp -R "$root/examples/cargo-user/Cargo.toml" "$root/examples/cargo-user/src" crate/
sed -i "s|^quarnel = .*|quarnel = { path = \"$root\" }|" crate/Cargo.toml
grep -qF "path = \"$root\"" crate/Cargo.toml
(
    cd crate
    export RUSTC=$top/bin/rustc-amd64 RUSTDOC=$top/bin/rustdoc-amd64 CARGO_TARGET_DIR=$top/cargo-target CARGO_HOME=$top/cargo-home
    export CARGO_TARGET_AARCH64_UNKNOWN_LINUX_GNU_LINKER=aarch64-linux-gnu-gcc
    export CARGO_TARGET_AARCH64_UNKNOWN_LINUX_GNU_RUNNER="${qemu[*]}"
    cargo test --offline --target aarch64-unknown-linux-gnu
    cargo run --offline --target aarch64-unknown-linux-gnu
)
step "done"
times  # CPU time: this shell's, then its children's
