#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets.

    fuzz/make-corpus.py OUT_DIR

OUT_DIR/expand/ gets one input per golden case (tests/expand/cases/*.txt)
and per use of the attribute in the rustc fixtures (tests/rustc/fixtures/*.rs),
as "ARGUMENT\\nITEM". OUT_DIR/reply/ gets the same inputs behind a few
four-byte fault choices (see reply_fuzz.cpp).
"""
import hashlib
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent


def golden_cases():
    for path in sorted((ROOT / "tests/expand/cases").glob("*.txt")):
        case, section, lines = {}, None, []

        def close():
            if section is not None:
                case[section] = "\n".join(lines).rstrip("\n")

        for line in path.read_text(encoding="utf-8").split("\n"):
            if line.startswith("=== ") or line.startswith("--- "):
                close()
                if line.startswith("=== "):
                    if "item" in case:
                        yield case.get("arg", ""), case["item"]
                    case, section = {}, None
                else:
                    section = line[4:].strip()
                lines = []
            elif section is not None:
                lines.append(line)
        close()
        if "item" in case:
            yield case.get("arg", ""), case["item"]


def balanced(text, start, open_ch, close_ch):
    """Index just past the group that opens at text[start]."""
    depth = 0
    i = start
    while i < len(text):
        c = text[i]
        if c == '"':
            i += 1
            while i < len(text) and text[i] != '"':
                i += 2 if text[i] == "\\" else 1
        elif c == open_ch:
            depth += 1
        elif c == close_ch:
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1
    return len(text)


def fixture_uses():
    """Each `#[asm_cfg(ARG)]` of a fixture with the item after it: up to the
    first `;` or braced group at the item's top level."""
    for path in sorted((ROOT / "tests/rustc/fixtures").glob("*.rs")):
        text = path.read_text(encoding="utf-8")
        at = 0
        while True:
            at = text.find("#[asm_cfg", at)
            if at < 0:
                break
            close = balanced(text, text.index("[", at), "[", "]")
            attr = text[at + 2 : close - 1]
            arg = attr[attr.find("(") + 1 : attr.rfind(")")] if "(" in attr else ""
            i = close
            while i < len(text) and text[i] not in "{;":
                if text[i] in "([":
                    i = balanced(text, i, text[i], ")" if text[i] == "(" else "]")
                    continue
                i += 1
            end = balanced(text, i, "{", "}") if i < len(text) and text[i] == "{" else i + 1
            item = text[close:end].strip()
            if "\n" not in arg and item:
                yield arg, item
            at = close


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = pathlib.Path(sys.argv[1])
    inputs = sorted({f"{a}\n{i}" for a, i in list(golden_cases()) + list(fixture_uses()) if "\n" not in a})
    prefixes = [bytes([k, d, r, 0]) for k, d, r in
                [(0, 0, 0), (1, 0x40, 0), (2, 0, 1), (3, 0, 2), (4, 1, 3), (5, 0, 0), (0, 0x40, 1), (2, 0xC0, 0)]]
    for name in ("expand", "reply"):
        (out / name).mkdir(parents=True, exist_ok=True)
    for n, text in enumerate(inputs):
        data = text.encode("utf-8")
        digest = hashlib.sha1(data).hexdigest()[:16]
        (out / "expand" / digest).write_bytes(data)
        p = prefixes[n % len(prefixes)]
        (out / "reply" / digest).write_bytes(p + data)
    print(f"{len(inputs)} inputs in {out}/expand and {out}/reply")


if __name__ == "__main__":
    main()
