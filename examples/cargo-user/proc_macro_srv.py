#!/usr/bin/env python3
"""Loads the plug-in into the toolchain's proc-macro server, the way
rust-analyzer does, and checks that it lists and expands the attribute.

    proc_macro_srv.py [--server BINARY] MESSAGES.json
    proc_macro_srv.py [--server BINARY] --plugin LIBRARY

MESSAGES.json is the output of `cargo build --message-format=json` for a crate
that depends on quarnel; the plug-in is the file of quarnel's proc-macro
target in its `compiler-artifact` message, which is where rust-analyzer takes
it from. With --plugin, the plug-in is LIBRARY itself (one that CMake built).
The server is BINARY, or else the one in the sysroot of the `rustc` on PATH.
The server reads and writes one JSON message per line; token trees travel
flattened (one table per kind of tree, groups as index ranges).
"""
import argparse
import json
import os
import re
import subprocess
import sys

GROUP_KINDS = {'none': 0, 'paren': 1, 'brace': 2, 'bracket': 3}
DELIMITERS = {1: '()', 2: '{}', 3: '[]'}
NO_SUFFIX = 0xFFFFFFFF


def plugin_from_messages(path):
    with open(path, encoding='utf-8') as f:
        for line in f:
            if not line.startswith('{'):
                continue
            msg = json.loads(line)
            target = msg.get('target', {})
            if (msg.get('reason') == 'compiler-artifact' and 'proc-macro' in target.get('kind', [])
                    and target.get('name') == 'quarnel'):
                return msg['filenames'][0]
    sys.exit(f'{path}: no compiler-artifact message for the proc-macro target quarnel')


def parse(src):
    """Token trees of simple Rust text: identifiers, integers, punctuation, groups."""
    tokens = re.findall(r'[A-Za-z_]\w*|\d+|\S', src)
    root = ('none', [])
    stack = [root]
    opens = {'(': 'paren', '{': 'brace', '[': 'bracket'}
    for i, tok in enumerate(tokens):
        if tok in opens:
            group = (opens[tok], [])
            stack[-1][1].append(group)
            stack.append(group)
        elif tok in ')]}':
            stack.pop()
        elif tok[0].isalpha() or tok[0] == '_':
            stack[-1][1].append(('ident', tok))
        elif tok[0].isdigit():
            stack[-1][1].append(('integer', tok))
        else:
            following = tokens[i + 1] if i + 1 < len(tokens) else ''
            stack[-1][1].append(('punct', tok, int(tok + following in ('->', '::'))))
    return root


def flatten(root):
    """The server's flat form; every span is span 0."""
    flat = dict(subtree=[0, 0, 0, 0, 0], literal=[], punct=[], ident=[], token_tree=[], text=[])
    groups = [root]
    for index, (_, children) in enumerate(groups):
        first = len(flat['token_tree'])
        for child in children:
            if child[0] in GROUP_KINDS:
                ref, tag = len(flat['subtree']) // 5, 0
                flat['subtree'] += [0, 0, GROUP_KINDS[child[0]], 0, 0]
                groups.append(child)
            elif child[0] == 'integer':
                ref, tag = len(flat['literal']) // 4, 1
                flat['text'].append(child[1])
                flat['literal'] += [0, len(flat['text']) - 1, 0, NO_SUFFIX]
            elif child[0] == 'punct':
                ref, tag = len(flat['punct']) // 3, 2
                flat['punct'] += [0, ord(child[1]), child[2]]
            else:
                ref, tag = len(flat['ident']) // 3, 3
                flat['text'].append(child[1])
                flat['ident'] += [0, len(flat['text']) - 1, 0]
            flat['token_tree'].append(ref << 2 | tag)
        flat['subtree'][index * 5 + 3:index * 5 + 5] = [first, len(flat['token_tree'])]
    return flat


