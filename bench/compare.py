#!/usr/bin/env python3
"""What the attribute costs inside rustc, against three comparison macros.

    bench/compare.py [--build out/default] [--quick] [--runs N] [--json FILE]

Compiles one generated crate (bench/gen_crate.py: 2,000 functions and 100
impls of 5 methods, 2,500 annotated items) with the nightly rustc, in each
configuration:

    plain      the crate without the attribute (the baseline)
    identity   bench/peers/identity.rs: returns the item
    deep_copy  bench/peers/deep_copy.rs: rebuilds every group
    surgery    bench/peers/surgery.rs: the same output shape by token surgery
    rebuild    bench/peers/rebuild.rs: surgery's output with every group
               rebuilt as asm_cfg prints it (the floor of that output)
    quarnel    the plug-in, <build>/nightly/libquarnel_macros.so

once for expansion alone (-Zunpretty=expanded) and once for the whole front
end (--emit=metadata). Each peer is compiled by that same rustc. For each it
prints the instructions retired (perf stat -e instructions:u; where the
machine has no hardware counter, callgrind's instruction count, which is the
same measure and needs no counter), and the median wall time of interleaved
runs (A B C D E, A B C D E, ...). Then the big shapes: one function of
400,000 statements and one with a flat array literal of 1,000,000 elements,
peak memory and time against token surgery. Then the plug-in's own
instructions per input token (callgrind, the instructions spent inside
libquarnel_macros.so) and how they grow from a 1k-token body to a 100k-token
body. Last, the targets, PASS or FAIL.

--strict exits 1 when a target that was measured fails. --quick uses a
crate of 200 items, 3 runs, smaller big shapes, and no
callgrind: wall times (and perf counts where perf works) only.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PEERS = ["identity", "deep_copy", "surgery", "rebuild"]
CONFIGS = ["plain"] + PEERS + ["quarnel"]
PLUGIN = "libquarnel_macros.so"


def log(msg):
    print(msg, file=sys.stderr, flush=True)


def nightly_rustc(explicit):
    if explicit:
        return explicit
    try:
        sysroot = subprocess.run(["rustup", "run", "nightly", "rustc", "--print", "sysroot"],
                                 check=True, capture_output=True, text=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        sys.exit("compare.py: no nightly toolchain (rustup run nightly rustc); pass --rustc")
    # The compiler itself, not rustup's proxy: the proxy's own work would be
    # counted, and callgrind would follow the proxy instead of rustc.
    return os.path.join(sysroot, "bin", "rustc")


def perf_works():
    if not shutil.which("perf"):
        return False
    r = subprocess.run(["perf", "stat", "-x,", "-e", "instructions:u", "--", "true"],
                       capture_output=True, text=True)
    first = r.stderr.strip().split(",")[0] if r.returncode == 0 else ""
    return first.isdigit()


class Job:
    """One rustc command line: a crate, a mode and a macro."""

    def __init__(self, bench, crate, mode, config):
        self.crate, self.mode, self.config = crate, mode, config
        src = bench.crates[(crate, config == "plain")]
        cmd = [bench.rustc, "--edition", "2021", "--crate-type", "lib", "--crate-name", "bench_crate"]
        if mode == "expanded":
            cmd += ["-Zunpretty=expanded"]
        else:
            out = os.path.join(bench.work, "out-%s-%s-%s.rmeta" % (crate, mode, config))
            cmd += ["--emit=metadata", "-o", out]
        if config != "plain":
            cmd += ["--extern", "quarnel_macros=" + bench.libs[config]]
        self.cmd = cmd + [src]
        self.name = "%s/%s/%s" % (crate, mode, config)

    def run(self, prefix=()):
        """Runs once; returns (seconds, user+sys seconds, peak RSS in KiB)."""
        start = time.perf_counter()
        with open(os.devnull, "w") as null:
            p = subprocess.Popen(list(prefix) + self.cmd, stdout=null, stderr=subprocess.PIPE)
            err = p.stderr.read()
            _, status, ru = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
        elapsed = time.perf_counter() - start
        if p.returncode != 0:
            sys.exit("compare.py: %s failed (exit %d):\n%s\n%s"
                     % (self.name, p.returncode, " ".join(self.cmd), err.decode(errors="replace")[-3000:]))
        return elapsed, ru.ru_utime + ru.ru_stime, ru.ru_maxrss


def perf_instructions(job, reps):
    counts = []
    for _ in range(reps):
        with tempfile.NamedTemporaryFile("r", suffix=".perf") as f:
            job.run(["perf", "stat", "-x,", "-e", "instructions:u", "-o", f.name, "--"])
            for line in f.read().splitlines():
                if "instructions" in line:
                    counts.append(int(line.split(",")[0]))
    return statistics.median(counts)


# Objects whose code, when the plug-in calls it, is the plug-in's own work:
# the C library (memcpy and the like) and the allocator, which lives in the
# rustc executable. The compiler's side of the bridge (librustc_driver) is not.
HELPERS = ("/libc.so.6", "/libm.so.6", "/libgcc_s.so.1", "/bin/rustc")


def callgrind(job, work, plugin_path=None):
    """Instructions of one run under callgrind: the total, and the plug-in's
    own part: the cost of the code inside its object file, plus what its
    calls into the C library and the allocator cost."""
    out = os.path.join(work, "callgrind-%s.out" % job.name.replace("/", "-"))
    job.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out])
    total, own = 0, 0
    names = {}  # compressed object names: "(3)" -> path
    kinds = {}  # path -> "plugin", "helper" or None
    current = None  # the kind of the current function's object
    callee = None   # the kind of the object of the call being read
    in_call = False

    def kind(name):
        if name not in kinds:
            if plugin_path and name.endswith(PLUGIN) and os.path.exists(name) and os.path.samefile(name, plugin_path):
                kinds[name] = "plugin"
            elif name.endswith(HELPERS):
                kinds[name] = "helper"
            else:
                kinds[name] = None
        return kinds[name]

    with open(out) as f:
        for line in f:
            c = line[:1]
            if c.isdigit() or c in "+-*":
                if current == "plugin":
                    parts = line.split()
                    # A call's line carries the callee's inclusive cost.
                    if len(parts) >= 2 and (not in_call or callee == "helper"):
                        own += int(parts[1])
                if in_call:
                    # cob= is written only for a callee in another object.
                    callee = current
                in_call = False
            elif line.startswith("calls="):
                in_call = True
            elif line.startswith("ob=") or line.startswith("cob="):
                ref = line.split("=", 1)[1].strip()
                if ref.startswith("("):
                    key, _, name = ref.partition(")")
                    name = name.strip()
                    if name:
                        names[key] = name
                    name = names.get(key, "")
                else:
                    name = ref
                if line.startswith("ob="):
                    current = kind(name)
                    callee = current
                else:
                    callee = kind(name)
            elif line.startswith("fn="):
                callee = current
            elif line.startswith("totals:") or line.startswith("summary:"):
                total = int(line.split()[1])
    os.remove(out)
    return total, own


class Bench:
    def __init__(self, args):
        self.args = args
        self.rustc = nightly_rustc(args.rustc)
        self.work = os.path.abspath(args.work or tempfile.mkdtemp(prefix="quarnel-compare-"))
        os.makedirs(self.work, exist_ok=True)
        build = os.path.abspath(args.build)
        plugin = os.path.join(build, "nightly", PLUGIN)
        if not os.path.exists(plugin):
            sys.exit("compare.py: no %s (build the default preset with the nightly toolchain, "
                     "or pass --build DIR)" % plugin)
        self.libs = {"quarnel": plugin}
        self.crates = {}
        self.tokens = {}
        self.perf = perf_works()
        self.callgrind = not args.quick and shutil.which("valgrind") is not None
        self.version = subprocess.run([self.rustc, "--version"], capture_output=True, text=True).stdout.strip()

    def build_peers(self):
        for peer in PEERS:
            d = os.path.join(self.work, "peers", peer)
            os.makedirs(d, exist_ok=True)
            lib = os.path.join(d, PLUGIN)
            subprocess.run([self.rustc, "--edition", "2021", "--crate-type", "proc-macro",
                            "--crate-name", "quarnel_macros", "-C", "opt-level=3",
                            os.path.join(HERE, "peers", peer + ".rs"), "-o", lib], check=True)
            self.libs[peer] = lib

    def generate(self, name, *gen_args, size=None):
        for plain in (False, True):
            path = os.path.join(self.work, "%s%s.rs" % (name, "-plain" if plain else ""))
            extra = ["--plain"] if plain else []
            out = subprocess.run([sys.executable, os.path.join(HERE, "gen_crate.py")] + list(gen_args[:1])
                                 + [path] + [str(a) for a in gen_args[1:]] + extra,
                                 check=True, capture_output=True, text=True).stdout
            self.crates[(name, plain)] = path
            self.tokens[name] = dict(json.loads(out), size=size)

    def interleaved(self, jobs, runs):
        times = {j.name: [] for j in jobs}
        cpu = {j.name: [] for j in jobs}
        rss = {j.name: [] for j in jobs}
        for j in jobs:  # warm the page cache and the dynamic loader once
            j.run()
        for _ in range(runs):
            for j in jobs:
                t, c, m = j.run()
                times[j.name].append(t)
                cpu[j.name].append(c)
                rss[j.name].append(m)
        return {j.name: {"wall": statistics.median(times[j.name]), "cpu": statistics.median(cpu[j.name]),
                         "rss_kib": max(rss[j.name])} for j in jobs}

    def instructions(self, jobs):
        """Instructions per job: perf where it counts, else callgrind (in
        parallel: the count does not depend on the load)."""
        if self.perf:
            return {j.name: {"instructions": perf_instructions(j, 1 if self.args.quick else 3)} for j in jobs}
        if not self.callgrind:
            return {}
        with ThreadPoolExecutor(self.args.jobs) as pool:
            res = list(pool.map(lambda j: callgrind(j, self.work), jobs))
        return {j.name: {"instructions": r[0]} for j, r in zip(jobs, res)}


def fmt_ratio(x):
    return "%.2f" % x if x is not None else "n/a"


def ratio(a, b):
    return a / b if a is not None and b else None


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(ROOT, "out", "default"),
                    help="build directory of the default preset (default: out/default)")
    ap.add_argument("--rustc", help="the nightly rustc (default: rustup's nightly)")
    ap.add_argument("--quick", action="store_true", help="small crate, few runs, no callgrind")
    ap.add_argument("--runs", type=int, help="interleaved wall-time rounds (default 7, quick 3)")
    ap.add_argument("--jobs", type=int, default=4, help="parallel callgrind runs (default 4)")
    ap.add_argument("--work", help="keep the generated crates and libraries here")
    ap.add_argument("--no-big", action="store_true", help="skip the two big shapes")
    ap.add_argument("--own-only", action="store_true",
                    help="only the plug-in's own instructions (callgrind, a few minutes)")
    ap.add_argument("--json", help="write every figure to this file")
    ap.add_argument("--strict", action="store_true", help="exit 1 when a target measured here fails")
    args = ap.parse_args()
    runs = args.runs or (3 if args.quick else 7)

    b = Bench(args)
    log("rustc: %s (%s)" % (b.rustc, b.version))
    log("instructions: %s" % ("perf stat -e instructions:u" if b.perf else
                              "callgrind (no hardware counter here)" if b.callgrind else
                              "none (no hardware counter here, and no callgrind in --quick)"))
    b.build_peers()
    if args.quick:
        b.generate("crate", "realistic", "--functions", 160, "--impls", 8)
        big_statements, big_array = 40_000, 100_000
    else:
        b.generate("crate", "realistic")
        big_statements, big_array = 400_000, 1_000_000
    if args.own_only:
        args.no_big = True
        b.callgrind = shutil.which("valgrind") is not None
        if not b.callgrind:
            sys.exit("compare.py: --own-only needs valgrind")
    if not args.no_big:
        b.generate("statements", "statements", big_statements, size=big_statements)
        b.generate("array", "array", big_array, size=big_array)
    if b.callgrind:
        b.generate("body1k", "body", 1_000)
        b.generate("body100k", "body", 100_000)

    commit = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"],
                            capture_output=True, text=True).stdout.strip()
    results = {"rustc": b.version, "plugin": b.libs["quarnel"], "commit": commit, "counter": "perf" if b.perf else "callgrind" if b.callgrind else None,
               "tokens": b.tokens, "runs": runs}
    modes = [] if args.own_only else ["expanded", "metadata"]
    for mode in modes:
        jobs = [Job(b, "crate", mode, c) for c in CONFIGS]
        log("== crate, %s: instructions" % mode)
        instr = b.instructions(jobs)
        log("== crate, %s: %d interleaved rounds" % (mode, runs))
        wall = b.interleaved(jobs, runs)
        for j in jobs:
            results.setdefault(mode, {})[j.config] = dict(wall[j.name], **instr.get(j.name, {}))

    if not args.no_big:
        for shape in ("statements", "array"):
            jobs = [Job(b, shape, "expanded", c) for c in ("plain", "surgery", "rebuild", "quarnel")]
            log("== %s: %d interleaved rounds" % (shape, max(3, runs // 2)))
            wall = b.interleaved(jobs, max(3, runs // 2))
            results[shape] = {j.config: wall[j.name] for j in jobs}

    if b.callgrind:
        log("== the plug-in's own instructions (callgrind)")
        jobs = [Job(b, name, "expanded", "quarnel") for name in ("crate", "body1k", "body100k")]
        with ThreadPoolExecutor(args.jobs) as pool:
            res = list(pool.map(lambda j: callgrind(j, b.work, b.libs["quarnel"]), jobs))
        results["own"] = {j.crate: {"instructions": r[1], "tokens": b.tokens[j.crate]["tokens"]}
                          for j, r in zip(jobs, res)}

    failed = report(results, args)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=2)
    if not args.work:
        shutil.rmtree(b.work, ignore_errors=True)
    if args.strict and failed:
        sys.exit(1)


def report(r, args):
    items = r["tokens"]["crate"]["items"]
    tokens = r["tokens"]["crate"]["tokens"]
    print("rustc %s; instructions by %s; wall: median of %d interleaved rounds"
          % (r["rustc"], r["counter"] or "nothing (no counter; wall times only)", r["runs"]))
    print("plug-in: %s (source tree at %s)" % (r["plugin"], r["commit"] or "?"))
    print("crate: %d annotated items, %d input tokens" % (items, tokens))
    for mode, title in (("expanded", "expansion only (-Zunpretty=expanded)"),
                        ("metadata", "whole front end (--emit=metadata)")):
        if mode not in r:
            continue
        m = r[mode]
        print()
        print(title)
        print("  %-10s %14s %16s %10s %10s %10s" % ("macro", "instructions", "over plain/item", "wall ms", "cpu ms", "peak MiB"))
        base_i = m["plain"].get("instructions")
        for c in CONFIGS:
            e = m[c]
            i = e.get("instructions")
            over = "%.0f k" % ((i - base_i) / items / 1000) if i is not None and c != "plain" else ""
            print("  %-10s %14s %16s %10.0f %10.0f %10.0f" % (
                c, "{:,}".format(int(i)) if i is not None else "n/a", over, e["wall"] * 1000, e["cpu"] * 1000,
                e["rss_kib"] / 1024))
        q = m["quarnel"]
        for peer in ("surgery", "rebuild", "deep_copy", "identity"):
            print("  quarnel/%-9s instructions %s   wall %s" % (
                peer, fmt_ratio(ratio(q.get("instructions"), m[peer].get("instructions"))),
                fmt_ratio(ratio(q["wall"], m[peer]["wall"]))))
        # What the output shape and the printing rules cost by themselves,
        # with no validation at all: the floor under the two ratios above.
        for a, b in (("rebuild", "surgery"), ("rebuild", "identity"), ("surgery", "identity")):
            print("  %s/%-9s instructions %s   wall %s" % (
                a, b, fmt_ratio(ratio(m[a].get("instructions"), m[b].get("instructions"))),
                fmt_ratio(ratio(m[a]["wall"], m[b]["wall"]))))

    for shape, title in (("statements", "one function of %s statements"), ("array", "a flat array of %s elements")):
        if shape not in r:
            continue
        s = r[shape]
        print()
        print(title % "{:,}".format(r["tokens"][shape]["size"])
              + " (%d tokens, -Zunpretty=expanded)" % r["tokens"][shape]["tokens"])
        print("  %-10s %10s %10s" % ("macro", "wall ms", "peak MiB"))
        for c in ("plain", "surgery", "rebuild", "quarnel"):
            print("  %-10s %10.0f %10.0f" % (c, s[c]["wall"] * 1000, s[c]["rss_kib"] / 1024))
        for a, b in (("quarnel", "surgery"), ("rebuild", "surgery"), ("quarnel", "rebuild")):
            print("  %s/%s: wall %.2f, peak memory %.2f" % (
                a, b, s[a]["wall"] / s[b]["wall"], s[a]["rss_kib"] / s[b]["rss_kib"]))

    if "own" in r:
        o = r["own"]
        print()
        print("the plug-in's own instructions (callgrind: inside %s, and its calls into the C library "
              "and the allocator)" % PLUGIN)
        for name in ("crate", "body1k", "body100k"):
            print("  %-9s %9d tokens %14s instructions %7.0f per token" % (
                name, o[name]["tokens"], "{:,}".format(o[name]["instructions"]),
                o[name]["instructions"] / o[name]["tokens"]))

    # The targets.
    def verdict(value, limit):
        if value is None:
            return "n/a  (not measured here)"
        return "%s (%.2f, target <= %s)" % ("PASS" if value <= limit else "FAIL", value, limit)

    # Each row: name, value, limit, and the same ratio for the rebuild peer
    # (the output shape with every group printed anew and nothing validated):
    # what no attribute that follows the printing rules can go below.
    rows = []
    floors = {}
    if "expanded" in r:
        ex, md = r["expanded"], r["metadata"]
        rows.append(("expansion: quarnel/surgery instructions",
                     ratio(ex["quarnel"].get("instructions"), ex["surgery"].get("instructions")), 1.15))
        floors[rows[-1][0]] = ("rebuild/surgery", ratio(ex["rebuild"].get("instructions"), ex["surgery"].get("instructions")))
        rows.append(("whole crate: quarnel/identity instructions",
                     ratio(md["quarnel"].get("instructions"), md["identity"].get("instructions")), 1.05))
        floors[rows[-1][0]] = ("rebuild/identity", ratio(md["rebuild"].get("instructions"), md["identity"].get("instructions")))
    if "own" in r:
        o = r["own"]
        rows.append(("plug-in's own instructions per token", o["crate"]["instructions"] / o["crate"]["tokens"], 1000))
        rows.append(("100k-token body / 1k-token body, instructions",
                     ratio(o["body100k"]["instructions"], o["body1k"]["instructions"]), 100))
    else:
        rows.append(("plug-in's own instructions per token", None, 1000))
        rows.append(("100k-token body / 1k-token body, instructions", None, 100))
    if "statements" in r:
        s, a = r["statements"], r["array"]
        rows.append(("big body: quarnel/surgery peak memory", s["quarnel"]["rss_kib"] / s["surgery"]["rss_kib"], 1.1))
        floors[rows[-1][0]] = ("rebuild/surgery", s["rebuild"]["rss_kib"] / s["surgery"]["rss_kib"])
        rows.append(("big body: quarnel/surgery time", s["quarnel"]["wall"] / s["surgery"]["wall"], 1.5))
        floors[rows[-1][0]] = ("rebuild/surgery", s["rebuild"]["wall"] / s["surgery"]["wall"])
        rows.append(("flat array: quarnel/surgery time", a["quarnel"]["wall"] / a["surgery"]["wall"], 1.5))
        floors[rows[-1][0]] = ("rebuild/surgery", a["rebuild"]["wall"] / a["surgery"]["wall"])
    print()
    print("targets%s" % (" (--quick: smaller shapes than the targets name)" if args.quick else ""))
    for name, value, limit in rows:
        floor = floors.get(name)
        note = ""
        if floor and floor[1] is not None:
            note = "   floor: %s %.2f%s" % (floor[0], floor[1], " (above the target)" if floor[1] > limit else "")
        print("  %-48s %s%s" % (name, verdict(value, limit), note))
    return any(value is not None and value > limit for _, value, limit in rows)


if __name__ == "__main__":
    main()
