// Attributes: `#[meta]` before an item, a field, a parameter or a statement,
// and `#![meta]` at the start of a body.
#include "expand/grammar.h"

namespace quarnel::expand {
namespace {

using tokens::Delimiter;

// `[` Meta `]`, at the bracket group. Tokens after the meta item stay in the
// group and become its leftover.
Ok parse_attr_brackets(Parser& p) {
    std::uint32_t group = kNoIndex;
    QN_TRY(p.expect_group(Delimiter::Bracket, &group));
    Parser::GroupScope scope(p, group);
    MetaItem meta;
    QN_TRY(parse_meta(p, &meta));
    scope.finish();
    return true;
}

}  // namespace

// OuterAttribute* : (`#` `[` Meta `]`)*
// A `#!` here is no outer attribute: the `!` stands where the brackets must.
Ok parse_outer_attrs(Parser& p, std::vector<Attr>* out) {
    while (p.is_punct("#")) {
        Attr attr;
        attr.range.from = p.cursor();
        p.eat_punct("#");
        QN_TRY(parse_attr_brackets(p));
        attr.range.to = p.cursor();
        if (out) out->push_back(attr);
    }
    return true;
}

// InnerAttribute* : (`#` `!` `[` Meta `]`)*
Ok parse_inner_attrs(Parser& p, std::vector<Attr>* out) {
    while (p.is_punct("#") && p.peek_nth(1).is_punct('!')) {
        Attr attr;
        attr.inner = true;
        attr.range.from = p.cursor();
        p.eat_punct("#");
        p.eat_punct("!");
        QN_TRY(parse_attr_brackets(p));
        attr.range.to = p.cursor();
        if (out) out->push_back(attr);
    }
    return true;
}

}  // namespace quarnel::expand
