#!/usr/bin/env bash
# CI stage: the portable path on the compilers a user may have besides
# rustup's, Debian 12's rustc 1.63 (with its cargo 0.66) and rustc-web 1.85
# and 1.96, unpacked into FOLDER without installing them.
#
#   .ci/portable.sh [FOLDER]        (default: out/portable)
#
# 1. The rustc fixtures through the portable plug-in on 1.63 and 1.85, which
#    the direct path does not serve, and on 1.96 through both plug-ins,
#    compared (run_fixtures.py --compare). One CMake build makes them: the
#    C++ archives are compiled once, and each reconfigure for another rustc
#    only links src/lib.rs again. (Stable and nightly are the default
#    preset's: its rustc.fixtures tests run every fixture through the
#    portable plug-in too, compared with the direct one.)
# 2. The sample crate through Cargo on each of them
#    (examples/cargo-user/check.sh: build, run, test, doc, a bad predicate);
#    the build script picks the portable path on 1.63 and 1.85, and the
#    direct one on 1.96 once its probe passes.
# 3. The proc-macro servers of 1.85 and 1.96 list and expand the attribute,
#    from the plug-in Cargo built (step 2), and 1.96's from both plug-ins of
#    step 1 as well.
#
# Everything it fetches or builds stays in FOLDER; the unpacked compilers
# are reused while their packages stay the same.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
top=$(realpath -m "${1:-$root/out/portable}")
jobs=$(( $(nproc) < 4 ? $(nproc) : 4 ))  # at most four cores
export CARGO_BUILD_JOBS=$jobs
mkdir -p "$top"
start=$(date +%s)
step() { echo "== portable: $* ($(($(date +%s) - start)) s)"; }

# --- Debian's compilers ----------------------------------------------------------
for release in 1.63 1.85 1.96; do
    step "Debian's rustc $release"
    "$root/.ci/debian-rustc.py" "$release" "$top/rustc-$release"
    "$top/rustc-$release/bin/rustc" --version
done

# --- Fixtures ------------------------------------------------------------------------
build=$top/build
fixtures() {
    local release=$1
    shift
    python3 "$root/tests/rustc/run_fixtures.py" --rustc "$top/rustc-$release/bin/rustc" -j "$jobs" \
        --work "$top/fixtures-$release" --extra-run-pass "example=$root/examples/gate/main.rs" "$@"
}
for release in 1.63 1.85 1.96; do
    step "fixtures, rustc $release"
    bridge=portable targets=(quarnel_plugin_stable)
    if [[ $release == 1.96 ]]; then  # in the direct range: both plug-ins
        bridge=auto targets+=(quarnel_plugin_stable_portable)
    fi
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARNEL_WERROR=ON \
        -DQUARNEL_TESTS=OFF -DQUARNEL_NIGHTLY=OFF -DQUARNEL_BRIDGE=$bridge \
        -DQUARNEL_RUSTC="$top/rustc-$release/bin/rustc" >"$top/configure-$release.log" ||
        { cat "$top/configure-$release.log"; exit 1; }
    # Ninja refuses to load the dep-info of a plug-in that rustc 1.63 or 1.85
    # wrote (it names the dep-info file as a second output): the plug-ins
    # are linked again for each rustc anyway.
    rm -f "$build"/CMakeFiles/d/*.d
    cmake --build "$build" --parallel "$jobs" --target "${targets[@]}"
    if [[ $bridge == portable ]]; then
        fixtures "$release" --lib "$build/stable/libquarnel_macros.so"
    else
        fixtures "$release" --lib "$build/stable/libquarnel_macros.so" \
            --compare "$build/stable/portable/libquarnel_macros.so" --names direct portable
        step "proc-macro server of rustc $release"
        for plugin in "$build/stable/libquarnel_macros.so" "$build/stable/portable/libquarnel_macros.so"; do
            python3 "$root/examples/cargo-user/proc_macro_srv.py" \
                --server "$top/rustc-$release/bin/rust-analyzer-proc-macro-srv" --plugin "$plugin"
        done
    fi
done

# --- Cargo -----------------------------------------------------------------------------
for release in 1.63 1.85 1.96; do
    step "Cargo, rustc $release"
    "$root/examples/cargo-user/check.sh" --toolchain-path "$top/rustc-$release/bin"
done
step "done"
times  # CPU time: this shell's, then its children's
