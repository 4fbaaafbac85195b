#!/usr/bin/env bash
# Runs the corpus of real crates against one plug-in: every function with a
# body in each crate is annotated with #[::quarnel_macros::asm_cfg(PRED)], the
# crate is built with the plug-in, and its own tests are run.
#
#   tools/corpus.sh [--findings FILE] [--corpus DIR] [--any-run] SO
#
# SO is the plug-in built for the default (stable) toolchain, the one cargo
# uses. Steps, each timed:
#   1. the crates' Debian source packages, installed only when one is missing
#      (apt-get; needs root then);
#   2. the corpus's own self-test of its annotator, with SO;
#   3. PRED = all(): every crate builds and every test that passes without
#      the attribute passes with it;
#   4. PRED = any(): every crate builds, except the crates the corpus marks
#      `any=xfail` (functions returning `impl Trait`, whose fallback body
#      cannot have that type), which must fail with type errors only.
#      With --any-run the tests are run too and must panic "not implemented".
# --findings FILE writes, for every failing step, the crate, file:line, the
# compile error or panic and the source construct there (markdown).
# --corpus DIR: default $QUARNEL_CORPUS, else shared/corpus beside the
# repository. Logs stay in $CORPUS_WORK (default: a fresh temporary folder).
# The last line is `N passed, M failed` over the steps; exit 0 iff M is 0.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
corpus=${QUARNEL_CORPUS:-$(dirname "$root")/shared/corpus}
findings=""
any_run=0
usage() { sed -n '2,/^set /{/^set /d;s/^# \{0,1\}//;p}' "$0" >&2; exit 64; }
while (($#)); do
    case $1 in
        --findings) findings=${2:?--findings needs a file}; shift 2 ;;
        --corpus) corpus=${2:?--corpus needs a folder}; shift 2 ;;
        --any-run) any_run=1; shift ;;
        -h|--help) usage ;;
        -*) echo "corpus.sh: unknown option $1" >&2; usage ;;
        *) break ;;
    esac
