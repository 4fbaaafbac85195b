#include "expand/rewrite.h"

#include <atomic>
#include <string_view>
#include <utility>

#include "expand/printer.h"
#include "host/messages.h"
#include "host/panic.h"

namespace quarnel::expand {
namespace {

using tokens::Delimiter;
using tokens::ForestBuilder;
using tokens::TreeSink;

std::atomic<bool> g_checked{false};

// Tokens the rewrite makes itself: Alone punctuation, plain identifiers and
// groups, all with the call-site span. One per print, which looks up the
// span and the symbol table once.
class Tokens {
public:
    explicit Tokens(TreeSink& out) : out_(out), symbols_(host::interner()), call_site_(host::Span::call_site()) {}
    TreeSink& sink() { return out_; }

    void punct(char c) {
        Node n;
        n.kind = Kind::Punct;
        n.ch = c;
        n.span = call_site_;
        out_.add(n);
    }
    void ident(std::string_view text) {
        Node n;
        n.kind = Kind::Ident;
        // The rewrite's own words, identifiers by construction: no check.
        tokens::Word w = tokens::intern_word(symbols_, text);
        n.sym = w.sym;
        n.kw = w.kw;
        n.span = call_site_;
        out_.add(n);
    }
    void open(Delimiter d) {
        Node n;
        n.kind = Kind::Group;
        n.delim = d;
        n.span = n.open = n.close = call_site_;
        out_.open_group(n);
    }
    void close() { out_.close_group(); }
    // `#[word(`: the caller adds the list and closes both groups.
    void open_attr_list(std::string_view word) {
        punct('#');
        open(Delimiter::Bracket);
        ident(word);
        open(Delimiter::Parenthesis);
    }

private:
    TreeSink& out_;
    host::Interner& symbols_;
    host::Span call_site_;
};

// A re-parse of the rewrite's own output failing: the panic carries the
// error's first message and nothing else.
[[noreturn]] void parse_or_panic_failed(const Parser& p) { host::panic(p.failure().text()); }

// `#[cfg(P)]`, keeping the group `(P)` for cfg_not_attr.
void cfg_attr(Forest& cfg_forest, const MetaItem& cfg_expr, Tokens& t) {
    t.open_attr_list("cfg");
    print_meta(cfg_forest, cfg_expr, t.sink());
    t.sink().close_group_kept();
    t.close();
}

// `#[cfg(not(P))]`, with the group `(P)` that cfg_attr printed.
void cfg_not_attr(Tokens& t) {
    t.open_attr_list("cfg");
    t.ident("not");
    t.sink().add_kept_group();
    t.close();
    t.close();
}

// #[cfg(P)] OLD_BODY #[cfg(not(P))] unimplemented!()
void gated_stmts(Forest& cfg_forest, const MetaItem& cfg_expr, Forest& body_src, const Block& old_block,
                 Tokens& t) {
    cfg_attr(cfg_forest, cfg_expr, t);
    print_block(body_src, old_block, t.sink());
    cfg_not_attr(t);
    t.ident("unimplemented");
    t.punct('!');
    t.open(Delimiter::Parenthesis);
    t.close();
}

// #[allow(unused)]
void allow_unused(Tokens& t) {
    t.open_attr_list("allow");
    t.ident("unused");
    t.close();
    t.close();
}

// { #[cfg(P)] OLD_BODY #[cfg(not(P))] unimplemented!() }
void build_body(Forest& cfg_forest, const MetaItem& cfg_expr, Forest& body_src, const Block& old_block,
                ForestBuilder& out) {
    Tokens t(out);
    t.open(Delimiter::Brace);
    gated_stmts(cfg_forest, cfg_expr, body_src, old_block, t);
    t.close();
    out.finish();
}

// #[allow(unused)] FN
void build_item(const FnItem& f, ForestBuilder& out) {
    Tokens t(out);
    allow_unused(t);
    print_fn(f, out);
    out.finish();
}

}  // namespace

Item asm_cfg_wrap_fn(ForestArena& arena, Forest& cfg_forest, MetaItem cfg_expr, FnItem f) {
    // The old body leaves f; the new one is built around it. Inner
    // attributes that only stay inside it leave f with it.
    if (body_keeps_inner_attrs(f)) {
        std::erase_if(f.attrs, [&](const Attr& a) { return is_inner_expect(*f.forest, a); });
    }
    Block old_block = std::exchange(f.body, Block{});
    Forest& old_forest = *f.body_forest;

    Forest& body_forest = arena.fresh();
    {
        ForestBuilder out(body_forest);
        build_body(cfg_forest, cfg_expr, old_forest, old_block, out);
    }
    Parser body_parser(body_forest);
    Block new_block;
    if (!parse_block(body_parser, &new_block) || !body_parser.finish_stream()) parse_or_panic_failed(body_parser);
    f.body = new_block;
    f.body_forest = &body_forest;

    Forest& item_forest = arena.fresh();
    {
        ForestBuilder out(item_forest);
        build_item(f, out);
    }
    Parser item_parser(item_forest);
    Item result;
    if (!parse_item(item_parser, &result) || !item_parser.finish_stream()) parse_or_panic_failed(item_parser);
    // The grammar read a function item once; what it reads back is one too.
    if (result.kind != ItemKind::Fn) host::panic(host::messages::unreachable);
    return result;
}

void set_checked_rewrite(bool on) { g_checked.store(on, std::memory_order_relaxed); }

bool checked_rewrite() { return g_checked.load(std::memory_order_relaxed); }

void print_rewritten_fn(Forest& cfg_forest, const MetaItem& cfg_expr, const FnItem& f, TreeSink& out) {
    // What the re-parsed item prints: the item stream itself, with the body
    // stream's statements after the inner attributes.
    Tokens t(out);
    allow_unused(t);
    print_fn_head(f, out);
    t.open(Delimiter::Brace);
    print_inner_attrs(f, out);
    gated_stmts(cfg_forest, cfg_expr, *f.body_forest, f.body, t);
    t.close();
}

host::TokenStream rewrite_fn(ForestArena& arena, Forest& cfg_forest, const MetaItem& cfg_expr, const FnItem& f) {
    if (checked_rewrite()) {
        Forest& direct = arena.fresh();
        {
            ForestBuilder out(direct);
            print_rewritten_fn(cfg_forest, cfg_expr, f, out);
            out.finish();
        }
        Item reparsed = asm_cfg_wrap_fn(arena, cfg_forest, cfg_expr, f);
        Forest& reference = arena.fresh();
        {
            ForestBuilder out(reference);
            print_fn(reparsed.fn, out);
            out.finish();
        }
        if (!tokens::first_difference(direct, reference).empty()) host::panic(host::messages::unreachable);
    }
    tokens::StreamBuilder out(arena.pool());
    print_rewritten_fn(cfg_forest, cfg_expr, f, out);
    return out.finish();
}

}  // namespace quarnel::expand
