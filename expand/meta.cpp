// Meta items: the attribute's argument, and the contents of every attribute
// of the item.
#include <string>

#include "expand/grammar.h"

namespace quarnel::expand {
namespace {

bool is_segment(const Node& n) {
    if (n.kind != Kind::Ident) return false;
    switch (n.kw) {
    case Keyword::Super:
    case Keyword::SelfLower:
    case Keyword::SelfUpper:
    case Keyword::Crate:
        return true;
    default:
        return !tokens::is_reserved(n.kw);
    }
}

// SimplePath : `unsafe` | `::`? Segment (`::` Segment)*
Ok parse_meta_path(Parser& p) {
    if (p.eat_kw(Keyword::Unsafe)) return true;
    p.eat_punct("::");
    if (!is_segment(p.peek())) return p.parse_ident();  // the identifier error
    for (;;) {
        p.bump();
        if (!p.eat_punct("::")) return true;
        if (!is_segment(p.peek())) return p.fail(Msg::ExpectedPathSegment);
    }
}

// `=` followed by exactly one literal and nothing else: that literal is the
// value. A negative number becomes one literal made by the compiler.
bool opt_single_literal(Parser& p) {
    Parser::Speculation literal_attempt(p);
    Forest& f = p.forest();
    Cursor c0 = p.cursor();
    std::uint32_t first = kNoIndex;
    if (!p.eat_literal(&first) || !p.at_end()) return false;
    if (f[first].kind == Kind::Punct) {
        const Node& num = f[f.resolve(f.after(c0, first))];
        host::Literal lit{num.lit, num.hashes, num.sym, num.suffix, num.span};
        std::string lex_error;
        std::string text = lit.to_string();
        text.insert(text.begin(), '-');
        auto made = host::Literal::from_str(text, &lex_error);
        if (!made) return false;  // not one literal after all: read it as an expression
        Node& minus = p.mark(first);
        minus.neg_literal = true;
        minus.lit = made->kind;
        minus.hashes = made->n_hashes;
        minus.sym = made->symbol;
        minus.suffix = made->suffix;
    }
    literal_attempt.commit();
    return true;
}

}  // namespace

Ok parse_meta(Parser& p, MetaItem* out) {
    out->range.from = p.cursor();
    out->path.from = p.cursor();
    QN_TRY(parse_meta_path(p));
    out->path.to = p.cursor();

    const Node& next = p.peek();
    if (next.kind == Kind::Group && next.delim != tokens::Delimiter::None) {
        std::uint32_t g = p.peek_index();
        if (p.forest().looked_into_none(p.cursor(), g)) {
            const Node& none = p.forest()[p.cursor().pos];
            return p.fail_at(Msg::ExpectedDelimiter, none.open, none.open);
        }
        out->form = MetaItem::Form::List;
        out->list = p.bump();
        p.mark(out->list).verbatim = true;
    } else if (p.is_punct("=") && !p.is_punct("==") && !p.is_punct("=>")) {
        out->form = MetaItem::Form::NameValue;
        out->eq = p.bump();
        out->value.from = p.cursor();
        if (!opt_single_literal(p)) {
            if (p.is_punct("#") && p.peek_nth(1).is_group(tokens::Delimiter::Bracket)) {
                return p.fail(Msg::AttributeInsideAttribute);
            }
            QN_TRY(parse_expr(p));
        }
        out->value.to = p.cursor();
    }
    out->range.to = p.cursor();
    return true;
}

}  // namespace quarnel::expand
