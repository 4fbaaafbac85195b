#!/usr/bin/env bash
# Uses the sample crate the way a user would, with Cargo: build, run, test
# (unit tests and doctests), doc (quarnel's attribute page) and clippy on each
# toolchain in turn, all in one target directory, and the toolchain's
# proc-macro server loads the plug-in as rust-analyzer would (from Cargo's
# artifact message) and expands with it; then checks that going back
# to the first toolchain rebuilds nothing, and that a bad predicate fails with
# the attribute's message.
#
#   examples/cargo-user/check.sh [--git] [toolchain...]
#   examples/cargo-user/check.sh [--git] --toolchain-path DIR
#
# The toolchains default to stable, and nightly when rustup has it. With
# --toolchain-path, the one toolchain is the `cargo`, `rustc` and `rustdoc`
# in DIR (put first on PATH), and its proc-macro server is
# DIR/rust-analyzer-proc-macro-srv if there is one (as .ci/debian-rustc.py
# makes them). What a toolchain lacks (clippy, a proc-macro server) is
# skipped, and says so. The crate is copied to a temporary directory; its
# dependency on quarnel points at this checkout, or with --git at a git clone
# of its committed HEAD (as a `git = "file://..."` dependency, which needs no
# network).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)

mode=path
toolchain_path=
while (($#)); do
    case $1 in
        --git) mode=git ;;
        --toolchain-path) toolchain_path=$(cd "${2:?--toolchain-path needs a folder}" && pwd); shift ;;
        *) break ;;
    esac
    shift
