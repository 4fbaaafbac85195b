// Use declarations: `use a::b::{c, d as e, f::*};`
#include "expand/item_rules.h"

namespace quarnel::expand {
namespace {

using tokens::Delimiter;

// Reads a use declaration token by token and reports only success or failure: segments joined by
// `::` are followed in a loop, while each tree inside braces recurses through parse_use_tree, so
// that deep wraps every nested level.
Ok parse_use_tree(Parser& p);

// UseTree : `::`? ( `*`
//                 | `{` (UseTree (`,` UseTree)* `,`?)? `}`
//                 | Segment ( `::` UseTree | `as` (IDENTIFIER | `_`) )? )
// Segment : IDENTIFIER | `self` | `super` | `crate` | `try`
Ok use_tree_impl(Parser& p) {
    p.eat_punct("::");
    for (;;) {
        Alternatives alts(p);
        if (alts.ident() || alts.kw(Keyword::SelfLower, TokenName::SelfLower) ||
            alts.kw(Keyword::Super, TokenName::Super) || alts.kw(Keyword::Crate, TokenName::Crate) ||
            alts.kw(Keyword::Try, TokenName::Try)) {
            p.bump();
            // In `a::b::c` this continues twice, each time with a fresh alternatives list, so a
            // failure after `::` names only what may stand there.
            if (p.eat_punct("::")) continue;
            if (p.eat_kw(Keyword::As)) {
                if (!p.is_ident() && !p.is_kw(Keyword::Underscore)) return p.fail(Msg::ExpectedIdentOrUnderscore);
                p.bump();
            }
            return true;
        }
        // A glob ends its tree, so the `as` in `* as x` is left for the caller, which refuses it.
        if (alts.punct("*", TokenName::Star)) return p.eat_punct("*");
        if (!alts.group(Delimiter::Brace)) return alts.fail();
        std::uint32_t group = p.bump();
        Parser::GroupScope scope(p, group);
        while (!p.at_end()) {
            QN_TRY(parse_use_tree(p));
            // The comma is skipped only at the group's end: `{a, b,}` and `{}` pass, `{a b}` fails
            // at `b`.
            if (!p.at_end()) QN_TRY(p.expect_punct(","));
        }
        scope.finish();
        return true;
    }
}

Ok parse_use_tree(Parser& p) {
    return deep(p, [&] { return use_tree_impl(p); });
}

}  // namespace

// UseDeclaration : `use` UseTree `;`
Ok parse_use(Parser& p) {
    QN_TRY(p.expect_kw(Keyword::Use));
    QN_TRY(parse_use_tree(p));
    return p.expect_punct(";");
}

}  // namespace quarnel::expand
