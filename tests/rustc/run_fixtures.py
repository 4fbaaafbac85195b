#!/usr/bin/env python3
"""Runs the real-rustc fixtures against one built libquarnel_macros.so, or
against two and compares them (`--compare`).

Every `*.rs` file in the fixture directory is one fixture. Lines starting with
`//@` are directives:

    //@ run-pass                 compile the fixture and run it; it asserts itself
    //@ compile-fail             compilation must fail with exactly the
                                 diagnostics listed below, in this order
    //@ error L:C: <message>     an `error: <message>` whose `-->` is L:C
    //@ panic L:C: <message>     "custom attribute panicked" at L:C with the
                                 help line "message: <message>"
    //@ edition: YEAR            the Rust edition (default 2021)
    //@ editions: YEAR...        the same fixture under each of these editions,
                                 with the same expectations; a compile-fail
                                 one must also show its errors the same
    //@ compile-flags: ARGS      extra rustc arguments, split on whitespace
    //@ nightly-flags: ARGS      the same, only with a nightly rustc
    //@ expanded                 with a nightly rustc, `-Zunpretty=expanded`
                                 must match <fixture>.expanded beside it
                                 (whitespace runs are compared as one space)
    //@ min-rustc: X.Y [note]    the oldest rustc whose syntax the fixture
                                 uses (the release that made it stable) or
                                 whose behaviour its expectations need; an
                                 older rustc skips it. The note says what
                                 needs that release.

Directives may stand on any line. One added to a compile-fail fixture goes at
its end, so that the lines its errors name stay where they are.

An edition needs the release that made it stable (2018: 1.31, 2021: 1.56,
2024: 1.85) as well: an older rustc skips the fixture, or under `editions:`
only the editions it lacks. A skipped fixture counts as skipped, not passed.

An expansion that depends on the target, such as the body that a
`target_arch` predicate keeps, is kept per architecture as
<fixture>.<arch>.expanded (`x86_64`, `aarch64`: rustc's `target_arch`). A
fixture with such files is compared only on the architectures it has one for;
`--bless` writes the file of the architecture it runs on.

rustc parses the annotated item itself before it expands the attribute, and
reports the syntax errors it recovers from on its own. A compile-fail fixture
lists only the attribute's diagnostics: the fixture is also compiled with a
stand-in attribute that removes the item, and the errors of that run (rustc's
own) are taken out of the comparison, whatever their wording on this rustc.

A fixture named in the expected-failures list is run as well; its failure is
reported as XFAIL and does not fail the run, but a listed fixture that passes
fails the run (XPASS), so the list never hides a working fixture.

When rustc builds for another machine than this one, `--runner` gives the
command that runs its programs, one word per option (CMake passes its
CMAKE_CROSSCOMPILING_EMULATOR), e.g.
`--runner qemu-aarch64-static --runner=-L --runner /srv/arm64`.

With `--compare OTHER`, every fixture is also run with the plug-in OTHER
(for the same rustc), and the two must agree byte for byte: the rendered
diagnostics of each compile, and `-Zunpretty=expanded,hygiene` (with
`RUSTC_BOOTSTRAP=1` on a rustc that is not a nightly). The only change made
before comparing is that each plug-in's path reads `<plug-in>`. Each plug-in
must pass the fixture on its own as well.

The last line is `N passed, M failed, K skipped`; the exit status is 0 when
M is 0.
"""

import argparse
import concurrent.futures
import dataclasses
import difflib
import json
import os
import re
import subprocess
import sys
from dataclasses import dataclass, field
from pathlib import Path

TIMEOUT_SECONDS = 300
HERE = Path(__file__).resolve().parent
EXAMPLE = HERE.parent.parent / "examples" / "gate" / "main.rs"

DIRECTIVE = re.compile(r"^\s*//@\s*(.*?)\s*$")
EXPECTED_DIAG = re.compile(r"^(error|panic)\s+(\d+):(\d+):\s?(.*)$")
MIN_RUSTC = re.compile(r"^min-rustc:\s*(\d+)\.(\d+)(?:\.(\d+))?(?:\s+.*)?$")
# The release that made each edition stable.
EDITION_RUSTC = {"2015": (1, 0), "2018": (1, 31), "2021": (1, 56), "2024": (1, 85)}


