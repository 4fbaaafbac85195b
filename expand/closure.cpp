// Closures.
//
// ClosureExpression :
//     (`for` GenericParams)? `const`? `static`? `async`? `move`?
//     ( `||` | `|` ClosureParameters? `|` )
//     ( Expression | `->` TypeNoBounds BlockExpression )
#include <vector>

#include "expand/expr_parts.h"

namespace quarnel::expand::expr {
namespace {

// ClosureParameters : ClosureParam (`,` ClosureParam)* `,`? — up to and
// including the closing `|`.
// ClosureParam : OuterAttribute* PatternNoTopAlt (`:` Type)?
Ok closure_params(Parser& p) {
    std::vector<Attr> attrs;
    while (!p.is_punct("|")) {
        attrs.clear();
        QN_TRY(parse_outer_attrs(p, &attrs));
        QN_TRY(parse_pattern_no_top_alt(p));
        if (is_single_colon(p)) {
            p.bump();  // one character, tested: bump() marks it as eat_punct() would
            QN_TRY(parse_type(p));
        }
        if (p.is_punct("|")) break;
        QN_TRY(p.expect_punct(","));
    }
    p.eat_punct("|");
    return true;
}

}  // namespace

bool starts_closure(Parser& p) {
    if (p.is_punct("|")) return true;  // `|` and `||`
    switch (p.peek().kw) {
    case Keyword::Move:
    case Keyword::Static:
        return true;
    case Keyword::For: return p.peek_nth(1).is_punct('<');
    case Keyword::Const: return !p.peek_nth(1).is_group(tokens::Delimiter::Brace);
    case Keyword::Async: {
        // `async |x|` and `async move |x|` are closures, `async move {}` a block
        if (p.peek_nth(1).is_punct('|')) return true;
        return p.peek_nth(1).is_keyword(Keyword::Move) && p.peek_nth(2).is_punct('|');
    }
    default: return false;
    }
}

Ok closure_expr(Parser& p, Restrictions r) {
    if (p.is_kw(Keyword::For)) QN_TRY(parse_for_binder(p));
    p.eat_kw(Keyword::Const);
    p.eat_kw(Keyword::Static);
    p.eat_kw(Keyword::Async);
    p.eat_kw(Keyword::Move);
    if (!p.eat_punct("||")) {
        QN_TRY(p.expect_punct("|"));
        QN_TRY(closure_params(p));
    }
    if (p.eat_punct("->")) {
        QN_TRY(parse_type_no_bounds(p));
        Block body;
        return parse_block(p, &body);
    }
    Shape body;
    return expr_prec(p, Prec::Any, r.operand(), &body);
}

}  // namespace quarnel::expand::expr
