#include "expand/printer.h"

#include <algorithm>
#include <span>
#include <string_view>
#include <vector>

#include "expand/rewrite.h"
#include "host/check.h"
#include "host/messages.h"
#include "host/panic.h"

namespace quarnel::expand {
namespace {

using tokens::Delimiter;

// A group as it leaves. Groups the printer re-creates carry the source
// group's whole span as all three spans; inside a verbatim group nested
// groups keep their own open and close spans.
Node group_out(const Forest& src, std::uint32_t group, bool own_spans) {
    const Node& s = src[group];
    Node n;
    n.kind = Kind::Group;
    n.delim = s.delim;
    n.span = s.span;
    n.open = own_spans ? s.open : s.span;
    n.close = own_spans ? s.close : s.span;
    // An unread group's handle goes with it.
    n.stream = src.stream_of(group);
    return n;
}

// `0.1` read as two tuple members leaves as `0` `.` `1`: unsuffixed
// integers and an Alone dot, all with the float's span.
void print_split_float(const Node& s, TreeSink& out) {
    std::string_view text = s.sym.text();
    for (;;) {
        std::size_t dot = text.find('.');
        Node part;
        part.kind = Kind::Literal;
        part.lit = tokens::LitKind::Integer;
        part.sym = host::Symbol::intern(text.substr(0, dot));
        part.span = s.span;
        out.add(part);
        if (dot == std::string_view::npos) return;
        Node p;
        p.kind = Kind::Punct;
        p.ch = '.';
        p.span = s.span;
        out.add(p);
        text.remove_prefix(dot + 1);
    }
}

// A `-` that the meta grammar joined with the number after it: one literal
// with the `-`'s span; the number itself is skipped.
Node neg_literal_out(const Node& minus) {
    Node n;
    n.kind = Kind::Literal;
    n.lit = minus.lit;
    n.hashes = minus.hashes;
    n.sym = minus.sym;
    n.suffix = minus.suffix;
    n.span = minus.span;
    return n;
}

// `signature`: the walk prints the item's own tokens, outside any group,
// where a fragment that holds a bare `+` leaves in parentheses
// (plus_fragment).
void walk(Forest& src, std::uint32_t from, std::uint32_t stop, std::uint32_t scope, TreeSink& out,
          bool signature = false);

// Whether a loaded group goes back with its input contents: the stream the
// compiler gave for it, unchanged, inside a new group with the whole span.
// The forest keeps the input of two kinds of group (Forest::input_of): one
// with a macro fragment directly inside always goes back with it, its
// spacing and inner groups' spans as they came; one of leaves only goes back
// with it where printing would give the same tokens: every punctuation
// already has the spacing its operator prints with, and no literal is
// reshaped. Otherwise the group is printed as usual, and its input stream
// is dropped with the pool.
bool keeps_input(Forest& src, std::uint32_t group, bool verbatim) {
    const Node& g = src[group];
    if (!g.loaded || g.delim == Delimiter::None) return false;
    Forest::Input in = src.input_of(group);
    if (in.entry == kNoIndex) return false;
    if (in.fragment) return true;
    if (!verbatim) {
        for (std::uint32_t i = g.first; i != g.end; ++i) {
            const Node& n = src[i];
            if (n.kind == Kind::Punct && (n.neg_literal || n.out_joint != n.joint)) return false;
            if (n.kind == Kind::Literal && n.split_float) return false;
        }
    }
    if (checked_rewrite()) {
        // What printing would give, against what goes back.
        Forest printed(src.pool());
        ForestBuilder b(printed);
        walk(src, g.first, g.end, group, b);
        b.finish();
        if (!tokens::first_difference(printed, 0, src, group).empty()) host::panic(host::messages::unreachable);
    }
    return true;
}

// A group that keeps its input: the new group around the input stream,
// which the sink sends back as it does an unread group's.
Node kept_group_out(const Forest& src, std::uint32_t group, bool own_spans) {
    Node n = group_out(src, group, own_spans);
    n.stream = src.input_of(group).entry;
    return n;
}

// A fragment among the item's own tokens whose contents hold a `+` outside
// nested groups and `<...>` (`dyn A + Send`, `impl A + 'a`, and edition
// 2015's `A + Send`). Nothing the compiler made holds these tokens, so the
// fragment would go back as its bare tokens, and `-> &'static $t` or
// `where &'a $t: X` would read as an ambiguous `+`; parentheses keep the
// type whole. Parentheses around other fragments break valid code (`Arr<(N)>`,
// `?$p`, a lifetime, a visibility, an ABI string), so only these get them.
// Invisible groups nested in the fragment (one forwarded through several
// macros) are looked through.
bool plus_fragment(const Forest& src, std::uint32_t group) {
    std::vector<std::uint32_t> rest;  // where the enclosing invisible groups go on
    int angles = 0;
    bool arrow = false;  // the last token was a Joint `-` (`->` is no angle)
    std::uint32_t i = src[group].first;
    for (;;) {
        const Node& n = src[i];
        if (n.kind == Kind::End) {
            if (rest.empty()) return false;
            i = rest.back();
            rest.pop_back();
            continue;
        }
        if (n.kind == Kind::Group) {
            if (n.delim == Delimiter::None && n.loaded) {
                rest.push_back(i + 1);
                i = n.first;
                continue;
            }
        } else if (n.kind == Kind::Punct) {
            if (n.ch == '+' && angles == 0) return true;
            if (n.ch == '<') ++angles;
            if (n.ch == '>' && !arrow && angles > 0) --angles;
        }
        arrow = n.is_punct('-') && n.joint;
        ++i;
    }
}

// The parentheses around a plus_fragment: the call-site span, which the
// compiler never lints as unused parentheses.
Node plus_parens_out() {
    Node n;
    n.kind = Kind::Group;
    n.delim = Delimiter::Parenthesis;
    n.span = n.open = n.close = host::Span::call_site();
    return n;
}

// Where the run of leaves from `i` that print unchanged ends (before `stop`):
// every leaf inside a verbatim group; elsewhere all but a `-` joined with
// its number and a float read as two tuple members. (The parser sets those
// two marks on a Punct and a Literal only, so a leaf's kind need not be
// tested with them.)
[[gnu::always_inline]] inline std::uint32_t plain_leaves_end(const Forest& src, std::uint32_t i, std::uint32_t stop,
                                                              bool verbatim) {
    for (std::uint32_t end = src.size(); i != stop && i < end; ++i) {
        const Node& n = src[i];
        if (n.kind == Kind::Group || n.kind == Kind::End) break;
        QUARNEL_DCHECK((!n.neg_literal || n.kind == Kind::Punct) && (!n.split_float || n.kind == Kind::Literal));
        if (!verbatim && (n.neg_literal || n.split_float)) break;
    }
    return i;
}

// One leaf, one at a time: the reshaped ones, and the number after a joined
// `-`, which is skipped.
void print_leaf(const Node& n, bool verbatim, bool& skip_number, TreeSink& out) {
    switch (n.kind) {
    case Kind::Punct:
        if (verbatim) {
            out.add_leaf(n, n.joint);
        } else if (n.neg_literal) {
            out.add(neg_literal_out(n));
            skip_number = true;
        } else {
            out.add_leaf(n, n.out_joint);
        }
        break;
    case Kind::Literal:
        if (verbatim) {
            out.add_leaf(n, false);
        } else if (skip_number) {
            skip_number = false;
        } else if (n.split_float) {
            print_split_float(n, out);
        } else {
            out.add_leaf(n, false);
        }
        break;
    case Kind::Ident:
        out.add_leaf(n, false);
        break;
    case Kind::Group:
    case Kind::End: break;
    }
}

// Walks the nodes from `from` until `stop` in source order. `scope` is the
// delimited group both lie in; the walk never leaves it.
void walk(Forest& src, std::uint32_t from, std::uint32_t stop, std::uint32_t scope, TreeSink& out,
          bool signature) {
    // Invisible groups that hold `stop`: the range ends inside them, so they
    // are flattened. Groups that hold `from` are never entered by the walk
    // (it starts inside them), which flattens them as well.
    std::vector<std::uint32_t> cut;
    for (std::uint32_t p = src.parent_of(stop); p != kNoIndex && p != scope && p != 0; p = src.parent_of(p)) {
        if (src[p].delim == Delimiter::None) cut.push_back(p);
    }
    auto is_cut = [&](std::uint32_t g) { return std::find(cut.begin(), cut.end(), g) != cut.end(); };

    struct Open {
        bool emitted;   // re-created in the output (false: flattened)
        bool verbatim;  // contents leave exactly as they came
    };
    std::vector<Open> open;
    std::size_t emitted = 0;   // groups of `open` that are re-created
    bool skip_number = false;  // the number after a joined `-`

    std::uint32_t i = from;
    while (i != stop && i < src.size()) {
        const Node& n = src[i];
        bool verbatim = !open.empty() && open.back().verbatim;
        switch (n.kind) {
        case Kind::End: {
            std::uint32_t g = n.parent;
            if (open.empty()) {
                // Leaving a group the walk started in; never the scope itself.
                if (g == scope || g == 0 || g == kNoIndex) return;
            } else {
                if (open.back().emitted) {
                    out.close_group();
                    --emitted;
                }
                open.pop_back();
            }
            i = g + 1;
            continue;
        }
        case Kind::Group:
            if (!n.loaded) {
                // Never read: back to the compiler with its own handle.
                out.add_unread_group(group_out(src, i, verbatim));
                break;
            }
            if (!verbatim && n.delim == Delimiter::None && is_cut(i)) {
                open.push_back(Open{false, false});
            } else if (keeps_input(src, i, verbatim || n.verbatim)) {
                out.add_unread_group(kept_group_out(src, i, verbatim));
                break;
            } else if (signature && emitted == 0 && n.delim == Delimiter::None && plus_fragment(src, i)) {
                out.open_group(plus_parens_out());
                open.push_back(Open{true, false});
                ++emitted;
            } else {
                out.open_group(group_out(src, i, verbatim));
                open.push_back(Open{true, verbatim || n.verbatim});
                ++emitted;
            }
            i = n.first;
            continue;
        case Kind::Punct:
        case Kind::Ident:
        case Kind::Literal:
            if (!skip_number) {
                // A run of leaves that print as they are, in one call.
                std::uint32_t j = plain_leaves_end(src, i, stop, verbatim);
                if (j != i) {
                    out.add_leaves(std::span<const Node>(&src[i], j - i), verbatim);
                    i = j;
                    continue;
                }
            }
            print_leaf(n, verbatim, skip_number, out);
            break;
        }
        ++i;
    }
    // A range that ends inside groups it opened (it should not) still leaves
    // the builder balanced.
    while (!open.empty()) {
        if (open.back().emitted) out.close_group();
        open.pop_back();
    }
}

// The contents of a loaded group, or the group itself when it was never
// read. Used where a rule names a group and its contents are printed.
void print_group_with(Forest& src, std::uint32_t group, TreeSink& out) {
    const Node& g = src[group];
    if (!g.loaded) {
        out.add_unread_group(group_out(src, group, false));
        return;
    }
    if (keeps_input(src, group, g.verbatim)) {
        out.add_unread_group(kept_group_out(src, group, false));
        return;
    }
    out.open_group(group_out(src, group, false));
    walk(src, g.first, g.end, group, out);
    out.close_group();
}

void print_punct_alone(const Node& s, TreeSink& out) { out.add_leaf(s, false); }

void print_range_with(Forest& src, Range r, TreeSink& out, bool signature) {
    if (r.empty()) return;
    // The leaves the range starts with leave as one run, and the walk goes
    // on from there: many ranges are nothing else (a visibility, a name, a
    // return type), and need no walk at all.
    std::uint32_t from = plain_leaves_end(src, r.from.pos, r.to.pos, false);
    if (from != r.from.pos) out.add_leaves(std::span<const Node>(&src[r.from.pos], from - r.from.pos), false);
    if (from != r.to.pos) walk(src, from, r.to.pos, r.from.scope, out, signature);
}

// A range of the signature: at the item's top level, a fragment that holds
// a bare `+` leaves in parentheses.
void print_signature_range(Forest& src, Range r, TreeSink& out) {
    print_range_with(src, r, out, r.from.scope == 0);
}

}  // namespace

void print_range(Forest& src, Range r, TreeSink& out) { print_range_with(src, r, out, false); }

void print_tree(Forest& src, std::uint32_t node, TreeSink& out) {
    if (node == kNoIndex) return;
    walk(src, node, node + 1, src.parent_of(node), out);
}

void print_attr(Forest& src, const Attr& a, TreeSink& out) {
    if (a.range.empty()) return;
    // `#` and `!` always leave Alone, whatever spacing they came with.
    Cursor c = a.range.from;
    std::uint32_t pound = src.resolve(c);
    print_punct_alone(src[pound], out);
    c = src.after(c, pound);
    if (a.inner) {
        std::uint32_t bang = src.resolve(c);
        print_punct_alone(src[bang], out);
        c = src.after(c, bang);
    }
    if (c == a.range.to) return;
    std::uint32_t brackets = src.resolve(c);
    print_group_with(src, brackets, out);
    // Anything else the rule covered (nothing, for a well-formed attribute).
    print_range(src, Range{src.after(c, brackets), a.range.to}, out);
}

void print_meta(Forest& src, const MetaItem& m, TreeSink& out) {
    // The path is its segments and `::`s: an invisible group it came in (a
    // `$m:meta` or `$p:path` fragment) does not leave with it.
    for (Cursor c = m.path.from; c != m.path.to;) {
        std::uint32_t i = src.resolve(c);
        if (src[i].kind == Kind::End) break;
        out.add_leaf(src[i], src[i].out_joint);
        c = src.after(c, i);
    }
    switch (m.form) {
    case MetaItem::Form::Path: break;
    case MetaItem::Form::List: print_tree(src, m.list, out); break;
    case MetaItem::Form::NameValue:
        print_tree(src, m.eq, out);
        print_range(src, m.value, out);
        break;
    }
}

namespace {

// The range is all a group holds (a body's statements, when no inner
// attribute stands before them).
bool covers_contents(const Forest& src, std::uint32_t group, Range r) {
    const Node& g = src[group];
    if (r.empty()) return g.first == g.end;
    return r.from.pos == g.first && r.from.scope == group && r.to.pos == g.end;
}

bool has_inner_attrs(const FnItem& f) {
    return std::any_of(f.attrs.begin(), f.attrs.end(), [](const Attr& a) { return a.inner; });
}

// What an inner attribute of a body is, by the name its meta item starts
// with, for a body handed back whole (body_keeps_inner_attrs): a lint level
// or `doc`, which is printed at the top of the new body too; `expect`,
// which stays inside only; or another, which cannot stay inside.
enum class InnerAttr { Twice, Once, Other };

InnerAttr inner_attr(Forest& src, std::uint32_t brackets) {
    Cursor c = src.enter(brackets);
    std::uint32_t i = src.resolve(c);
    Node name = src[i];  // a copy: the next resolve may read on
    if (name.kind != Kind::Ident || name.raw || src[src.resolve(src.after(c, i))].is_punct(':')) {
        return InnerAttr::Other;
    }
    std::string_view text = name.sym.text();
    if (text == "allow" || text == "warn" || text == "deny" || text == "forbid" || text == "doc") {
        return InnerAttr::Twice;
    }
    return text == "expect" ? InnerAttr::Once : InnerAttr::Other;
}

// The bracket group of `#` `!` `[...]` at `c`, or kNoIndex.
std::uint32_t inner_attr_brackets(Forest& src, Cursor c) {
    std::uint32_t pound = src.resolve(c);
    if (!src[pound].is_punct('#')) return kNoIndex;
    c = src.after(c, pound);
    std::uint32_t bang = src.resolve(c);
    if (!src[bang].is_punct('!')) return kNoIndex;
    c = src.after(c, bang);
    std::uint32_t brackets = src.resolve(c);
    return src[brackets].is_group(Delimiter::Bracket) ? brackets : kNoIndex;
}

// A fragment lies directly in a block whose statements follow inner
// attributes, and each of these may stay inside (InnerAttr other than Other).
bool keeps_inner_attrs(Forest& src, const Block& b) {
    if (!src.input_of(b.group).fragment) return false;
    for (Cursor c = src.enter(b.group); c != b.stmts.from;) {
        std::uint32_t brackets = inner_attr_brackets(src, c);
        if (brackets == kNoIndex || inner_attr(src, brackets) == InnerAttr::Other) return false;
        c = src.after(c, brackets);
    }
    return true;
}

// Whether a block's braces go back with their input contents: all the
// statements with nothing before them, by keeps_input; with inner
// attributes before the statements, by keeps_inner_attrs.
bool block_keeps_input(Forest& src, const Block& b) {
    if (!src[b.group].loaded) return false;
    if (covers_contents(src, b.group, b.stmts)) return keeps_input(src, b.group, false);
    return keeps_inner_attrs(src, b);
}

// A block's brace group: the group never read, or the group with its input
// contents (block_keeps_input), or a group from its delimiter around the
// inner attributes of `inner_of` (if given) and the statements.
void print_braces(Forest& src, const Block& b, const FnItem* inner_of, TreeSink& out) {
    if (!src[b.group].loaded) {
        // Not even looked into, so no inner attribute was read from it.
        out.add_unread_group(group_out(src, b.group, false));
        return;
    }
    if (block_keeps_input(src, b)) {
        // Inner attributes printed outside the braces would be lost.
        QUARNEL_DCHECK(inner_of == nullptr || !has_inner_attrs(*inner_of) ||
                       !covers_contents(src, b.group, b.stmts));
        out.add_unread_group(kept_group_out(src, b.group, false));
        return;
    }
    out.open_group(group_out(src, b.group, false));
    if (inner_of != nullptr) print_inner_attrs(*inner_of, out);
    print_range(src, b.stmts, out);
    out.close_group();
}

}  // namespace

bool body_keeps_inner_attrs(const FnItem& f) {
    return has_inner_attrs(f) && (*f.body_forest)[f.body.group].loaded &&
           keeps_inner_attrs(*f.body_forest, f.body);
}

bool is_inner_expect(Forest& src, const Attr& a) {
    if (!a.inner) return false;
    std::uint32_t brackets = inner_attr_brackets(src, a.range.from);
    return brackets != kNoIndex && inner_attr(src, brackets) == InnerAttr::Once;
}

void print_block(Forest& src, const Block& b, TreeSink& out) { print_braces(src, b, nullptr, out); }

namespace {

// `<`, the lifetime parameters, then the type and const parameters, `>`;
// nothing at all for `<>`. Each parameter keeps its own comma; a lifetime
// printed last without one gets a call-site comma before the first type or
// const parameter.
void print_generics(Forest& src, const Generics& g, TreeSink& out) {
    if (!g.present || g.params.empty()) return;
    print_tree(src, g.lt, out);
    bool lifetime_without_comma = false;
    for (const GenericParam& p : g.params) {
        if (!p.lifetime) continue;
        print_signature_range(src, p.range, out);
        print_tree(src, p.comma, out);
        lifetime_without_comma = p.comma == kNoIndex;
    }
    for (const GenericParam& p : g.params) {
        if (p.lifetime) continue;
        if (lifetime_without_comma) {
            Node comma;
            comma.kind = Kind::Punct;
            comma.ch = ',';
            comma.span = host::Span::call_site();
            out.add(comma);
            lifetime_without_comma = false;
        }
        print_signature_range(src, p.range, out);
        print_tree(src, p.comma, out);
    }
    print_tree(src, g.gt, out);
}

}  // namespace

void print_fn_head(const FnItem& f, TreeSink& out) {
    Forest& src = *f.forest;
    for (const Attr& a : f.attrs) {
        if (!a.inner) print_attr(src, a, out);
    }
    print_range(src, f.vis, out);
    print_range(src, f.head, out);
    print_generics(src, f.generics, out);
    if (f.params != kNoIndex) print_group_with(src, f.params, out);
    print_signature_range(src, f.ret, out);
    if (f.where.present && !f.where.predicates.empty()) {
        print_tree(src, f.where.where_kw, out);
        print_signature_range(src, f.where.predicates, out);
    }
}

void print_inner_attrs(const FnItem& f, TreeSink& out) {
    bool kept = body_keeps_inner_attrs(f);
    for (const Attr& a : f.attrs) {
        if (a.inner && !(kept && is_inner_expect(*f.forest, a))) print_attr(*f.forest, a, out);
    }
}

void print_fn(const FnItem& f, TreeSink& out) {
    print_fn_head(f, out);
    print_braces(*f.body_forest, f.body, &f, out);
}

}  // namespace quarnel::expand