class FixtureError(Exception):
    """A fixture whose directives cannot be understood."""


@dataclass
class Fixture:
    name: str
    path: Path
    mode: str = ""
    expected: list = field(default_factory=list)  # (line, column, message, help or None)
    expanded: bool = False
    flags: list = field(default_factory=list)
    nightly_flags: list = field(default_factory=list)
    edition: str = "2021"
    editions: list = field(default_factory=list)
    min_rustc: tuple = (1, 0)


def parse_fixture(name, path, mode):
    """`mode` is the mode of a file that names none itself (the example crate)."""
    fx = Fixture(name, path)
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        m = DIRECTIVE.match(line)
        if not m:
            continue
        text = m.group(1)
        if text in ("run-pass", "compile-fail"):
            if fx.mode:
                raise FixtureError(f"line {number}: a second mode directive `{text}`")
            fx.mode = text
        elif text == "expanded":
            fx.expanded = True
        elif text.startswith("compile-flags:"):
            fx.flags += text[len("compile-flags:"):].split()
        elif text.startswith("editions:"):
            fx.editions = text[len("editions:"):].split()
        elif text.startswith("edition:"):
            fx.edition = text[len("edition:"):].strip()
        elif text.startswith("nightly-flags:"):
            fx.nightly_flags += text[len("nightly-flags:"):].split()
        elif text.startswith("min-rustc:"):
            v = MIN_RUSTC.match(text)
            if not v:
                raise FixtureError(f"line {number}: expected `//@ min-rustc: X.Y [note]`, got `//@ {text}`")
            fx.min_rustc = tuple(int(n) for n in v.groups() if n is not None)
        elif d := EXPECTED_DIAG.match(text):
            kind, line_no, col, message = d.groups()
            if kind == "error":
                fx.expected.append((int(line_no), int(col), message, None))
            else:
                fx.expected.append((int(line_no), int(col), "custom attribute panicked", "message: " + message))
        else:
            raise FixtureError(f"line {number}: unknown directive `//@ {text}`")
    fx.mode = fx.mode or mode
    if not fx.mode:
        raise FixtureError("no `//@ run-pass` or `//@ compile-fail` directive")
    if fx.mode == "run-pass" and fx.expected:
        raise FixtureError("a run-pass fixture cannot expect diagnostics")
    if fx.mode == "compile-fail" and not fx.expected:
        raise FixtureError("a compile-fail fixture must list the diagnostics it expects")
    unknown = [e for e in fx.editions or [fx.edition] if e not in EDITION_RUSTC]
    if unknown:
        raise FixtureError(f"unknown edition {', '.join(unknown)}")
    return fx


def release_text(release):
    return ".".join(map(str, release))


def run(cmd, cwd, env=None):
    try:
        p = subprocess.run(cmd, cwd=cwd, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                           text=True, timeout=TIMEOUT_SECONDS)
        return p.returncode, p.stdout, p.stderr
    except subprocess.TimeoutExpired:
        return None, "", f"timed out after {TIMEOUT_SECONDS} s: {' '.join(map(str, cmd))}"


# The stand-in attribute: takes the item away and reports nothing.
REMOVER_SOURCE = """\
extern crate proc_macro;
use proc_macro::TokenStream;
#[proc_macro_attribute]
pub fn asm_cfg(_attr: TokenStream, _item: TokenStream) -> TokenStream {
    TokenStream::new()
}
"""


def rustc_base(args, fixture, lib):
    flags = fixture.flags + (fixture.nightly_flags if args.nightly else [])
    return [args.rustc, "--edition", fixture.edition, "--extern", f"quarnel_macros={lib}", *flags, str(fixture.path)]