def render(flat, group=0):
    """A flat tree back as text, tokens separated by spaces."""
    _, _, kind, first, end = flat['subtree'][group * 5:group * 5 + 5]
    parts = []
    for entry in flat['token_tree'][first:end]:
        ref, tag = entry >> 2, entry & 3
        if tag == 0:
            parts.append(render(flat, ref))
        elif tag == 1:
            _, text, lit_kind, suffix = flat['literal'][ref * 4:ref * 4 + 4]
            body = flat['text'][text]
            parts.append(f'"{body}"' if lit_kind == 5 else body)
        elif tag == 2:
            parts.append(chr(flat['punct'][ref * 3 + 1]))
        else:
            parts.append(flat['text'][flat['ident'][ref * 3 + 1]])
    inner = ' '.join(parts)
    return DELIMITERS[kind][0] + inner + DELIMITERS[kind][1] if kind in DELIMITERS else inner


# (predicate, item, expected reply): the expansion as text, or the failure.
CASES = [
    ('all()', 'fn f() -> u32 { 1 }',
     {'Ok': '# [allow (unused)] fn f () - > u32 {# [cfg (all ())] {1} '
            '# [cfg (not (all ()))] unimplemented ! ()}'}),
    ('target_arch = ', 'fn f() {}',
     {'Ok': 'core : : compile_error ! {"unexpected end of input, expected an expression"}'}),
    ('unix', 'struct S;', {'Err': 'not implemented'}),
]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('messages', nargs='?', help="the output of `cargo build --message-format=json`")
    ap.add_argument('--plugin', help='the plug-in itself, instead of the one Cargo built')
    ap.add_argument('--server', help='the proc-macro server (default: the one beside rustc)')
    args = ap.parse_args()
    if (args.messages is None) == (args.plugin is None):
        ap.error('give either MESSAGES.json or --plugin')
    plugin = os.path.abspath(args.plugin) if args.plugin else plugin_from_messages(args.messages)
    server = args.server
    if server is None:
        sysroot = subprocess.check_output(['rustc', '--print', 'sysroot'], text=True).strip()
        server = os.path.join(sysroot, 'libexec', 'rust-analyzer-proc-macro-srv')
    requests = [{'ApiVersionCheck': {}}, {'ListMacros': {'dylib_path': plugin}}]
    for predicate, item, _ in CASES:
        requests.append({'ExpandMacro': {
            'lib': plugin, 'env': [], 'current_dir': None, 'macro_name': 'asm_cfg',
            'macro_body': flatten(parse(item)), 'attributes': flatten(parse(predicate)),
            'has_global_spans': {'def_site': 0, 'call_site': 0, 'mixed_site': 0}}})
    env = dict(os.environ, RUST_ANALYZER_INTERNALS_DO_NOT_USE='this is unstable')
    done = subprocess.run([server], input=''.join(json.dumps(r) + '\n' for r in requests),
                          capture_output=True, text=True, env=env, timeout=120)
    replies = [json.loads(line) for line in done.stdout.splitlines() if line.strip()]
    if done.returncode != 0 or len(replies) != len(requests):
        sys.exit(f'the server failed ({done.returncode}):\n{done.stdout}{done.stderr}')
    failures = []
    listed = replies[1].get('ListMacros')
    if listed != {'Ok': [['asm_cfg', 'Attr']]}:
        failures.append(f'ListMacros: {listed}')
    for (predicate, item, want), reply in zip(CASES, replies[2:]):
        got = reply.get('ExpandMacro', {})
        if 'Ok' in got:
            got = {'Ok': render(got['Ok'])}
        if got != want:
            failures.append(f'#[asm_cfg({predicate})] {item}\n  want {want}\n  got  {got}')
    if failures:
        sys.exit('proc_macro_srv.py: ' + '\n'.join(failures))
    print(f'proc-macro server {server}: listed and expanded asm_cfg from {plugin}')


if __name__ == '__main__':
    main()
