#!/usr/bin/env python3
"""Draws the cost per token of one expansion against the size of the body.

    bench/plot.py [--bench out/default/bench/expand_bench] [--out docs/body-size.svg]
                  [--json FILE]   (plot a saved --benchmark_format=json run instead)
                  [--own [--build out/default]]

Runs the ExpandSized benchmarks (median of --repetitions runs) of expand_bench (a function body of 1,000 to
1,000,000 tokens of one everyday shape, expanded through the host
simulator) and writes an SVG: time per token, log-scaled body size, and
heap bytes per token; instructions per token too where the machine has an
instruction counter. A flat line is linear cost.

--own adds the plug-in's own instructions per token inside the real
compiler: the nightly rustc expands a crate of one function with such a body
(bench/gen_crate.py body) under callgrind, and the instructions spent inside
libquarnel_macros.so are counted (see bench/compare.py). This needs no
hardware counter and does not depend on the machine's load.
"""
import argparse
import json
import math
import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compare  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def measure(bench, min_time, reps):
    out = subprocess.run([bench, "--benchmark_filter=^ExpandSized/", "--benchmark_format=json",
                          "--benchmark_min_time=%g" % min_time, "--benchmark_repetitions=%d" % reps,
                          "--benchmark_report_aggregates_only=true"],
                         check=True, capture_output=True, text=True)
    sys.stderr.write(out.stderr)
    return json.loads(out.stdout)


class Command(compare.Job):
    def __init__(self, name, cmd):
        self.name, self.cmd = name, cmd
        self.env = None  # rustc's own environment


def own_instructions(build, sizes, jobs):
    """{tokens: the plug-in's own instructions per token} inside rustc."""
    rustc = compare.nightly_rustc(None)
    plugin = os.path.join(os.path.abspath(build), "nightly", compare.PLUGIN)
    if not os.path.exists(plugin):
        sys.exit("plot.py: no %s" % plugin)
    work = tempfile.mkdtemp(prefix="quarnel-plot-")

    def one(size):
        src = os.path.join(work, "body%d.rs" % size)
        out = subprocess.run([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "gen_crate.py"),
                              "body", src, str(size)], check=True, capture_output=True, text=True).stdout
        tokens = json.loads(out)["tokens"]
        cmd = [rustc, "--edition", "2021", "--crate-type", "lib", "-Zunpretty=expanded",
               "--extern", "quarnel_macros=" + plugin, src]
        _, own = compare.callgrind(Command("body%d" % size, cmd), work, plugin)
        return tokens, own / tokens

    with ThreadPoolExecutor(jobs) as pool:
        res = list(pool.map(one, sizes))
    compare.shutil.rmtree(work, ignore_errors=True)
    return dict(res)


def points(data):
    rows = []
    medians = any(b.get("aggregate_name") == "median" for b in data["benchmarks"])
    for b in data["benchmarks"]:
        if not b["name"].startswith("ExpandSized/") or b.get("error_occurred"):
            continue
        if medians and b.get("aggregate_name") != "median":
            continue
        tokens = b["tokens"]
        rows.append({
            "tokens": tokens,
            "own": None,
            "ns": b["real_time"] * UNIT_NS[b["time_unit"]] / tokens,
            "instr": b.get("instr/token"),
            "bytes": b.get("bytes/token"),
        })
    return sorted(rows, key=lambda r: r["tokens"])


def nice_max(v):
    if v <= 0:
        return 1.0
    e = 10 ** math.floor(math.log10(v))
    for m in (1, 1.5, 2, 2.5, 3, 4, 5, 6, 8, 10):
        if m * e >= v * 1.05:
            return m * e
    return 10 * e


def panel(x0, y0, w, h, all_rows, key, title, unit, colour):
    """One chart: log-x body size, linear y from 0."""
    xs = [math.log10(r["tokens"]) for r in all_rows]
    rows = [r for r in all_rows if r[key] is not None]
    lo, hi = math.floor(min(xs) + 0.05), math.ceil(max(xs) - 0.05)
    if hi == lo:
        hi = lo + 1
    ymax = nice_max(max(r[key] for r in rows))

    def px(t):
        return x0 + (math.log10(t) - lo) / (hi - lo) * w

    def py(v):
        return y0 + h - v / ymax * h

    s = ['<text x="%g" y="%g" class="title">%s</text>' % (x0, y0 - 12, title)]
    s.append('<rect x="%g" y="%g" width="%g" height="%g" class="frame"/>' % (x0, y0, w, h))
    for i in range(5):
        v = ymax * i / 4
        y = py(v)
        s.append('<line x1="%g" y1="%g" x2="%g" y2="%g" class="grid"/>' % (x0, y, x0 + w, y))
        s.append('<text x="%g" y="%g" class="tick" text-anchor="end">%s</text>' % (x0 - 6, y + 4, "%g" % round(v, 3)))
    for e in range(lo, hi + 1):
        x = px(10 ** e)
        s.append('<line x1="%g" y1="%g" x2="%g" y2="%g" class="grid"/>' % (x, y0, x, y0 + h))
        label = {3: "1k", 4: "10k", 5: "100k", 6: "1M", 7: "10M"}.get(e, "1e%d" % e)
        s.append('<text x="%g" y="%g" class="tick" text-anchor="middle">%s</text>' % (x, y0 + h + 16, label))
    s.append('<text x="%g" y="%g" class="axis" text-anchor="middle">tokens in the body</text>'
             % (x0 + w / 2, y0 + h + 34))
    s.append('<text x="%g" y="%g" class="axis" text-anchor="middle" transform="rotate(-90 %g %g)">%s</text>'
             % (x0 - 46, y0 + h / 2, x0 - 46, y0 + h / 2, unit))
    path = " ".join("%s%.1f,%.1f" % ("M" if i == 0 else "L", px(r["tokens"]), py(r[key])) for i, r in enumerate(rows))
    s.append('<path d="%s" fill="none" stroke="%s" stroke-width="2"/>' % (path, colour))
    for r in rows:
        s.append('<circle cx="%.1f" cy="%.1f" r="3.5" fill="%s"><title>%d tokens: %.4g %s</title></circle>'
                 % (px(r["tokens"]), py(r[key]), colour, r["tokens"], r[key], unit))
    return s