def build_remover(args):
    """Builds the stand-in attribute with the fixtures' rustc; returns its path."""
    d = args.work / "remover"
    d.mkdir(parents=True, exist_ok=True)
    src = d / "remover.rs"
    src.write_text(REMOVER_SOURCE, encoding="utf-8")
    lib = d / "libquarnel_macros.so"
    rc, _, err = run([args.rustc, "--edition", "2021", "--crate-type", "proc-macro", "--crate-name", "quarnel_macros",
                      str(src), "-o", str(lib)], d)
    if rc != 0:
        sys.exit(f"building the stand-in attribute failed:\n{err}")
    return lib


def without(got, own):
    """`got` less one occurrence of each of rustc's own diagnostics in `own`, order kept."""
    left = list(got)
    for d in own:
        for i, g in enumerate(left):
            if g[:3] == d[:3]:
                del left[i]
                break
    return left


def json_diagnostics(json_lines):
    """The diagnostics of a `--error-format=json` run, as dictionaries."""
    for line in json_lines.splitlines():
        try:
            d = json.loads(line)
        except json.JSONDecodeError:
            continue
        if isinstance(d, dict) and d.get("$message_type", "diagnostic") == "diagnostic":
            yield d


def diagnostics(json_lines):
    """The errors of a `--error-format=json` run: (line, column, message, helps, rendered)."""
    found = []
    for d in json_diagnostics(json_lines):
        if d.get("level") != "error" or d.get("message", "").startswith("aborting due to"):
            continue
        primary = [s for s in d.get("spans", []) if s.get("is_primary")]
        line_no, col = (primary[0]["line_start"], primary[0]["column_start"]) if primary else (0, 0)
        helps = [c.get("message", "") for c in d.get("children", []) if c.get("level") == "help"]
        found.append((line_no, col, d["message"], helps, d.get("rendered") or ""))
    return found


def rendered(json_lines):
    """Every diagnostic of a `--error-format=json` run as rustc shows it, warnings included."""
    return "".join(d.get("rendered") or "" for d in json_diagnostics(json_lines))


def own_errors(args, fx, work):
    """rustc's own errors for the fixture: those of the stand-in attribute's run."""
    _, _, own = run(rustc_base(args, fx, args.remover) + ["--error-format=json", "--emit=metadata",
                                                         "-o", str(work / "own.rmeta")], work)
    return diagnostics(own)


def check_compile_fail(args, fx, work, lib, own, seen):
    """Adds the rendered diagnostics of the attribute (rustc's own left out) to
    `seen["attribute"]` and those of the whole compile to `seen["all"]`."""
    out = work / fx.name
    rc, _, err = run(rustc_base(args, fx, lib) + ["--error-format=json", "-o", str(out)], work)
    if rc is None:
        return [err]
    seen["all"] = rendered(err)
    if rc == 0:
        return ["compiled, but errors were expected"]
    everything = diagnostics(err)
    got = without(everything, own)
    seen["attribute"] = "".join(g[4] for g in got)
    problems = []
    if rc != 1:  # 101 is an internal compiler error: a reply rustc could not take
        problems.append(f"rustc exited with {rc}, not 1: it crashed rather than reporting errors")
    for i in range(max(len(got), len(fx.expected))):
        want = fx.expected[i] if i < len(fx.expected) else None
        have = got[i] if i < len(got) else None
        want_text = f"{want[0]}:{want[1]}: error: {want[2]}" + (f" (help: {want[3]})" if want and want[3] else "") \
            if want else "nothing"
        if have is None:
            problems.append(f"diagnostic {i + 1}: expected {want_text}, got nothing")
            continue
        have_text = f"{have[0]}:{have[1]}: error: {have[2]}" + (f" (help: {'; '.join(have[3])})" if have[3] else "")
        if want is None or (want[0], want[1], want[2]) != have[:3] or (want[3] and want[3] not in have[3]):
            lead = f"diagnostic {i + 1}: "
            problems.append(f"{lead}expected {want_text}\n{'':{len(lead) + 5}}got {have_text}")
    if problems:
        problems.append("rustc said (its own syntax errors included):\n" + "".join(d[4] for d in everything).rstrip())
    return problems


