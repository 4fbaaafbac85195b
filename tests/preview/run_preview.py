#!/usr/bin/env python3
"""Tests of the quarnel-expand command.

    run_preview.py [--runner WORD...] cases --tool TOOL [--cases DIR] [NAME...]
    run_preview.py [--runner WORD...] roundtrip --tool TOOL --rustc RUSTC --lib LIB --work DIR
                             [--tool-arg ARG] [--run-pass-in DIR [--skip NAME]] [FILE...]

`cases`: every `NAME.expected` in the cases folder is one run of the tool,
from inside that folder:

    args: --no-format NAME.rs      the command line (default: --no-format NAME.rs)
    env: RUSTFMT=false             extra environment (optional, repeatable)
    stack: 72                      the stack limit in KiB (optional; not
                                   applied through a --runner, whose own
                                   stack it would be)
    status: 1                      the expected exit status
    --- stdout
    the expected standard output
    --- stderr
    the expected standard error

With QUARNEL_REGENERATE=1 the status, stdout and stderr of the cases that
ran are rewritten from what the tool did (args and env stay); review the diff.

`roundtrip`: each FILE is compiled by rustc with the plug-in and run; then
the tool prints it (the attribute's `use` removed), the printed file is
compiled by the same rustc without the plug-in and run. Both programs must
succeed and print the same. The edition is the file's `//@ edition:`, 2021
by default; a file whose attribute stays in a macro's tokens is compiled
with the plug-in both times.

When the tool and rustc's programs are built for another machine than this
one, `--runner` gives the command that runs them, one word per option (CMake
passes its CMAKE_CROSSCOMPILING_EMULATOR), e.g.
`--runner qemu-aarch64-static --runner=-L --runner /srv/arm64`.

The last line is `N passed, M failed`; the exit status is 0 when M is 0.
"""

import argparse
import concurrent.futures
import difflib
import os
import re
import resource
import shutil
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
TIMEOUT = 120
# AddressSanitizer's own notice when the library moves to a fresh stack (a
# small stack makes it do so early): not the tool's output.
ASAN_NOTICE = re.compile(r"^==\d+==WARNING: ASan doesn't fully support makecontext/swapcontext.*\n", re.M)


def parse_expected(path):
    case = {"args": None, "env": {}, "stack": None, "status": None, "stdout": "", "stderr": ""}
    section = None
    with open(path, encoding="utf-8", newline="") as f:
        lines = f.read().splitlines(keepends=True)
    for line in lines:
        if line.rstrip("\n") in ("--- stdout", "--- stderr"):
            section = line.strip()[4:]
            continue
        if section:
            case[section] += line
        elif line.startswith("args:"):
            case["args"] = line[5:].split()
        elif line.startswith("env:"):
            key, _, value = line[4:].strip().partition("=")
            case["env"][key] = value
        elif line.startswith("stack:"):
            case["stack"] = int(line[6:])
        elif line.startswith("status:"):
            case["status"] = int(line[7:])
    return case


def write_expected(path, case, result):
    out = []
    if case["args"] is not None:
        out.append("args: " + " ".join(case["args"]) + "\n")
    for key, value in case["env"].items():
        out.append(f"env: {key}={value}\n")
    if case["stack"] is not None:
        out.append(f"stack: {case['stack']}\n")
    out.append(f"status: {result['status']}\n")
    for section in ("stdout", "stderr"):
        out.append(f"--- {section}\n")
        text = result[section]
        out.append(text if not text or text.endswith("\n") else text + "\n")
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write("".join(out))


def run_tool(tool, args, env=None, cwd=None, stack_kib=None):
    """`tool` is the command that starts the tool: its path, after the runner."""
    full_env = dict(os.environ)
    full_env.update(env or {})
    limit = None
    if stack_kib is not None:
        def limit():
            resource.setrlimit(resource.RLIMIT_STACK, (stack_kib * 1024, resource.getrlimit(resource.RLIMIT_STACK)[1]))
    p = subprocess.run(tool + args, cwd=cwd, env=full_env, capture_output=True, timeout=TIMEOUT, preexec_fn=limit)
    return {
        "status": p.returncode,
        "stdout": p.stdout.decode("utf-8", "replace"),
        "stderr": ASAN_NOTICE.sub("", p.stderr.decode("utf-8", "replace")),
    }


def run_cases(opts):
    folder = Path(opts.cases)
    regenerate = os.environ.get("QUARNEL_REGENERATE") == "1"
    names = opts.names or sorted(p.stem for p in folder.glob("*.expected"))
    passed = failed = 0
    for name in names:
        path = folder / f"{name}.expected"
        case = parse_expected(path)
        args = case["args"] if case["args"] is not None else ["--no-format", f"{name}.rs"]
        stack = case["stack"] if not opts.runner else None
        result = run_tool(opts.tool, args, case["env"], cwd=folder, stack_kib=stack)
        if regenerate:
            write_expected(path, case, result)
            print(f"REGENERATED {name}")
            passed += 1
            continue
        problems = []
        if result["status"] != case["status"]:
            problems.append(f"exit status {result['status']}, expected {case['status']}")
        for section in ("stdout", "stderr"):
            want, got = case[section], result[section]
            if got and not got.endswith("\n"):
                got += "\n"
            if want != got:
                diff = difflib.unified_diff(want.splitlines(True), got.splitlines(True),
                                            f"expected {section}", f"actual {section}")
                problems.append("".join(diff))
        if report(name, problems):
            passed += 1
        else:
            failed += 1
    return passed, failed


