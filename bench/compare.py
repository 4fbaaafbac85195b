#!/usr/bin/env python3
"""What the attribute costs inside rustc, against the comparison macros.

    bench/compare.py [--build out/default] [--cargo SO] [--quick] [--runs N] [--json FILE]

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
runs (A B C D E, A B C D E, ...). Then the other shapes: one function of
400,000 statements (peak memory and time), a flat array literal of
1,000,000 elements (instructions too), one function of 1,000 and of 10,000
nested brace blocks and 10,000 one-line functions (instructions). Then the
plug-in's own instructions per input token (callgrind: the instructions
spent inside libquarnel_macros.so) on the crate, a 1k-token and a
100k-token body, and with --cargo on the crate for the plug-in Cargo built
(after `cargo +nightly build` in examples/cargo-user, the file
target/debug/deps/libquarnel-*.so). Last, the targets, PASS or FAIL, and
the earlier targets against surgery and identity, for comparison.

--strict exits 1 when a target that was measured fails. --quick uses a
crate of 200 items, 3 runs, smaller shapes, and no callgrind: wall times
(and perf counts where perf works) only. --work DIR keeps the crates and
the callgrind profiles (callgrind_annotate reads them).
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

    def __init__(self, bench, crate, mode, config, lib=None):
        self.crate, self.mode, self.config = crate, mode, config
        # rustc's parser recurses once per nested block; the deep shapes
        # need more than its default 8 MiB.
        self.env = dict(os.environ, RUST_MIN_STACK="268435456") if crate.startswith("nested") else None
        src = bench.crates[(crate, config == "plain")]
        cmd = [bench.rustc, "--edition", "2021", "--crate-type", "lib", "--crate-name", "bench_crate"]
        if mode == "expanded":
            cmd += ["-Zunpretty=expanded"]
        else:
            out = os.path.join(bench.work, "out-%s-%s-%s.rmeta" % (crate, mode, config))
            cmd += ["--emit=metadata", "-o", out]
        if config != "plain":
            cmd += ["--extern", "quarnel_macros=" + (lib or bench.libs[config])]
        self.cmd = cmd + [src]
        self.name = "%s/%s/%s%s" % (crate, mode, config, "-" + lib.split(os.sep)[-2] if lib else "")

    def run(self, prefix=()):
        """Runs once; returns (seconds, user+sys seconds, peak RSS in KiB)."""
        start = time.perf_counter()
        with open(os.devnull, "w") as null:
            p = subprocess.Popen(list(prefix) + self.cmd, stdout=null, stderr=subprocess.PIPE, env=self.env)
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


def callgrind(job, work, plugin_path=None, keep=False):
    """Instructions of one run under callgrind: the total, and the plug-in's
    own part: the cost of the code inside its object file, plus what its
    calls into the C library and the allocator cost. keep leaves the
    profile in work, for callgrind_annotate."""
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
    if not keep:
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
        if args.cargo:
            # Under the name the crate and the own-work count expect.
            d = os.path.join(self.work, "cargo")
            os.makedirs(d, exist_ok=True)
            shutil.copyfile(args.cargo, os.path.join(d, PLUGIN))
            self.libs["cargo"] = os.path.join(d, PLUGIN)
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

    def instructions(self, jobs, own=()):
        """Instructions per job name: perf where it counts, else callgrind;
        for the jobs in own, callgrind's (total, the plug-in's own part).
        Every callgrind run goes into one pool (the count does not depend
        on the load), so the slow ones overlap."""
        counted = {}
        if self.perf:
            reps = 1 if self.args.quick else 3
            counted = {j.name: (perf_instructions(j, reps), None) for j in jobs}
            jobs = []
        if not self.callgrind:
            jobs, own = [], []
        # A run counted for the plug-in's own part gives its total too.
        jobs = [j for j in jobs if j.name not in {o.name for o in own}]
        tasks = [(j, None) for j in jobs] + [(j, j.cmd[j.cmd.index("--extern") + 1].split("=", 1)[1]) for j in own]
        # The longest first, so that the pool does not end on one of them.
        tasks.sort(key=lambda t: t[0].mode != "metadata")
        keep = self.args.work is not None
        with ThreadPoolExecutor(self.args.jobs) as pool:
            res = list(pool.map(lambda t: callgrind(t[0], self.work, t[1], keep), tasks))
        for (j, plugin), r in zip(tasks, res):
            if plugin:
                counted[(j.name, "own")] = r
            counted.setdefault(j.name, (r[0], None))
        return counted


def fmt_ratio(x):
    return "%.2f" % x if x is not None else "n/a"


def ratio(a, b):
    return a / b if a is not None and b else None


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(ROOT, "out", "default"),
                    help="build directory of the default preset (default: out/default)")
    ap.add_argument("--rustc", help="the nightly rustc (default: rustup's nightly)")
    ap.add_argument("--cargo", metavar="SO",
                    help="also count the own work of this plug-in, built by Cargo for the nightly rustc "
                         "(e.g. examples/cargo-user/target/debug/deps/libquarnel-*.so after cargo +nightly build)")
    ap.add_argument("--quick", action="store_true", help="small crate, few runs, no callgrind")
    ap.add_argument("--runs", type=int, help="interleaved wall-time rounds (default 7, quick 3)")
    ap.add_argument("--jobs", type=int, default=4, help="parallel callgrind runs (default 4)")
    ap.add_argument("--work", help="keep the generated crates, libraries and callgrind profiles here")
    ap.add_argument("--no-big", action="store_true", help="skip the big and deep shapes")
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
        big_statements, big_array, depths, tiny = 40_000, 100_000, (100, 1_000), 1_000
    else:
        b.generate("crate", "realistic")
        big_statements, big_array, depths, tiny = 400_000, 1_000_000, (1_000, 10_000), 10_000
    if args.own_only:
        args.no_big = True
        b.callgrind = shutil.which("valgrind") is not None
        if not b.callgrind:
            sys.exit("compare.py: --own-only needs valgrind")
    if not args.no_big:
        b.generate("statements", "statements", big_statements, size=big_statements)
        b.generate("array", "array", big_array, size=big_array)
        for d in depths:
            b.generate("nested%d" % d, "nested", d, size=d)
        b.generate("tiny", "tiny", tiny, size=tiny)
    if b.callgrind:
        b.generate("body1k", "body", 1_000)
        b.generate("body100k", "body", 100_000)

    commit = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"],
                            capture_output=True, text=True).stdout.strip()
    results = {"rustc": b.version, "plugin": b.libs["quarnel"], "cargo": b.libs.get("cargo"), "commit": commit,
               "counter": "perf" if b.perf else "callgrind" if b.callgrind else None,
               "tokens": b.tokens, "runs": runs}

    # Every instruction count first, in one pool.
    modes = [] if args.own_only else ["expanded", "metadata"]
    counted_jobs = [Job(b, "crate", mode, c) for mode in modes for c in CONFIGS]
    if not args.no_big:
        counted_jobs += [Job(b, "array", "expanded", c) for c in ("plain", "surgery", "rebuild", "quarnel")]
        counted_jobs += [Job(b, "nested%d" % d, "metadata", c) for d in depths for c in ("rebuild", "quarnel")]
        counted_jobs += [Job(b, "tiny", "metadata", c) for c in ("plain", "rebuild", "quarnel")]
    own_jobs = []
    if b.callgrind:
        own_jobs = [Job(b, name, "expanded", "quarnel") for name in ("crate", "body1k", "body100k")]
        if "cargo" in b.libs:
            own_jobs.append(Job(b, "crate", "expanded", "quarnel", lib=b.libs["cargo"]))
    log("== instructions: %d runs%s" % (len(counted_jobs) + len(own_jobs),
                                        " under callgrind, %d at a time" % args.jobs if b.callgrind else ""))
    counts = b.instructions(counted_jobs, own_jobs)

    def instr(j):
        c = counts.get(j.name)
        return {"instructions": c[0]} if c else {}

    for mode in modes:
        jobs = [Job(b, "crate", mode, c) for c in CONFIGS]
        log("== crate, %s: %d interleaved rounds" % (mode, runs))
        wall = b.interleaved(jobs, runs)
        for j in jobs:
            results.setdefault(mode, {})[j.config] = dict(wall[j.name], **instr(j))

    if not args.no_big:
        for shape in ("statements", "array"):
            jobs = [Job(b, shape, "expanded", c) for c in ("plain", "surgery", "rebuild", "quarnel")]
            log("== %s: %d interleaved rounds" % (shape, max(3, runs // 2)))
            wall = b.interleaved(jobs, max(3, runs // 2))
            results[shape] = {j.config: dict(wall[j.name], **instr(j)) for j in jobs}
        results["nested"] = {str(d): {c: instr(Job(b, "nested%d" % d, "metadata", c)) for c in ("rebuild", "quarnel")}
                             for d in depths}
        results["tiny"] = {c: instr(Job(b, "tiny", "metadata", c)) for c in ("plain", "rebuild", "quarnel")}

    if own_jobs:
        results["own"] = {}
        for j in own_jobs:
            key = j.crate if j.name.endswith("/quarnel") else "crate, Cargo build"
            results["own"][key] = {"instructions": counts[(j.name, "own")][1], "tokens": b.tokens[j.crate]["tokens"]}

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
    if r.get("cargo"):
        print("Cargo-built plug-in: %s" % r["cargo"])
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
        for peer in ("rebuild", "surgery", "deep_copy", "identity"):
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
        print("  %-10s %14s %10s %10s" % ("macro", "instructions", "wall ms", "peak MiB"))
        for c in ("plain", "surgery", "rebuild", "quarnel"):
            i = s[c].get("instructions")
            print("  %-10s %14s %10.0f %10.0f" % (c, "{:,}".format(int(i)) if i is not None else "",
                                                s[c]["wall"] * 1000, s[c]["rss_kib"] / 1024))
        for a, b in (("quarnel", "surgery"), ("rebuild", "surgery"), ("quarnel", "rebuild")):
            it = ratio(s[a].get("instructions"), s[b].get("instructions"))
            print("  %s/%s: %swall %.2f, peak memory %.2f" % (
                a, b, "instructions %.2f, " % it if it is not None else "",
                s[a]["wall"] / s[b]["wall"], s[a]["rss_kib"] / s[b]["rss_kib"]))

    excess = {}
    if "nested" in r and all(e.get("instructions") for n in r["nested"].values() for e in n.values()):
        print()
        print("one function of nested brace blocks { { ... 1 ... } } (--emit=metadata)")
        print("  %8s %16s %16s %16s %16s" % ("depth", "rebuild", "quarnel", "quarnel/rebuild", "quarnel-rebuild"))
        for d, n in r["nested"].items():
            rb, q = n["rebuild"]["instructions"], n["quarnel"]["instructions"]
            excess[int(d)] = q - rb
            print("  %8s %16s %16s %16.3f %16s" % ("{:,}".format(int(d)), "{:,}".format(int(rb)),
                                                  "{:,}".format(int(q)), q / rb, "{:,}".format(int(q - rb))))
    tiny_over = {}
    if "tiny" in r and all(e.get("instructions") for e in r["tiny"].values()):
        t = r["tiny"]
        n = r["tokens"]["tiny"]["items"]
        print()
        print("{:,} tiny functions (--emit=metadata)".format(n))
        print("  %-10s %14s %16s" % ("macro", "instructions", "over plain/item"))
        for c in ("plain", "rebuild", "quarnel"):
            i = t[c]["instructions"]
            if c != "plain":
                tiny_over[c] = (i - t["plain"]["instructions"]) / n
            print("  %-10s %14s %16s" % (c, "{:,}".format(int(i)), "%.1f k" % (tiny_over[c] / 1000) if c in tiny_over else ""))

    if "own" in r:
        o = r["own"]
        print()
        print("the plug-in's own instructions (callgrind: inside %s, and its calls into the C library "
              "and the allocator)" % PLUGIN)
        for name, e in o.items():
            print("  %-19s %9d tokens %14s instructions %7.0f per token" % (
                name, e["tokens"], "{:,}".format(e["instructions"]), e["instructions"] / e["tokens"]))

    def verdict(value, limit):
        if value is None:
            return "n/a  (not measured here)"
        return "%s (%.3f, target <= %s)" % ("PASS" if value <= limit else "FAIL", value,
                                            "%.2f" % limit if isinstance(limit, float) else limit)

    def instr_ratio(section, a, b):
        return ratio(section[a].get("instructions"), section[b].get("instructions"))

    # Each row: name, value, limit, and a note (the same ratio for a peer
    # where that is the floor: what no attribute that follows the printing
    # rules and validates nothing goes below).
    rows = []
    if "expanded" in r:
        ex, md = r["expanded"], r["metadata"]
        rows.append(("expansion: quarnel/rebuild instructions", instr_ratio(ex, "quarnel", "rebuild"), 1.00, ""))
        rows.append(("whole crate: quarnel/rebuild instructions", instr_ratio(md, "quarnel", "rebuild"), 1.00, ""))
    if "own" in r:
        o = r["own"]
        rows.append(("own instructions per token, CMake build", o["crate"]["instructions"] / o["crate"]["tokens"], 800, ""))
        if "crate, Cargo build" in o:
            c = o["crate, Cargo build"]
            rows.append(("own instructions per token, Cargo build", c["instructions"] / c["tokens"], 800, ""))
    else:
        rows.append(("own instructions per token, CMake build", None, 800, ""))
    if "array" in r:
        a = r["array"]
        rb = instr_ratio(a, "rebuild", "surgery")
        rows.append(("flat array: quarnel/surgery instructions", instr_ratio(a, "quarnel", "surgery"), 1.6,
                     "   floor: rebuild/surgery %.2f" % rb if rb is not None else ""))
    if excess:
        lo, hi = min(excess), max(excess)
        n = r["nested"][str(hi)]
        rows.append(("%s nested blocks: quarnel/rebuild instructions" % "{:,}".format(hi),
                     n["quarnel"]["instructions"] / n["rebuild"]["instructions"], 1.1, ""))
        # Cost above rebuild's may grow with the depth, not faster: at most
        # hi/lo times from depth lo to depth hi. None above rebuild's at the
        # deeper one meets it whatever the shallower one did.
        growth = 0.0 if excess[hi] <= 0 else float("inf") if excess[lo] <= 0 else excess[hi] / excess[lo]
        rows.append(("nested: quarnel-rebuild at %s / at %s" % ("{:,}".format(hi), "{:,}".format(lo)),
                     growth, hi // lo, "   (0 = not above rebuild at %s)" % "{:,}".format(hi) if growth == 0 else ""))
    if tiny_over:
        rows.append(("tiny functions: per item over plain, quarnel/rebuild",
                     ratio(tiny_over["quarnel"], tiny_over["rebuild"]), 1.00, ""))
    if "statements" in r:
        s = r["statements"]
        rows.append(("big body: quarnel/rebuild peak memory", s["quarnel"]["rss_kib"] / s["rebuild"]["rss_kib"], 1.02, ""))
    print()
    print("targets%s" % (" (--quick: smaller shapes than the targets name)" if args.quick else ""))
    for name, value, limit, note in rows:
        print("  %-54s %s%s" % (name, verdict(value, limit), note))

    # The earlier targets, against surgery and identity, which do not follow
    # the printing rules: for comparison with older runs only.
    info = []
    if "expanded" in r:
        info.append(("expansion: quarnel/surgery instructions", instr_ratio(ex, "quarnel", "surgery"), 1.15))
        info.append(("whole crate: quarnel/identity instructions", instr_ratio(md, "quarnel", "identity"), 1.05))
    if "own" in r:
        info.append(("100k-token body / 1k-token body, own instructions",
                     ratio(o["body100k"]["instructions"], o["body1k"]["instructions"]), 100))
    if "statements" in r:
        s, a = r["statements"], r["array"]
        info.append(("big body: quarnel/surgery peak memory", s["quarnel"]["rss_kib"] / s["surgery"]["rss_kib"], 1.1))
        info.append(("big body: quarnel/surgery time", s["quarnel"]["wall"] / s["surgery"]["wall"], 1.5))
        info.append(("flat array: quarnel/surgery time", a["quarnel"]["wall"] / a["surgery"]["wall"], 1.5))
    if info:
        print()
        print("earlier targets (superseded; information only)")
        for name, value, limit in info:
            print("  %-54s %s" % (name, "%.2f (was <= %s)" % (value, limit) if value is not None else "n/a"))
    return any(value is not None and value > limit for _, value, limit, _ in rows)


if __name__ == "__main__":
    main()