def check_run_pass(args, fx, work, lib, seen):
    """Adds the compile's rendered diagnostics (its warnings) to `seen["all"]`."""
    exe = work / fx.name
    rc, _, err = run(rustc_base(args, fx, lib) + ["-o", str(exe)], work)
    seen["all"] = err
    if rc != 0:
        return [f"compilation failed (exit {rc}):\n{err.rstrip()}"]
    env = dict(os.environ, RUST_BACKTRACE="0")
    rc, out, err = run(args.runner + [str(exe)], work, env)
    if rc != 0:
        return [f"the program failed (exit {rc}):\n{(out + err).rstrip()}"]
    return []


def unpretty_hygiene(args, fx, work, lib):
    """`-Zunpretty=expanded,hygiene` as one text: exit status, output, diagnostics."""
    # rustc's printer recurses once per binary operator: deep_nesting's 5000
    # additions overflow its default 8 MiB stack, so it gets 64 MiB.
    env = dict(os.environ, RUST_MIN_STACK=str(64 << 20))
    if not args.nightly:
        env["RUSTC_BOOTSTRAP"] = "1"  # -Z flags on a stable or distribution rustc
    rc, out, err = run(rustc_base(args, fx, lib) + ["-Zunpretty=expanded,hygiene"], work, env)
    return f"exit status {rc}\n{out}\n--- diagnostics\n{err}"


def expanded_file(args, fx):
    """The expansion kept for this architecture, and the other architectures that have one."""
    per_arch = {p.name[len(fx.path.stem) + 1:-len(".expanded")]: p
                for p in fx.path.parent.glob(f"{fx.path.stem}.*.expanded")}
    if per_arch:
        return fx.path.with_name(f"{fx.path.stem}.{args.arch}.expanded"), sorted(set(per_arch) - {args.arch})
    return fx.path.with_suffix(".expanded"), []


def check_expanded(args, fx, work, lib, notes):
    expected_file, others = expanded_file(args, fx)
    if not args.bless and others and not expected_file.exists():
        notes.add(f"expansion not compared (kept for {', '.join(others)} only)")
        return []
    rc, out, err = run(rustc_base(args, fx, lib) + ["-Zunpretty=expanded"], work)
    if rc != 0:
        return [f"-Zunpretty=expanded failed (exit {rc}):\n{err.rstrip()}"]
    if args.bless:
        expected_file.write_text(out, encoding="utf-8")
        return []
    if not expected_file.exists():
        return [f"{expected_file.name} is missing (run with --bless to write it)"]
    expected = expected_file.read_text(encoding="utf-8")
    if expected.split() == out.split():
        return []
    diff = difflib.unified_diff(expected.splitlines(), out.splitlines(), expected_file.name, "rustc", lineterm="")
    return ["-Zunpretty=expanded differs:\n" + "\n".join(diff)]


def check_with(args, fx, editions, work, lib, own, notes):
    """The fixture's checks with one plug-in: its problems, and what it made
    (rendered diagnostics and, when comparing, the hygiene expansion) by name."""
    problems, made, first = [], {}, None
    for edition in editions:
        one = dataclasses.replace(fx, edition=edition)
        where = work / edition if fx.editions else work
        where.mkdir(parents=True, exist_ok=True)
        seen = {}
        if fx.mode == "run-pass":
            found = check_run_pass(args, one, where, lib, seen)
        else:
            found = check_compile_fail(args, one, where, lib, own[edition], seen)
            # Under several editions the errors must also look the same: carets, notes and all.
            if first is None:
                first = (edition, seen.get("attribute", ""))
            elif not found and seen.get("attribute", "") != first[1]:
                diff = difflib.unified_diff(first[1].splitlines(), seen.get("attribute", "").splitlines(),
                                            f"edition {first[0]}", f"edition {edition}", lineterm="")
                found = ["the errors are shown differently:\n" + "\n".join(diff)]
        problems += [f"edition {edition}: {p}" for p in found] if fx.editions else found
        label = f"edition {edition}: " if fx.editions else ""
        made[f"{label}diagnostics"] = seen.get("all", "")
        if args.compare:
            made[f"{label}-Zunpretty=expanded,hygiene"] = unpretty_hygiene(args, one, where, lib)
    if fx.expanded:
        if args.nightly:
            problems += check_expanded(args, fx, work, lib, notes)
        else:
            notes.add("expansion not compared (needs a nightly rustc)")
    # Only the plug-in's own path differs between two plug-ins' runs.
    return problems, {what: text.replace(str(lib), "<plug-in>") for what, text in made.items()}


