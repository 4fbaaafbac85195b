#!/usr/bin/env bash
# The right plug-in runs when several revisions of quarnel share one target
# directory: a git dependency switched from revision A to C and back, then
# two checkouts (A and C) used by two crates in turn. Revision C differs from
# A in one message text, so the error of a bad predicate tells which plug-in
# expanded it.
#
#   examples/cargo-user/revisions.sh [toolchain]
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
toolchain=${1:+"+$1"}

work=$(mktemp -d "${TMPDIR:-/tmp}/quarnel-revisions.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
export CARGO_TARGET_DIR=$work/target CARGO_HOME=$work/cargo-home

fail() {
    echo "revisions.sh: $*" >&2
    exit 1
}

# Revision A is the committed HEAD; C changes one message.
git clone --quiet "$root" "$work/repo"
git -C "$work/repo" rev-parse HEAD >"$work/rev-a"
sed -i 's/"unexpected end of input, "/"unexpected end of input in C, "/' "$work/repo/expand/messages.cpp"
grep -q 'input in C, "' "$work/repo/expand/messages.cpp" || fail "could not mark revision C"
git -C "$work/repo" -c user.name=ci -c user.email=ci@localhost commit --quiet -am "revision C"
git -C "$work/repo" rev-parse HEAD >"$work/rev-c"
git clone --quiet "$work/repo" "$work/checkout-c"
git clone --quiet "$root" "$work/checkout-a"

# A crate whose predicate does not parse, depending on quarnel as $2.
make_crate() {
    mkdir -p "$1/src"
    cat >"$1/Cargo.toml" <<TOML
[package]
name = "revision-user"
version = "0.1.0"
edition = "2021"
publish = false

[dependencies]
$2

[workspace]
TOML
    printf '#[quarnel::asm_cfg(target_arch = )]\nfn f() {}\nfn main() {}\n' >"$1/src/main.rs"
}

# Builds the crate in $1 and checks which revision's message it printed.
expect() {
    local dir=$1 revision=$2 errors
    if errors=$(cd "$dir" && cargo $toolchain build -q 2>&1); then
        fail "a bad predicate compiled in $dir"
    fi
    local message='unexpected end of input, expected'
    [[ $revision == C ]] && message='unexpected end of input in C, expected'
    grep -qF -- "error: $message" <<<"$errors" ||
        fail "$dir: expected the plug-in of revision $revision, got:"$'\n'"$errors"
    echo "   $(basename "$dir"): revision $revision's plug-in ran"
}

echo "== a git dependency switched between two revisions and back"
for revision in A C A; do
    rev=$(cat "$work/rev-${revision,,}")
    make_crate "$work/git-user" "quarnel = { git = \"file://$work/repo\", rev = \"$rev\" }"
    expect "$work/git-user" "$revision"
done

echo "== two checkouts sharing one target directory"
make_crate "$work/user-a" "quarnel = { path = \"$work/checkout-a\" }"
make_crate "$work/user-c" "quarnel = { path = \"$work/checkout-c\" }"
for pair in a:A c:C a:A; do
    expect "$work/user-${pair%%:*}" "${pair##*:}"
done
echo "== revisions: ok"
