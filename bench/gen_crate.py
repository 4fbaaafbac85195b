#!/usr/bin/env python3
"""Writes the crates that bench/compare.py compiles.

    gen_crate.py realistic OUT.rs [--functions N] [--impls M] [--plain]
    gen_crate.py statements OUT.rs N [--plain]   one function, N statements
    gen_crate.py array OUT.rs N [--plain]        one function, an N-element array
    gen_crate.py body OUT.rs TOKENS [--plain]    one function of about TOKENS tokens
    gen_crate.py nested OUT.rs N [--plain]       one function, N nested brace blocks
    gen_crate.py tiny OUT.rs N [--plain]         N one-line functions

Every crate is a library that type-checks, annotated with
#[asm_cfg(all(unix, target_pointer_width = "64"))] (true here, so the
original bodies are compiled). --plain writes the same crate without the
attribute: the baseline that per-item costs are measured over.

The number of input tokens of the annotated items (counted as the compiler
hands them to the macro: every leaf and every group one token) is printed as
JSON on stdout, with the number of annotated items.
"""
import argparse
import json
import re
import sys

PRED = 'all(unix, target_pointer_width = "64")'

# Lexes just enough Rust to count token trees of the generated code.
_TOKEN = re.compile(r"""
    (?P<ws>\s+)
  | (?P<str>"(?:[^"\\]|\\.)*")
  | (?P<char>'(?:[^'\\]|\\.)')
  | (?P<life>'[A-Za-z_][A-Za-z0-9_]*)
  | (?P<ident>[A-Za-z_][A-Za-z0-9_]*)
  | (?P<num>[0-9][0-9_]*(?:u8|u16|u32|u64|usize|i32|i64)?)
  | (?P<open>[(\[{])
  | (?P<close>[)\]}])
  | (?P<punct>[-+*/%^!&|=<>@.,;:#$?~])
""", re.VERBOSE)


def count_tokens(text):
    n = 0
    pos = 0
    while pos < len(text):
        m = _TOKEN.match(text, pos)
        if not m:
            raise ValueError("cannot lex at %r" % text[pos:pos + 20])
        pos = m.end()
        kind = m.lastgroup
        if kind in ("ws", "close"):
            continue
        n += 2 if kind == "life" else 1
    return n


class Crate:
    def __init__(self, plain):
        self.plain = plain
        self.parts = ["#![allow(warnings)]\n"]
        if not plain:
            self.parts.append("use quarnel_macros::asm_cfg;\n")
        self.tokens = 0
        self.items = 0

    def raw(self, text):
        self.parts.append(text)

    def annotated(self, item, indent=""):
        """An item that gets the attribute (the attribute's own tokens are
        not counted: they are the macro's argument, not its item)."""
        self.tokens += count_tokens(item)
        self.items += 1
        if not self.plain:
            self.parts.append("%s#[asm_cfg(%s)]\n" % (indent, PRED))
        self.parts.append(item)

    def write(self, path):
        with open(path, "w") as f:
            f.write("".join(self.parts))
        json.dump({"tokens": self.tokens, "items": self.items}, sys.stdout)
        sys.stdout.write("\n")


# Function shapes of everyday code; i varies names, constants and sizes.
def fn_statements(i):
    lines = ["    let mut acc = seed;"]
    for k in range(4 + i % 9):
        lines.append("    let v%d = acc.wrapping_mul(%d) ^ (seed >> %d);" % (k, 31 + k, k % 7))
        lines.append("    acc = acc.wrapping_add(v%d);" % k)
    return ("#[inline]\npub fn stmts_%d(seed: u64) -> u64 {\n%s\n    acc\n}\n" % (i, "\n".join(lines)))


def fn_calls(i):
    return ("pub fn calls_%d<T: Copy + Into<u64>>(items: &[T], scale: u64) -> u64 {\n"
            "    let total: u64 = items.iter().copied().map(Into::into).sum();\n"
            "    let most = items.iter().map(|x| (*x).into()).max().unwrap_or(0);\n"
            "    let text = format!(\"{}:{}\", total, most);\n"
            "    std::cmp::max(total.saturating_mul(scale), text.len() as u64 + %d)\n"
            "}\n" % (i, i))


def fn_match(i):
    arms = "".join("        Some(%d) => n.wrapping_mul(%d),\n" % (k, k + 2) for k in range(2 + i % 6))
    return ("pub fn pick_%d(key: Option<u32>, n: u64) -> u64 {\n"
            "    match key {\n%s"
            "        Some(k) if k %% 2 == 0 => n / 2,\n"
            "        Some(_) => 3 * n + 1,\n"
            "        None => 0,\n"
            "    }\n"
            "}\n" % (i, arms))


def fn_closures(i):
    return ("pub fn closures_%d(values: &mut Vec<i64>, limit: i64) -> usize {\n"
            "    let clamp = |v: i64| -> i64 { if v > limit { limit } else if v < -limit { -limit } else { v } };\n"
            "    let mut seen = 0usize;\n"
            "    values.iter_mut().for_each(|v| { *v = clamp(*v + %d); seen += 1; });\n"
            "    values.retain(|&v| v != 0);\n"
            "    let sum: i64 = values.iter().fold(0, |a, b| a.wrapping_add(*b));\n"
            "    seen + sum.unsigned_abs() as usize\n"
            "}\n" % (i, i % 17))