def differences(names, made):
    """Where the two plug-ins' outputs differ, as unified diffs."""
    found = []
    for what in made[0]:
        a, b = made[0][what], made[1].get(what, "")
        if a != b:
            diff = difflib.unified_diff(a.splitlines(), b.splitlines(), names[0], names[1], lineterm="")
            found.append(f"{what} differs between {names[0]} and {names[1]}:\n" + "\n".join(diff))
    return found


def check(args, name, path, mode):
    """(problems, notes, skipped) of one fixture."""
    work = args.work / name
    work.mkdir(parents=True, exist_ok=True)
    try:
        fx = parse_fixture(name, path, mode)
    except (FixtureError, UnicodeDecodeError) as e:
        return [f"bad fixture: {e}"], [], False
    if args.release < fx.min_rustc:
        return [], [f"needs rustc {release_text(fx.min_rustc)}"], True
    editions = fx.editions or [fx.edition]
    runnable = [e for e in editions if EDITION_RUSTC[e] <= args.release]
    notes = set()
    if runnable != editions:
        skipped = [e for e in editions if e not in runnable]
        need = release_text(max(EDITION_RUSTC[e] for e in skipped))
        if not runnable:
            return [], [f"edition {', '.join(skipped)} needs rustc {need}"], True
        notes.add(f"edition {', '.join(skipped)} skipped: needs rustc {need}")
    own = {}
    if fx.mode == "compile-fail":
        for edition in runnable:
            where = work / edition if fx.editions else work
            where.mkdir(parents=True, exist_ok=True)
            own[edition] = own_errors(args, dataclasses.replace(fx, edition=edition), where)
    libs = [args.lib] + ([args.compare] if args.compare else [])
    problems, made = [], []
    for lib, lib_name in zip(libs, args.names):
        found, outputs = check_with(args, fx, runnable, work, lib, own, notes)
        problems += [f"{lib_name}: {p}" for p in found] if args.compare else found
        made.append(outputs)
    if args.compare:
        problems += differences(args.names, made)
    return problems, sorted(notes), False


def read_expected_failures(path):
    names = {}
    if path is None:
        return names
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        entry = line.split("#", 1)[0].strip()
        if entry:
            names[entry] = number
    return names


