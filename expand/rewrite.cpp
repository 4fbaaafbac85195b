#include "expand/rewrite.h"

#include <string_view>
#include <utility>

#include "expand/printer.h"
#include "host/messages.h"
#include "host/panic.h"

namespace quarnel::expand {
namespace {

using tokens::Delimiter;
using tokens::ForestBuilder;

// Tokens the rewrite makes itself: Alone punctuation, plain identifiers and
// groups, all with the call-site span.
class Tokens {
public:
    explicit Tokens(ForestBuilder& out) : out_(out), call_site_(host::Span::call_site()) {}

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
        n.sym = host::Symbol::new_ident(text, false);
        n.kw = tokens::classify(text);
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

private:
    ForestBuilder& out_;
    host::Span call_site_;
};

// A re-parse of the rewrite's own output failing: the panic carries the
// error's first message and nothing else.
[[noreturn]] void parse_or_panic_failed(const Parser& p) { host::panic(p.failure().text()); }

// { #[cfg(P)] OLD_BODY #[cfg(not(P))] unimplemented!() }
void build_body(Forest& cfg_forest, const MetaItem& cfg_expr, Forest& body_src, const Block& old_block,
                ForestBuilder& out) {
    Tokens t(out);
    t.open(Delimiter::Brace);

    t.punct('#');
    t.open(Delimiter::Bracket);
    t.ident("cfg");
    t.open(Delimiter::Parenthesis);
    print_meta(cfg_forest, cfg_expr, out);
    t.close();
    t.close();

    print_block(body_src, old_block, out);

    t.punct('#');
    t.open(Delimiter::Bracket);
    t.ident("cfg");
    t.open(Delimiter::Parenthesis);
    t.ident("not");
    t.open(Delimiter::Parenthesis);
    print_meta(cfg_forest, cfg_expr, out);
    t.close();
    t.close();
    t.close();

    t.ident("unimplemented");
    t.punct('!');
    t.open(Delimiter::Parenthesis);
    t.close();

    t.close();
    out.finish();
}

// #[allow(unused)] FN
void build_item(const FnItem& f, ForestBuilder& out) {
    Tokens t(out);
    t.punct('#');
    t.open(Delimiter::Bracket);
    t.ident("allow");
    t.open(Delimiter::Parenthesis);
    t.ident("unused");
    t.close();
    t.close();
    print_fn(f, out);
    out.finish();
}

}  // namespace

Item asm_cfg_wrap_fn(ForestArena& arena, Forest& cfg_forest, MetaItem cfg_expr, FnItem f) {
    // The old body leaves f; the new one is built around it.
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

}  // namespace quarnel::expand