def svg(rows, note):
    charts = [("ns", "time per token", "ns / token", "#1f5fa8"),
              ("bytes", "peak heap per token", "bytes / token", "#a83a1f")]
    if all(r["instr"] is not None for r in rows):
        charts.insert(1, ("instr", "instructions per token", "instructions / token", "#2d8a3e"))
    if any(r["own"] is not None for r in rows):
        charts.insert(1, ("own", "plug-in's own instructions per token, in rustc", "instructions / token",
                          "#2d8a3e"))
    w, h, left, gap = 420, 220, 70, 40
    width = left + len(charts) * (w + left + gap) - gap
    height = h + 120
    s = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d" '
         'font-family="sans-serif">' % (width, height, width, height),
         '<style>.title{font-size:14px;font-weight:bold}.tick{font-size:11px;fill:#444}'
         '.axis{font-size:12px}.frame{fill:none;stroke:#888}.grid{stroke:#ddd}'
         '.note{font-size:11px;fill:#666}</style>',
         '<rect width="100%" height="100%" fill="white"/>']
    for i, (key, title, unit, colour) in enumerate(charts):
        s += panel(left + i * (w + left + gap), 40, w, h, rows, key, title, unit, colour)
    s.append('<text x="%d" y="%d" class="note">%s</text>' % (left, height - 12, note))
    s.append("</svg>")
    return "\n".join(s) + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bench", default=os.path.join(ROOT, "out", "default", "bench", "expand_bench"))
    ap.add_argument("--json", help="a saved run of expand_bench --benchmark_format=json")
    ap.add_argument("--out", default=os.path.join(ROOT, "docs", "body-size.svg"))
    ap.add_argument("--min-time", type=float, default=0.5, help="seconds per benchmark (default 0.5)")
    ap.add_argument("--repetitions", type=int, default=5, help="runs per size; the median is drawn (default 5)")
    ap.add_argument("--own", action="store_true", help="also count the plug-in's own instructions in rustc (callgrind)")
    ap.add_argument("--build", default=os.path.join(ROOT, "out", "default"), help="for --own: the build directory")
    ap.add_argument("--jobs", type=int, default=4, help="for --own: parallel callgrind runs (default 4)")
    ap.add_argument("--own-max", type=int, default=300_000,
                    help="for --own: the largest body counted (callgrind is slow; default 300000)")
    ap.add_argument("--save-json", help="keep the benchmark's JSON here (for --json later)")
    args = ap.parse_args()
    if args.json:
        with open(args.json) as f:
            data = json.load(f)
    else:
        data = measure(args.bench, args.min_time, args.repetitions)
        if args.save_json:
            with open(args.save_json, "w") as f:
                json.dump(data, f)
    rows = points(data)
    if not rows:
        sys.exit("plot.py: no ExpandSized results")
    if args.own:
        # The same body sizes as the benchmark: gen_crate.py writes the
        # benchmark's shape, so the token counts agree.
        sizes = [int(round(r["tokens"] / 1000.0)) * 1000 for r in rows]
        own = own_instructions(args.build, [n for n in sizes if n <= args.own_max], args.jobs)
        for r in rows:
            match = min(own, key=lambda t: abs(t - r["tokens"]))
            if abs(match - r["tokens"]) < 10:
                r["own"] = own[match]
    commit = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"],
                            capture_output=True, text=True).stdout.strip()
    note = ("Time and heap: one expansion through the host simulator (expand_bench ExpandSized), simulator "
            "included%s; source tree %s; %s." % (
                "; own instructions: callgrind, inside libquarnel_macros.so under nightly rustc" if args.own else "",
                commit or "?", data.get("context", {}).get("date", "")[:10]))
    with open(args.out, "w") as f:
        f.write(svg(rows, note))
    for r in rows:
        print("%8d tokens  %8.1f ns/token  %s%s  %6.0f bytes/token" % (
            r["tokens"], r["ns"], "%7.0f instr/token" % r["instr"] if r["instr"] is not None else "",
            "%7.0f own instr/token in rustc" % r["own"] if r["own"] is not None else "",
            r["bytes"] or 0))
    print("wrote", args.out)


if __name__ == "__main__":
    main()