def fn_nested(i):
    return ("pub fn nested_%d(grid: &[Vec<u32>]) -> u32 {\n"
            "    let mut best = 0u32;\n"
            "    for (r, row) in grid.iter().enumerate() {\n"
            "        for (c, cell) in row.iter().enumerate() {\n"
            "            let here = {\n"
            "                let base = *cell + r as u32;\n"
            "                if c %% 2 == 0 { base * 2 } else { base + %d }\n"
            "            };\n"
            "            while best < here {\n"
            "                best += 1;\n"
            "                if best %% 1000 == 999 { break; }\n"
            "            }\n"
            "        }\n"
            "    }\n"
            "    best\n"
            "}\n" % (i, i % 5))


def fn_generic(i):
    return ("pub fn generic_%d<'a, K, V>(map: &'a std::collections::HashMap<K, V>, key: &K) -> Option<&'a V>\n"
            "where\n"
            "    K: std::hash::Hash + Eq,\n"
            "    V: Clone + std::fmt::Debug,\n"
            "{\n"
            "    let found = map.get(key)?;\n"
            "    if format!(\"{:?}\", found).len() > %d {\n"
            "        return None;\n"
            "    }\n"
            "    Some(found)\n"
            "}\n" % (i, 8 + i % 11))


SHAPES = [fn_statements, fn_calls, fn_match, fn_closures, fn_nested, fn_generic]


def method(struct, j):
    bodies = [
        "    pub fn get_%d(&self, i: usize) -> u64 {\n        self.values.get(i).copied().unwrap_or(self.base)\n    }\n",
        "    pub fn push_%d(&mut self, v: u64) -> &mut Self {\n        self.values.push(v.wrapping_add(self.base));\n        self\n    }\n",
        "    pub fn total_%d(&self) -> u64 {\n        self.values.iter().fold(self.base, |a, b| a.wrapping_add(*b))\n    }\n",
        "    pub fn find_%d(&self, want: u64) -> Option<usize> {\n        self.values.iter().position(|&v| v == want)\n    }\n",
        "    pub fn new_%d(base: u64) -> Self {\n        Self { values: Vec::with_capacity(8), base }\n    }\n",
    ]
    return bodies[j % len(bodies)] % j


def realistic(args):
    c = Crate(args.plain)
    for i in range(args.functions):
        c.annotated(SHAPES[i % len(SHAPES)](i))
    for k in range(args.impls):
        c.raw("pub struct Store%d {\n    values: Vec<u64>,\n    base: u64,\n}\nimpl Store%d {\n" % (k, k))
        for j in range(args.methods):
            c.annotated(method(k, j), indent="    ")
        c.raw("}\n")
    return c


def statements(args):
    c = Crate(args.plain)
    body = ["pub fn big(input: &[u64]) -> u64 {\n    let mut acc = 0u64;\n"]
    for i in range(args.n):
        k = i % 4
        if k == 0:
            body.append("    let v%d = input[%d %% input.len()] * 3 + 1;\n" % (i, i))
        elif k == 1:
            body.append("    acc = acc.wrapping_add(v%d);\n" % (i - 1))
        elif k == 2:
            body.append("    if acc > %d { acc -= 1; }\n" % i)
        else:
            body.append("    acc ^= acc >> 3;\n")
    body.append("    acc\n}\n")
    c.annotated("".join(body))
    return c


def array(args):
    c = Crate(args.plain)
    elems = ", ".join(str(i % 1000) for i in range(args.n))
    c.annotated("pub fn table() -> u64 {\n    let t: [u16; %d] = [%s];\n    t[%d] as u64\n}\n"
                % (args.n, elems, args.n // 2))
    return c


def nested(args):
    # { { ... 1 ... } }: the deepest input a body can be without one token
    # more per level; rustc's parser needs a big stack for it (compare.py
    # sets RUST_MIN_STACK).
    c = Crate(args.plain)
    c.annotated("pub fn deep() -> u32 %s 1 %s\n" % ("{ " * args.n, " }" * args.n))
    return c


def tiny(args):
    # Where the cost per item, not per token, is what shows.
    c = Crate(args.plain)
    for i in range(args.n):
        c.annotated("pub fn tiny_%d() -> u32 { %d }\n" % (i, i))
    return c


def body(args):
    # Repeats the shapes of a realistic body until it holds about TOKENS
    # tokens; the pieces are blocks, so each is valid where it stands.
    c = Crate(args.plain)
    piece = ("    {\n        let v = input.iter().map(|x| x.wrapping_mul(3)).fold(acc, |a, b| a ^ b);\n"
             "        acc = match v % 3 { 0 => acc.wrapping_add(v), 1 => acc ^ v, _ => acc.rotate_left(1) };\n"
             "        if acc > 1000 { acc -= 1; }\n    }\n")
    per = count_tokens("{" + piece + "}") - 1
    head = "pub fn sized(input: &[u64]) -> u64 {\n    let mut acc = 0u64;\n"
    tail = "    acc\n}\n"
    base = count_tokens(head + tail)
    reps = max(1, (args.n - base) // per)
    c.annotated(head + piece * reps + tail)
    return c


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="shape", required=True)
    r = sub.add_parser("realistic")
    r.add_argument("out")
    r.add_argument("--functions", type=int, default=2000)
    r.add_argument("--impls", type=int, default=100)
    r.add_argument("--methods", type=int, default=5, help="methods per impl")
    r.add_argument("--plain", action="store_true")
    for name in ("statements", "array", "body", "nested", "tiny"):
        p = sub.add_parser(name)
        p.add_argument("out")
        p.add_argument("n", type=int)
        p.add_argument("--plain", action="store_true")
    args = ap.parse_args()
    crate = {"realistic": realistic, "statements": statements, "array": array, "body": body,
             "nested": nested, "tiny": tiny}[args.shape](args)
    crate.write(args.out)


if __name__ == "__main__":
    main()