done
(($# == 1)) || usage
so=$1
[[ -f $so ]] || { echo "corpus.sh: no such plug-in: $so" >&2; exit 64; }
so=$(cd "$(dirname "$so")" && pwd)/$(basename "$so")
[[ -d $corpus && -x $corpus/run_corpus.sh ]] || { echo "corpus.sh: no corpus at $corpus" >&2; exit 64; }
corpus=$(cd "$corpus" && pwd)

if ! command -v cargo >/dev/null && [[ -x ${CARGO_HOME:-$HOME/.cargo}/bin/cargo ]]; then
    export PATH="${CARGO_HOME:-$HOME/.cargo}/bin:$PATH"
fi

if [[ -n ${CORPUS_WORK:-} ]]; then
    work=$CORPUS_WORK
    rm -rf -- "$work/all" "$work/any" "$work/selftest.log"
    mkdir -p "$work"
else
    work=$(mktemp -d "${TMPDIR:-/tmp}/quarnel-corpus.XXXXXX")
    trap 'rm -rf -- "$work"' EXIT
fi
work=$(cd "$work" && pwd)

passed=0 failed=0
declare -a step_names=() step_results=()
t_start=$(date +%s)
# step NAME COMMAND...: runs one step with its output on the terminal and in
# $work/NAME.log; records PASS/FAIL and the time taken.
step() {
    local name=$1; shift
    local t0 rc
    t0=$(date +%s)
    echo "== corpus: $name"
    "$@" 2>&1 | tee "$work/$name.log"
    rc=${PIPESTATUS[0]}
    local took=$(( $(date +%s) - t0 ))
    if ((rc == 0)); then
        passed=$((passed + 1)); step_results+=("PASS ${took}s")
    else
        failed=$((failed + 1)); step_results+=("FAIL ${took}s (exit $rc)")
    fi
    step_names+=("$name")
    echo "== corpus: $name: ${step_results[-1]}"
}

# 1. Sources: the registry folder of every listed crate must exist.
registry=${REGISTRY:-/usr/share/cargo/registry}
missing_crates() {
    sed 's/#.*//' "$corpus/crates.txt" | awk 'NF{print $1}' | while read -r c; do
        [[ -d $registry/$c ]] || echo "$c"
    done
}
install_sources() {
    local missing
    missing=$(missing_crates)
    if [[ -z $missing ]]; then
        echo "crate sources present in $registry"
        return 0
    fi
    echo "missing crate sources: $missing"
    export DEBIAN_FRONTEND=noninteractive
    # A fresh machine may have no package lists yet.
    "$corpus/install_deps.sh" || { apt-get update && "$corpus/install_deps.sh"; } || return 1
    missing=$(missing_crates)
    [[ -z $missing ]] || { echo "still missing after the install: $missing"; return 1; }
}
step sources install_sources

# 2 to 4. The corpus's own scripts.
step selftest "$corpus/selftest.sh" "$so"
step all env WORK_DIR="$work/all" KEEP_WORK=1 "$corpus/run_corpus.sh" "$so" 'all()'
if ((any_run)); then
    step any env WORK_DIR="$work/any" KEEP_WORK=1 ANY_RUN=1 "$corpus/run_corpus.sh" "$so" 'any()'
else
    step any env WORK_DIR="$work/any" KEEP_WORK=1 "$corpus/run_corpus.sh" "$so" 'any()'
fi

total=$(( $(date +%s) - t_start ))
echo "== corpus: summary (plug-in $so, corpus $corpus, ${total}s in all)"
for i in "${!step_names[@]}"; do
    printf '   %-9s %s\n' "${step_names[$i]}" "${step_results[$i]}"
done

# --- Findings: what failed, where, and on what source ----------------------
if [[ -n $findings ]]; then
    python3 - "$work" "$so" "$findings" "${step_names[@]}" -- "${step_results[@]}" <<'PYTHON'
import re
import sys
from pathlib import Path

work, so, out = Path(sys.argv[1]), sys.argv[2], Path(sys.argv[3])
rest = sys.argv[4:]
sep = rest.index("--")
steps = list(zip(rest[:sep], rest[sep + 1:]))

LOCATION = re.compile(r"^\s*--> (\S+?):(\d+):(\d+)")
CRATE_LINE = re.compile(r"^(\S+)\s+annotated=\S+\s+build=(\S+)\s.*\s(PASS|FAIL)$")


def source_excerpt(src_root, rel, line, panic):
    """The source line at the location; for a panic (reported at the
    attribute) the lines down to the function's signature."""
    path = src_root / rel
    try:
        lines = path.read_text(encoding="utf-8", errors="replace").splitlines()
    except OSError:
        return None
    i = line - 1
    if not 0 <= i < len(lines):
        return None
    if not panic:
        return lines[i].strip()[:160]
    picked = []
    for text in lines[i + 1:i + 40]:
        t = text.strip()
        if not picked and (t.startswith(("//", "#[", "#!")) or not t):
            continue  # doc comments and other attributes before the signature
        picked.append(t)
        if t.endswith(("{", ";")) or len(picked) > 6:
            break
    return " ".join(picked)[:160]


def errors_of(log, src_root):
    """(message, help, file, line, construct) for every error block of a cargo log."""
    found = []
    lines = log.read_text(encoding="utf-8", errors="replace").splitlines()
    for n, text in enumerate(lines):
        if not text.startswith("error") or re.match(r"error: (could not compile|aborting due)", text):
            continue
        if text.startswith("error: test failed"):
            continue
        loc = help_ = None
        for follow in lines[n + 1:n + 40]:
            if follow.startswith(("error", "warning")):
                break
            m = LOCATION.match(follow)
            if m and loc is None:
                loc = (m.group(1), int(m.group(2)))
            h = re.match(r"^\s*= help: (.*)", follow)
            if h and help_ is None:
                help_ = h.group(1)
        message = text.split(": ", 1)[1] if ": " in text else text
        construct = None
        if loc:
            construct = source_excerpt(src_root, loc[0], loc[1], "panicked" in message)
        found.append((message, help_, loc, construct))
    return found


def failing_tests(log):
    """`- name: where it panicked: message` for the first failing tests of a test log."""
    lines = log.read_text(encoding="utf-8", errors="replace").splitlines()
    out = []
    for n, text in enumerate(lines):
        m = re.match(r"^---- (\S+) stdout ----$", text)
        if not m:
            continue
        where = message = ""
        for follow in lines[n + 1:n + 8]:
            p = re.match(r"^thread '.*' \(?\d*\)? ?panicked at (\S+):$", follow)
            if p:
                where = p.group(1)
            elif where and follow.strip():
                message = follow.strip()
                break
        out.append(f"- {m.group(1)}: panicked at {where or '?'}: {message[:160]}")
        if len(out) == 10:
            break
    return out


report = ["# Corpus findings", "",
          f"Plug-in: `{so}`. Written by `tools/corpus.sh --findings`; every run overwrites it.", "",
          "| step | result |", "|---|---|"]
report += [f"| {name} | {result} |" for name, result in steps]
report.append("")

selftest = work / "selftest.log"
if selftest.exists():
    bad = [l for l in selftest.read_text(errors="replace").splitlines() if l.startswith("FAIL")]
    if bad:
        report += ["## selftest", ""] + [f"- {l}" for l in bad] + [""]

if all(result.startswith("PASS") for _, result in steps):
    report += ["Every step passed: nothing to report.", ""]

for run in ("all", "any"):
    log = work / f"{run}.log"
    if not log.exists():
        continue
    crates = []
    every = []
    for line in log.read_text(errors="replace").splitlines():
        m = CRATE_LINE.match(line)
        if m:
            every.append(line.strip())
            if m.group(3) == "FAIL":
                crates.append((m.group(1), m.group(2), line))
    report += [f"## PRED = {run}()", "", "```"] + every + ["```", ""]
    for crate, build, summary in crates:
        report += [f"### {crate} (build {build})", "", "```", summary.strip(), "```", ""]
        build_log = work / run / "logs" / f"{crate}.build"
        src_root = work / run / "src" / crate
        if not build_log.exists():
            continue
        errs = errors_of(build_log, src_root)
        if not errs:
            test_log = work / run / "logs" / f"{crate}.test"
            if test_log.exists():
                report += failing_tests(test_log) + [""]
            continue
        kinds = {}
        for message, help_, _, _ in errs:
            key = message + (f" ({help_})" if help_ else "")
            kinds[key] = kinds.get(key, 0) + 1
        report.append(f"{len(errs)} errors: " + "; ".join(f"{k} x{v}" for k, v in kinds.items()) + ".")
        report.append("")
        report += ["| file:line | error | source there |", "|---|---|---|"]
        for message, help_, loc, construct in errs[:40]:
            where = f"{loc[0]}:{loc[1]}" if loc else "?"
            text = (message + (f" — {help_}" if help_ else "")).replace("|", "\\|")
            shown = (construct or "").replace("|", "\\|")
            report.append(f"| {where} | {text} | `` {shown} `` |")
        if len(errs) > 40:
            report.append(f"| … | {len(errs) - 40} more in {build_log.name} | |")
        report.append("")

out.parent.mkdir(parents=True, exist_ok=True)
out.write_text("\n".join(report) + "\n", encoding="utf-8")
print(f"== corpus: findings written to {out}")
PYTHON
fi

echo "$passed passed, $failed failed"
((failed == 0))