def show(problems):
    for p in problems:
        print("      " + p.replace("\n", "\n      "))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--rustc", required=True, help="the rustc that loads the plug-in")
    ap.add_argument("--lib", required=True, type=Path, help="libquarnel_macros.so built for that rustc")
    ap.add_argument("--compare", type=Path, metavar="OTHER",
                    help="another libquarnel_macros.so for that rustc: run each fixture with both, compare")
    ap.add_argument("--names", nargs=2, default=["lib", "compare"], metavar=("LIB", "OTHER"),
                    help="what to call the two plug-ins in the report (default: lib compare)")
    ap.add_argument("--work", required=True, type=Path, help="scratch directory for outputs")
    ap.add_argument("--fixtures", type=Path, default=HERE / "fixtures")
    ap.add_argument("--expected-failures", type=Path, default=HERE / "expected-failures.txt")
    ap.add_argument("--extra-run-pass", action="append", metavar="NAME=FILE",
                    help="also run FILE, a program without directives, as the run-pass fixture NAME "
                         f"(default: example={EXAMPLE})")
    ap.add_argument("--bless", action="store_true", help="rewrite the .expanded files from rustc's output")
    ap.add_argument("-v", "--verbose", action="store_true", help="also show why expected failures fail")
    ap.add_argument("--runner", action="append", default=[], metavar="WORD",
                    help="one word of the command that runs the programs rustc builds (repeat for each word)")
    ap.add_argument("-j", "--jobs", type=int, default=len(os.sched_getaffinity(0)) or 1)
    ap.add_argument("only", nargs="*", help="fixture names to run (default: all)")
    args = ap.parse_args()

    if args.bless and args.compare:
        sys.exit("--bless takes the expansion of one plug-in: leave out --compare")
    libs = [args.lib] + ([args.compare] if args.compare else [])
    libs = [lib.resolve() for lib in libs]
    for lib in libs:
        if not lib.is_file():
            sys.exit(f"{lib}: no such plug-in")
    args.lib, args.compare = libs[0], libs[1] if args.compare else None
    args.work = args.work.resolve()
    if os.sep in args.rustc:  # the commands run in other folders; a proxy's name must stay
        args.rustc = os.path.abspath(args.rustc)
    rc, version, err = run([args.rustc, "--version", "--verbose"], Path.cwd())
    release = re.search(r"^release: (\d+)\.(\d+)\.(\d+)", version, re.M)
    if rc != 0 or not release:
        sys.exit(f"{args.rustc} --version --verbose names no release: {err}{version}")
    args.release = tuple(int(n) for n in release.groups())
    args.nightly = "-nightly" in version or "-dev" in version
    rc, cfg, err = run([args.rustc, "--print", "cfg"], Path.cwd())
    arch = re.search(r'^target_arch="(.*)"$', cfg, re.M)
    if rc != 0 or not arch:
        sys.exit(f"{args.rustc} --print cfg names no target_arch: {err}{cfg}")
    args.arch = arch.group(1)
    print(f"rustc: {version.splitlines()[0].strip()} ({args.arch})")
    if args.compare:
        print(f"plug-ins: {args.names[0]} {args.lib}\n          {args.names[1]} {args.compare}")
    else:
        print(f"plug-in: {args.lib}")

    fixtures = [(p.stem, p, None) for p in sorted(args.fixtures.glob("*.rs"))]
    for extra in args.extra_run_pass or [f"example={EXAMPLE}"]:
        name, sep, file = extra.partition("=")
        if not sep or not name or not Path(file).is_file():
            sys.exit(f"--extra-run-pass {extra}: expected NAME=FILE with an existing FILE")
        fixtures.append((name, Path(file).resolve(), "run-pass"))
    names = [f[0] for f in fixtures]
    if len(set(names)) != len(names):
        sys.exit("two fixtures share a name")

    expected_failures = read_expected_failures(args.expected_failures)
    failed = passed = xfailed = skipped = 0
    for name in expected_failures:
        if name not in names:
            print(f"FAIL  {args.expected_failures.name}:{expected_failures[name]}: no fixture named `{name}`")
            failed += 1
    if args.only:
        unknown = set(args.only) - set(names)
        if unknown:
            sys.exit(f"no such fixture: {', '.join(sorted(unknown))}")
        fixtures = [f for f in fixtures if f[0] in args.only]

    args.work.mkdir(parents=True, exist_ok=True)
    args.remover = build_remover(args)
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        results = list(pool.map(lambda f: check(args, *f), fixtures))

    for (name, _, _), (problems, notes, skip) in zip(fixtures, results):
        listed = name in expected_failures
        suffix = f"  ({'; '.join(notes)})" if notes else ""
        if skip:
            print(f"SKIP  {name}{suffix}")
            skipped += 1
        elif not problems and not listed:
            print(f"PASS  {name}{suffix}")
            passed += 1
        elif not problems:
            print(f"XPASS {name}: passes but is listed in {args.expected_failures.name}; remove it from the list")
            failed += 1
        elif listed:
            print(f"XFAIL {name}  (listed in {args.expected_failures.name}){suffix}")
            if args.verbose:
                show(problems)
            xfailed += 1
        else:
            print(f"FAIL  {name}{suffix}")
            show(problems)
            failed += 1

    if xfailed:
        print(f"{xfailed} expected failures (see {args.expected_failures.name})")
    print(f"{passed} passed, {failed} failed, {skipped} skipped")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