done
toolchains=("$@")
if [[ -n $toolchain_path ]]; then
    ((${#toolchains[@]} == 0)) || { echo "check.sh: --toolchain-path takes no toolchain names" >&2; exit 2; }
    export PATH=$toolchain_path:$PATH
    toolchains=("")  # cargo as found on PATH
elif ((${#toolchains[@]} == 0)); then
    if command -v rustup >/dev/null; then
        toolchains=(stable)
        rustup run nightly rustc --version >/dev/null 2>&1 && toolchains+=(nightly)
    else
        toolchains=("")  # cargo as found on PATH
    fi
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/quarnel-cargo.XXXXXX")
# The checkout's lock file, when it is moved aside (below), goes back.
trap '[[ -f $work/Cargo.lock ]] && mv -f -- "$work/Cargo.lock" "$root/Cargo.lock"; rm -rf -- "$work"' EXIT
export CARGO_TARGET_DIR=$work/target

case $mode in
    path) dependency="quarnel = { path = \"$root\" }" ;;
    git)
        git clone --quiet "$root" "$work/quarnel"
        dependency="quarnel = { git = \"file://$work/quarnel\" }"
        # Keep the git checkouts of this run out of the user's Cargo home.
        export CARGO_HOME=$work/cargo-home
        ;;
esac

# Copies a crate and points its quarnel dependency at $dependency.
make_crate() {
    local from=$1 to=$2
    mkdir -p "$to"
    cp -R "$from/Cargo.toml" "$from/src" "$to/"
    sed -i "s|^quarnel = .*|$dependency|" "$to/Cargo.toml"
    grep -qF "$dependency" "$to/Cargo.toml"
}
make_crate "$here" "$work/crate"

# A crate whose predicate does not parse, and an attribute on a struct.
mkdir -p "$work/bad-template/src"
cp "$here/Cargo.toml" "$work/bad-template/"
cat >"$work/bad-template/src/main.rs" <<'EOF'
use quarnel::asm_cfg;

#[asm_cfg(target_arch = )]
fn f() {}

#[asm_cfg(unix)]
struct S;

fn main() {}
EOF
rm -f "$work/bad-template/src/lib.rs"
sed -i 's/^name = .*/name = "cargo-user-bad"/' "$work/bad-template/Cargo.toml"
make_crate "$work/bad-template" "$work/bad"

fail() {
    echo "check.sh: $*" >&2
    exit 1
}

# Runs clippy where the toolchain has it. A toolchain folder must hold its
# own: cargo would take any cargo-clippy on PATH (rustup's runs another
# compiler, which refuses this one's libraries).
clippy_on() {
    local toolchain=$1
    shift
    if [[ -n $toolchain_path && ! -x $toolchain_path/cargo-clippy ]]; then
        echo "(no clippy in $toolchain_path; skipped)"
    elif cargo_on "$toolchain" clippy --version >/dev/null 2>&1; then
        cargo_on "$toolchain" clippy "$@"
    else
        echo "(no clippy for ${toolchain:-this cargo}; skipped)"
    fi
}

# The toolchain's proc-macro server, or nothing if it has none.
server_of() {
    local toolchain=$1 sysroot
    if [[ -n $toolchain_path ]]; then
        [[ -x $toolchain_path/rust-analyzer-proc-macro-srv ]] && echo "$toolchain_path/rust-analyzer-proc-macro-srv"
        return 0
    fi
    sysroot=$(if [[ -n $toolchain ]]; then rustup run "$toolchain" rustc --print sysroot; else rustc --print sysroot; fi)
    [[ -x $sysroot/libexec/rust-analyzer-proc-macro-srv ]] && echo "$sysroot/libexec/rust-analyzer-proc-macro-srv"
    return 0
}

cargo_on() {
    local toolchain=$1
    shift
    if [[ -n $toolchain ]]; then
        cargo "+$toolchain" "$@"
    else
        cargo "$@"
    fi
}

for toolchain in "${toolchains[@]}"; do
    echo "== $mode dependency, ${toolchain:-${toolchain_path:-cargo}}: $(cargo_on "$toolchain" --version)"
    cd "$work/crate"
    cargo_on "$toolchain" build
    # rust-analyzer's view: the plug-in named by Cargo's artifact message,
    # loaded into the toolchain's proc-macro server.
    server=$(server_of "$toolchain")
    if [[ -n $server ]]; then
        cargo_on "$toolchain" build -q --message-format=json >"$work/messages.json"
        python3 "$here/proc_macro_srv.py" --server "$server" "$work/messages.json"
    else
        echo "(no proc-macro server in ${toolchain:-$(command -v rustc)}'s toolchain; skipped)"
    fi
    out=$(cargo_on "$toolchain" run -q)
    grep -qx ok <<<"$out" || fail "cargo run printed: $out"
    cargo_on "$toolchain" test -q
    cargo_on "$toolchain" doc -q
    page=$CARGO_TARGET_DIR/doc/quarnel/attr.asm_cfg.html
    [[ -f $page ]] || fail "cargo doc made no page for the attribute asm_cfg"
    for want in 'Attribute Macro' 'asm_cfg' 'rdtsc'; do
        grep -qF -- "$want" "$page" || fail "$page lacks \`$want\`"
    done
    clippy_on "$toolchain" -q -- -D warnings

    cd "$work/bad"
    if errors=$(cargo_on "$toolchain" build -q 2>&1); then
        fail "a bad predicate compiled"
    fi
    # Each message, then where it points: the first lines of each error.
    for want in $'error: unexpected end of input, expected an expression\n --> src/main.rs:3:1' \
                '#[asm_cfg(target_arch = )]' \
                $'error: custom attribute panicked\n --> src/main.rs:6:1' \
                'message: not implemented'; do
        [[ $errors == *"$want"* ]] || fail "the errors lack \`$want\`:"$'\n'"$errors"
    done
done

# Back to the first toolchain: everything it built is still there.
cd "$work/crate"
again=$(cargo_on "${toolchains[0]}" build 2>&1)
if grep -q Compiling <<<"$again"; then
    fail "going back to ${toolchains[0]:-cargo} rebuilt something:"$'\n'"$again"
fi

# The package's own tests (its doctests), lints (the build script included)
# and documentation, in the same target directory; Cargo lists the crate as
# a procedural-macro target.
if [[ $mode == path ]]; then
    cd "$root"
    # An older cargo cannot read the lock file that a newer one wrote (cargo
    # 0.66 and format 4). The package has no dependencies: these steps may
    # use a lock file of their own, and the checkout's comes back at exit.
    if [[ -f Cargo.lock ]] && ! cargo_on "${toolchains[0]}" metadata -q --format-version 1 >/dev/null 2>&1; then
        mv -- Cargo.lock "$work/Cargo.lock"
    fi
    cargo_on "${toolchains[0]}" test -q
    clippy_on "${toolchains[0]}" -q --all-targets -- -D warnings
    rm -rf "$CARGO_TARGET_DIR/doc/quarnel"
    cargo_on "${toolchains[0]}" doc -q
    grep -qF 'Attribute Macro' "$CARGO_TARGET_DIR/doc/quarnel/attr.asm_cfg.html" ||
        fail "quarnel's own documentation shows no attribute page"
    metadata=$(cargo_on "${toolchains[0]}" metadata --no-deps --format-version 1)
    grep -qF '"kind":["proc-macro"]' <<<"$metadata" || fail "cargo metadata lists no proc-macro target"
fi
echo "== $mode dependency: ok (${toolchain_path:-${toolchains[*]}})"
