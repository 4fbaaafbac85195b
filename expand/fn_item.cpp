// Function items: qualifiers, name, generic parameters, the parameter list,
// the return type, the where clause and the body.
#include <utility>

#include "expand/item_rules.h"

namespace quarnel::expand {
namespace {

using tokens::Delimiter;

// SelfParam : (`&` Lifetime?)? `mut`? `self`      (not followed by `::`)
//           | `mut`? `self` `:` Type
// Read on a copy of the position: when the tokens do not form a receiver
// the parameter is read again as a pattern, and any error met here is
// dropped. On success `self_span` is the span of the `self` token.
bool opt_receiver(Parser& p, host::Span* self_span) {
    // Most parameters begin with none of the receiver's first tokens.
    if (!p.is_punct("&") && !p.is_kw(Keyword::Mut) && !p.is_kw(Keyword::SelfLower)) return false;
    Parser::Speculation attempt(p);
    bool by_ref = p.eat_punct("&");
    if (by_ref) p.eat_lifetime();
    p.eat_kw(Keyword::Mut);
    if (!p.is_kw(Keyword::SelfLower)) return false;
    host::Span span = p.peek().span;
    p.bump();
    if (p.is_punct("::")) return false;  // a path such as `self::T`
    if (!by_ref && p.eat_punct(":")) {
        if (!parse_type(p)) return false;
    }
    attempt.commit();
    *self_span = span;
    return true;
}

// After `...`: the list ends. A `,` may follow; tokens after it are left in
// the group (its leftover).
Ok finish_variadic(Parser& p) {
    p.eat_punct("...");
    if (!p.at_end()) QN_TRY(p.expect_punct(","));
    return true;
}

// FunctionParameters, inside the parentheses:
//   FunctionParam : OuterAttribute* ( `...` | SelfParam | IDENTIFIER `<` ... (a type)
//                                   | PatternNoTopAlt `:` ( Type | `...` ) )
// separated by `,` with an optional trailing one.
Ok parse_params(Parser& p) {
    bool first = true;
    bool have_receiver = false;
    while (!p.at_end()) {
        if (p.is_punct("#")) QN_TRY(parse_outer_attrs(p, nullptr));
        if (p.is_punct("...")) return finish_variadic(p);

        host::Span self_span;
        if (opt_receiver(p, &self_span)) {
            if (have_receiver) return p.fail_at(Msg::UnexpectedSecondReceiver, self_span, self_span);
            if (!first) return p.fail_at(Msg::UnexpectedReceiver, self_span, self_span);
            have_receiver = true;
        } else if (p.is_ident() && p.peek_nth(1).is_punct('<')) {
            // A type alone (`Vec<u8>`), with an implied `_` pattern.
            QN_TRY(parse_type(p));
        } else {
            QN_TRY(parse_pattern_no_top_alt(p));
            QN_TRY(p.expect_punct(":"));
            if (p.is_punct("...")) return finish_variadic(p);
            QN_TRY(parse_type(p));
        }
        first = false;
        if (!p.at_end()) QN_TRY(p.expect_punct(","));
    }
    return true;
}

}  // namespace

bool starts_signature(Parser& p, FnPlace place) {
    unsigned n = 0;
    if (p.is_kw_nth(n, Keyword::Const)) ++n;
    if (p.is_kw_nth(n, Keyword::Async)) ++n;
    if (p.is_kw_nth(n, Keyword::Unsafe) || (place == FnPlace::Foreign && p.is_kw_nth(n, Keyword::Safe))) ++n;
    if (p.is_kw_nth(n, Keyword::Extern)) {
        ++n;
        if (is_string_literal_node(p.peek_nth(n))) ++n;
    }
    return p.is_kw_nth(n, Keyword::Fn);
}

// Function :
//   FunctionQualifiers `fn` IDENTIFIER GenericParams? `(` FunctionParameters? `)`
//   (`->` Type)? WhereClause? ( BlockExpression | `;` )
// FunctionQualifiers : `const`? `async`? `unsafe`? (`extern` Abi?)?
Ok parse_fn(Parser& p, FnPlace place, std::vector<Attr> attrs, Range vis, Item* out) {
    FnItem fn;
    fn.forest = &p.forest();
    fn.attrs = std::move(attrs);
    fn.vis = vis;

    fn.head.from = p.cursor();
    p.eat_kw(Keyword::Const);
    p.eat_kw(Keyword::Async);
    if (!p.eat_kw(Keyword::Unsafe) && place == FnPlace::Foreign) p.eat_kw(Keyword::Safe);
    if (p.eat_kw(Keyword::Extern) && p.is_string_literal()) p.bump();
    QN_TRY(p.expect_kw(Keyword::Fn));
    QN_TRY(p.parse_ident());
    fn.head.to = p.cursor();

    QN_TRY(opt_generics(p, &fn.generics));
    QN_TRY(p.expect_group(Delimiter::Parenthesis, &fn.params));
    {
        Parser::GroupScope scope(p, fn.params);
        QN_TRY(parse_params(p));
        scope.finish();
    }
    fn.ret.from = p.cursor();
    if (p.eat_punct("->")) QN_TRY(parse_type(p));
    fn.ret.to = p.cursor();
    QN_TRY(opt_where_clause(p, &fn.where));

    // A signature without a body is kept as it is, never rewritten.
    out->kind = ItemKind::Verbatim;
    switch (place) {
    case FnPlace::Item:
        if (p.eat_punct(";")) return true;
        break;
    case FnPlace::Trait: {
        Alternatives alts(p);
        if (alts.group(Delimiter::Brace)) break;
        if (alts.punct(";", TokenName::Semi)) return p.eat_punct(";");
        return alts.fail();
    }
    case FnPlace::Foreign:
        if (!p.is_group(Delimiter::Brace)) return p.expect_punct(";");
        break;
    }

    QN_TRY(p.expect_group(Delimiter::Brace, &fn.body.group));
    {
        Parser::GroupScope scope(p, fn.body.group);
        QN_TRY(parse_inner_attrs(p, &fn.attrs));
        fn.body.stmts.from = p.cursor();
        QN_TRY(parse_stmts(p));
        fn.body.stmts.to = p.cursor();
        scope.finish();
    }
    fn.body_forest = &p.forest();
    if (place == FnPlace::Item) {
        out->kind = ItemKind::Fn;
        out->fn = std::move(fn);
    }
    return true;
}

}  // namespace quarnel::expand
