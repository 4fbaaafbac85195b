// Generic parameters, `for<...>` binders, and bounds with their modifiers.
// Where clauses are in where_clause.cpp.
#include "expand/type_rules.h"

namespace quarnel::expand {

using tokens::Delimiter;

namespace {

// ---- bounds ----------------------------------------------------------------

// UseBound : `use` `<` (UseBoundGenericArg `,`)* UseBoundGenericArg? `>`
// UseBoundGenericArg : Lifetime | IDENTIFIER | `Self`
Ok parse_precise_capture(Parser& p, host::Span* use_span, host::Span* gt_span) {
    *use_span = p.peek().span;
    p.bump();
    QN_TRY(p.expect_punct("<"));
    // The list may be empty or end in a comma: in `use<'a, T,>` the pass after the last comma
    // finds `>` where an element could stand and leaves the loop. Both breaks stop in front of
    // `>`, which gt_span is read from.
    for (;;) {
        Alternatives elem(p);
        if (elem.lifetime()) {
            p.eat_lifetime();
        } else if (elem.ident() || p.is_kw(Keyword::SelfUpper)) {
            p.bump();
        } else if (elem.punct(">", TokenName::Gt)) {
            break;
        } else {
            return elem.fail();
        }
        Alternatives sep(p);
        if (sep.punct(",", TokenName::Comma)) {
            p.eat_punct(",");
        } else if (sep.punct(">", TokenName::Gt)) {
            break;
        } else {
            return sep.fail();
        }
    }
    *gt_span = p.peek().span;
    return p.expect_punct(">");
}

// TraitBound : ForLifetimes? Constness? `async`? (`?` | `!`)? ForLifetimes? TypePath
// Constness : `const` | `[const]` | `~const`, only where `allow_const`; a
// bound carrying one is kept as it is (`constness` tells). `?` with a
// binder, on either side, is refused once the path has been read.
Ok parse_trait_bound(Parser& p, bool allow_const, bool* constness) {
    bool binder = false;
    if (p.is_kw(Keyword::For)) {
        QN_TRY(parse_for_binder(p));
        binder = true;
    }
    // `[const]` arrives as one bracket group. Its content is checked before allow_const, so `[x]`
    // fails on the missing `const` even where the modifier itself would be refused.
    if (p.is_group(Delimiter::Bracket)) {
        host::Span whole = p.peek().span;
        std::uint32_t group = p.bump();
        {
            Parser::GroupScope scope(p, group);
            QN_TRY(p.expect_kw(Keyword::Const));
            scope.finish();
        }
        if (!allow_const) return p.fail_at(Msg::BracketConstNotAllowed, whole, whole);
        *constness = true;
    } else if (p.is_kw(Keyword::Const) || (p.is_punct("~") && p.peek_nth(1).is_keyword(Keyword::Const))) {
        // Does nothing for a plain `const`. The span is taken after it, so a refusal of `~const`
        // points at the keyword without the `~`.
        p.eat_punct("~");
        host::Span const_span = p.peek().span;
        p.bump();
        if (!allow_const) return p.fail_at(Msg::ConstNotAllowed, const_span, const_span);
        *constness = true;
    }
    p.eat_kw(Keyword::Async);

    bool maybe = false;
    host::Span maybe_span;
    if (p.is_punct("?")) {
        maybe = true;
        maybe_span = p.peek().span;
        p.eat_punct("?");
    } else {
        p.eat_punct("!");  // a negative bound
    }
    // `?for<'a> Tr` is read through its path and then refused below. After `for<'a> ?` the flag is
    // already set, so a second `for` is left to parse_bound_path.
    if (maybe && !binder && p.is_kw(Keyword::For)) {
        QN_TRY(parse_for_binder(p));
        binder = true;
    }
    QN_TRY(parse_bound_path(p));
    if (maybe && binder) return p.fail_at(Msg::ForBinderWithMaybe, maybe_span, maybe_span);
    return true;
}

// Ends of a bound list, by where it stands.
bool at_generic_param_end(Parser& p) { return p.is_punct(",") || p.is_punct(">") || p.is_punct("="); }

// Serves associated types and type aliases alike: in `type A: B = C;` the list stops at `=`.
bool at_assoc_type_end(Parser& p) { return p.is_kw(Keyword::Where) || p.is_punct("=") || p.is_punct(";"); }

bool at_supertraits_end(Parser& p) { return p.is_kw(Keyword::Where) || p.is_group(Delimiter::Brace); }

bool at_trait_alias_end(Parser& p) { return p.is_kw(Keyword::Where) || p.is_punct(";"); }

enum class Join : std::uint8_t {
    Optional,  // the list ends where no `+` follows a bound
    Required,  // until the end, bounds must be joined by `+`
};

// at_end is tested before each bound, so an empty list and a trailing `+` are both accepted: `T: A
// + >` reads A, eats `+` and stops at `>`. For `A B` the modes differ: Optional returns true after
// A and leaves B to the caller, while Required fails at B for want of a `+`.
template <class End>
Ok bound_list(Parser& p, BoundRules rules, Join join, End at_end) {
    for (;;) {
        if (at_end(p)) return true;
        BoundShape shape;
        QN_TRY(parse_bound(p, rules, &shape));
        if (join == Join::Required) {
            if (at_end(p)) return true;
            QN_TRY(p.expect_punct("+"));
        } else {
            if (!p.is_punct("+")) return true;
            p.eat_punct("+");
        }
    }
}

// ---- parameters ------------------------------------------------------------

// LifetimeParam : Lifetime (`:` LifetimeBounds)?
Ok lifetime_param(Parser& p) {
    p.eat_lifetime();
    if (p.eat_punct(":")) {
        QN_TRY(lifetime_bounds(p, [](Parser& q) { return q.is_punct(",") || q.is_punct(">"); }));
    }
    return true;
}

// TypeParam : IDENTIFIER (`:` TypeParamBounds?)? (`=` Type)?
Ok type_param(Parser& p) {
    QN_TRY(p.parse_ident());
    // `T:` with no bound after it passes, because bound_list tests for the end first. `=` is one
    // of the ends, so `T: A = B` still reaches the default.
    if (p.eat_punct(":")) QN_TRY(bound_list(p, BoundRules{true, false}, Join::Optional, at_generic_param_end));
    if (p.eat_punct("=")) QN_TRY(parse_type(p));
    return true;
}

// ConstParam : `const` IDENTIFIER `:` Type (`=` GenericArgsConst)?
Ok const_param(Parser& p) {
    p.bump();
    QN_TRY(p.parse_ident());
    QN_TRY(p.expect_punct(":"));
    QN_TRY(parse_type(p));
    // A default is one literal, identifier or brace block. From `= A + 1` this takes A, and the
    // caller then fails at `+`, where it expects `,` or `>`.
    if (p.eat_punct("=")) QN_TRY(parse_const_argument(p));
    return true;
}

}  // namespace

// ---- bounds ----------------------------------------------------------------

namespace {

// The first token picks the kind of bound. shape->last is set for lifetimes and captures; a trait
// bound leaves it untouched. The content of parentheses goes straight to parse_trait_bound,
// without the lifetime and `use` tests.
Ok bound_impl(Parser& p, BoundRules rules, BoundShape* shape) {
    if (p.is_lifetime()) {
        shape->kind = BoundShape::Kind::Lifetime;
        // A lifetime is two tokens, the apostrophe and the name, so its last span is that of the
        // second. It has to be read before eat_lifetime moves on.
        shape->last = p.peek_nth(1).span;
        p.eat_lifetime();
        return true;
    }
    if (p.is_kw(Keyword::Use)) {
        host::Span use_span, gt_span;
        QN_TRY(parse_precise_capture(p, &use_span, &gt_span));
        // Checked after the whole capture is read, so that the error can span from `use` to `>`.
        if (!rules.allow_capture) return p.fail_at(Msg::UseCaptureNotAllowed, use_span, gt_span);
        shape->kind = BoundShape::Kind::Capture;
        shape->last = gt_span;
        return true;
    }
    bool constness = false;
    if (p.is_group(Delimiter::Parenthesis)) {
        std::uint32_t group = p.bump();
        Parser::GroupScope scope(p, group);
        QN_TRY(parse_trait_bound(p, rules.allow_const, &constness));
        scope.finish();
    } else {
        QN_TRY(parse_trait_bound(p, rules.allow_const, &constness));
    }
    shape->kind = constness ? BoundShape::Kind::Verbatim : BoundShape::Kind::Trait;
    return true;
}

}  // namespace

// Bounds nest without passing through a type: `T: for<U: for<V: ...>> X`.
Ok parse_bound(Parser& p, BoundRules rules, BoundShape* shape) {
    return deep(p, [&] { return bound_impl(p, rules, shape); });
}

// Looks at the token after a `+` without consuming it, to tell a joining `+` from a trailing one.
bool bound_follows(Parser& p, bool allow_const) {
    if (p.peek().kind == Kind::Ident) return true;  // keywords too: `+ use<..>`, `+ for<..>`
    if (p.is_punct("::") || p.is_punct("?") || p.is_lifetime() || p.is_group(Delimiter::Parenthesis)) return true;
    return allow_const && (p.is_group(Delimiter::Bracket) || p.is_punct("~") || p.is_kw(Keyword::Const));
}

Ok parse_bounds(Parser& p, BoundContext ctx) {
    switch (ctx) {
    case BoundContext::GenericParam:
        return bound_list(p, BoundRules{true, false}, Join::Optional, at_generic_param_end);
    case BoundContext::WherePredicate:
        return bound_list(p, BoundRules{true, false}, Join::Optional, at_where_item_end);
    case BoundContext::AssocType:
    case BoundContext::TypeAlias:
        return bound_list(p, BoundRules{true, false}, Join::Required, at_assoc_type_end);
    case BoundContext::Supertrait:
        return bound_list(p, BoundRules{true, false}, Join::Required, at_supertraits_end);
    case BoundContext::TraitAlias:
        // Both rules are off: a trait alias refuses const modifiers as well as `use<...>`.
        return bound_list(p, BoundRules{false, false}, Join::Required, at_trait_alias_end);
    case BoundContext::ImplTrait:
    case BoundContext::TraitObject: {
        bool impl = ctx == BoundContext::ImplTrait;
        // Unlike bound_list, this goes to parse_bound with no end test, so a first bound is
        // required. There is no fixed set of end tokens: in `impl A + ,` the `+` is eaten,
        // bound_follows sees `,` and the list ends as a success.
        for (;;) {
            BoundShape shape;
            QN_TRY(parse_bound(p, BoundRules{impl, impl}, &shape));
            if (!p.is_punct("+")) return true;
            p.eat_punct("+");
            if (!bound_follows(p, impl)) return true;
        }
    }
    }
    return true;
}

// ---- parameters ------------------------------------------------------------

// ForLifetimes : `for` `<` (GenericParam `,`)* GenericParam? `>`
// GenericParam : OuterAttribute* (TypeParam | LifetimeParam | ConstParam)
Ok parse_for_binder(Parser& p) {
    QN_TRY(p.expect_kw(Keyword::For));
    QN_TRY(p.expect_punct("<"));
    while (!p.is_punct(">")) {
        // Attributes are read to get past them and then dropped; the binder's parameters are
        // checked but not recorded.
        std::vector<Attr> attrs;
        QN_TRY(parse_outer_attrs(p, &attrs));
        Alternatives alts(p);
        if (alts.ident()) {
            QN_TRY(type_param(p));
        } else if (alts.lifetime()) {
            QN_TRY(lifetime_param(p));
        } else if (alts.kw(Keyword::Const, TokenName::Const)) {
            QN_TRY(const_param(p));
        } else {
            return alts.fail();
        }
        if (p.is_punct(">")) break;
        QN_TRY(p.expect_punct(","));
    }
    return p.expect_punct(">");
}

// GenericParams : `<` (GenericParam `,`)* GenericParam? `>`
// GenericParam : OuterAttribute* (LifetimeParam | TypeParam | `_` | ConstParam)
// Each parameter's tokens (attributes included) and its comma are recorded:
// the printer moves lifetimes to the front.
Ok opt_generics(Parser& p, Generics* out) {
    // No `<` is a success that leaves *out as the caller passed it. `<>` differs: it sets
    // `present` and adds no parameter.
    if (!p.is_punct("<")) return true;
    out->present = true;
    out->lt = p.peek_index();
    p.eat_punct("<");
    while (!p.is_punct(">")) {
        GenericParam param;
        param.range.from = p.cursor();
        std::vector<Attr> attrs;
        QN_TRY(parse_outer_attrs(p, &attrs));
        Alternatives alts(p);
        if (alts.lifetime()) {
            param.lifetime = true;
            QN_TRY(lifetime_param(p));
        } else if (alts.ident()) {
            QN_TRY(type_param(p));
        } else if (p.is_kw(Keyword::Underscore)) {
            p.bump();
        } else if (alts.kw(Keyword::Const, TokenName::Const)) {
            QN_TRY(const_param(p));
        } else {
            return alts.fail();
        }
        // Taken before the comma is read, so the range leaves the separator out.
        param.range.to = p.cursor();
        if (p.is_punct(">")) {
            out->params.push_back(param);
            break;
        }
        // The index must be taken while the comma is still the next token. In `<T, 'a>` T gets the
        // comma's index, while 'a is stored by the branch above with `comma` at its initial value.
        param.comma = p.peek_index();
        QN_TRY(p.expect_punct(","));
        out->params.push_back(param);
    }
    // Both ways out of the loop stop in front of `>`, so this is the index of the closing token.
    out->gt = p.peek_index();
    return p.expect_punct(">");
}

}  // namespace quarnel::expand