def report(name, problems):
    """Prints one case's verdict and its problems; true when it passed."""
    if problems:
        print(f"FAIL {name}")
        for p in problems:
            print(p)
        return False
    print(f"ok   {name}")
    return True


def edition_of(source):
    for line in source.read_text(encoding="utf-8").splitlines():
        m = re.match(r"^\s*//@\s*edition:\s*(\S+)", line)
        if m:
            return m.group(1)
    return "2021"


def compile_and_run(rustc, runner, source, binary, extra, edition):
    c = subprocess.run([rustc, "--edition", edition, "-o", str(binary), str(source)] + extra,
                       capture_output=True, text=True, timeout=TIMEOUT)
    if c.returncode != 0:
        return None, f"rustc failed on {source}:\n{c.stderr}"
    r = subprocess.run(runner + [str(binary)], capture_output=True, text=True, timeout=TIMEOUT)
    if r.returncode != 0:
        return None, f"{binary} exited with {r.returncode}:\n{r.stderr}"
    return r.stdout, None


def roundtrip(opts, work, source):
    """The problems of one file: compiled with the plug-in, printed, compiled without."""
    name = source.stem
    edition = edition_of(source)
    plugin = ["--extern", f"quarnel_macros={opts.lib}"]
    problems = []
    with_plugin, why = compile_and_run(opts.rustc, opts.runner, source, work / f"{name}.plugin", plugin, edition)
    if why:
        problems.append(why)
    printed = run_tool(opts.tool, opts.tool_arg + ["--edition", edition, str(source)])
    if printed["status"] != 0:
        problems.append(f"quarnel-expand exited with {printed['status']}:\n{printed['stderr']}")
        return problems
    expanded = work / f"{name}_expanded.rs"
    expanded.write_text(printed["stdout"], encoding="utf-8")
    # An attribute left in a macro's tokens still needs the plug-in.
    left = "inside a macro's or another attribute's tokens is not expanded" in printed["stderr"]
    plain, why = compile_and_run(opts.rustc, opts.runner, expanded, work / f"{name}.plain", plugin if left else [],
                                 edition)
    if why:
        problems.append(why)
    elif with_plugin is not None and plain != with_plugin:
        diff = difflib.unified_diff(with_plugin.splitlines(True), plain.splitlines(True),
                                    "with the plug-in", "printed, plain rustc")
        problems.append("the programs print differently:\n" + "".join(diff))
    return problems


def run_roundtrip(opts):
    work = Path(opts.work)
    work.mkdir(parents=True, exist_ok=True)
    files = [Path(f) for f in opts.files]
    for folder in opts.run_pass_in:
        files += [p for p in sorted(Path(folder).glob("*.rs"))
                  if p.stem not in opts.skip and "//@ run-pass" in p.read_text(encoding="utf-8")]
    # `#[path]` and `mod` files resolve against the printed file's folder.
    for folder in dict.fromkeys(source.parent for source in files):
        for entry in folder.iterdir():
            if entry.is_dir() and not (work / entry.name).exists():
                shutil.copytree(entry, work / entry.name)
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, opts.jobs)) as pool:
        results = list(pool.map(lambda source: roundtrip(opts, work, source), files))
    passed = sum(report(source.stem, problems) for source, problems in zip(files, results))
    return passed, len(files) - passed


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--runner", action="append", default=[], metavar="WORD",
                    help="one word of the command that runs the programs built here (repeat for each word)")
    sub = ap.add_subparsers(dest="command", required=True)
    c = sub.add_parser("cases")
    c.add_argument("--tool", required=True)
    c.add_argument("--cases", default=str(HERE / "cases"))
    c.add_argument("names", nargs="*")
    r = sub.add_parser("roundtrip")
    r.add_argument("--tool", required=True)
    r.add_argument("--rustc", required=True)
    r.add_argument("--lib", required=True)
    r.add_argument("--work", required=True)
    r.add_argument("--tool-arg", action="append", default=[], help="an extra argument for the tool")
    r.add_argument("--run-pass-in", action="append", default=[], metavar="DIR",
                   help="also every `//@ run-pass` fixture of DIR")
    r.add_argument("--skip", action="append", default=[], metavar="NAME", help="a fixture to leave out")
    r.add_argument("-j", "--jobs", type=int, default=len(os.sched_getaffinity(0)) or 1,
                   help="files handled at once")
    r.add_argument("files", nargs="*")
    opts = ap.parse_args()
    opts.tool = opts.runner + [os.path.abspath(opts.tool)]  # the cases run from their own folder
    passed, failed = run_cases(opts) if opts.command == "cases" else run_roundtrip(opts)
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
