// Types: paths and qualified paths, references and raw pointers, slices and
// arrays, tuples and parenthesised types, `!`, `_`, function pointers,
// `impl` and `dyn` bounds, bare trait objects, macro invocations,
// `builtin # name(...)`, and the invisible groups of `$t:ty` fragments.
#include "expand/type_rules.h"

namespace quarnel::expand {

using tokens::Delimiter;

namespace {

// Further `+ Bound`s of a trait object whose first bound has been read. A
// `+` that no bound follows ends the object (`Box<dyn A +>`).
Ok more_object_bounds(Parser& p, unsigned* count, bool* trailing) {
    while (p.is_punct("+")) {
        p.eat_punct("+");
        if (!bound_follows(p, false)) {
            *trailing = true;
            return true;
        }
        BoundShape shape;
        QN_TRY(parse_bound(p, BoundRules{}, &shape));
        ++*count;
    }
    return true;
}

// Bound (`+` Bound)* `+`?, noting whether a trait is among them and the
// last token of the lifetimes or captures before it.
Ok object_bounds(Parser& p, bool allow_plus, BoundRules rules, bool* any_trait, host::Span* last_other) {
    for (;;) {
        BoundShape shape;
        QN_TRY(parse_bound(p, rules, &shape));
        if (shape.kind == BoundShape::Kind::Trait || shape.kind == BoundShape::Kind::Verbatim) {
            *any_trait = true;
        } else if (!*any_trait) {
            *last_other = shape.last;
        }
        if (!allow_plus || !p.is_punct("+")) return true;
        p.eat_punct("+");
        if (!bound_follows(p, rules.allow_const)) return true;
    }
}

// TraitObjectType : `dyn`? Bounds, from `start` (the `dyn`, or the first
// bound's first token). Lifetimes alone make no object type; the message
// covers every lifetime joined by `+`, also where the type itself takes no
// `+` (`&dyn 'a + 'b`).
Ok trait_object(Parser& p, bool allow_plus, host::Span start) {
    bool any_trait = false;
    host::Span last;
    QN_TRY(object_bounds(p, allow_plus, BoundRules{}, &any_trait, &last));
    if (any_trait) return true;
    while (p.is_punct("+")) {
        Parser::Speculation more_lifetimes(p);
        p.eat_punct("+");
        if (!p.is_lifetime()) break;
        last = p.peek_nth(1).span;
        p.eat_lifetime();
        more_lifetimes.commit();
    }
    return p.fail_at(Msg::ObjectNeedsTrait, start, last);
}

// ImplTraitType : `impl` Bounds, where `const` modifiers and `use<...>`
// are allowed but at least one trait is required.
Ok impl_trait(Parser& p, bool allow_plus) {
    host::Span start = p.peek().span;
    p.bump();
    bool any_trait = false;
    host::Span last;
    QN_TRY(object_bounds(p, allow_plus, BoundRules{true, true}, &any_trait, &last));
    if (!any_trait) return p.fail_at(Msg::ImplNeedsTrait, start, last);
    return true;
}

// MaybeNamedParam : OuterAttribute* ((IDENTIFIER | `_`) `:`)? Type
// with a C-variadic `...` (optionally named) ending the list; tokens after
// it stay in the group (its leftover).
Ok bare_fn_params(Parser& p) {
    while (!p.at_end()) {
        std::vector<Attr> attrs;
        QN_TRY(parse_outer_attrs(p, &attrs));
        bool named_start = p.is_ident() || p.is_kw(Keyword::Underscore);
        bool named_variadic = named_start && p.peek_nth(1).is_punct(':') && punct_nth(p, 2, "...");
        if (p.is_punct("...") || named_variadic) {
            if (named_variadic) {
                p.bump();
                p.eat_punct(":");
            }
            p.eat_punct("...");
            p.eat_punct(",");
            return true;
        }
        bool named = (named_start || p.is_kw(Keyword::SelfLower)) && p.peek_nth(1).is_punct(':') &&
                     !punct_nth(p, 1, "::");
        if (named) {
            p.bump();
            p.eat_punct(":");
        }
        QN_TRY(parse_type(p));
        if (p.at_end()) break;
        QN_TRY(p.expect_punct(","));
    }
    return true;
}

// BareFunctionType :
//   ForLifetimes? `unsafe`? (`extern` Abi?)? `fn` `(` Params? `)` (`->` TypeNoBounds)?
Ok bare_fn(Parser& p) {
    if (p.is_kw(Keyword::For)) QN_TRY(parse_for_binder(p));
    p.eat_kw(Keyword::Unsafe);
    if (p.eat_kw(Keyword::Extern) && p.is_string_literal()) p.bump();
    QN_TRY(p.expect_kw(Keyword::Fn));
    std::uint32_t group = kNoIndex;
    QN_TRY(p.expect_group(Delimiter::Parenthesis, &group));
    {
        Parser::GroupScope scope(p, group);
        QN_TRY(bare_fn_params(p));
        scope.finish();
    }
    if (p.eat_punct("->")) QN_TRY(parse_type_no_bounds(p));
    return true;
}

// `builtin` `#` IDENTIFIER `(` ... `)`, the arguments held unread.
Ok builtin_type(Parser& p) {
    p.bump();
    p.eat_punct("#");
    QN_TRY(p.parse_ident());
    std::uint32_t group = kNoIndex;
    QN_TRY(p.expect_group(Delimiter::Parenthesis, &group));
    p.mark(group).verbatim = true;
    return true;
}

// TypePath, QualifiedPathInType, MacroInvocation, or a bare trait object
// (a path followed by `+`, or any path after a `for<...>` binder).
Ok path_type(Parser& p, bool allow_plus, bool binder, TypeShape* shape) {
    if (p.is_kw(Keyword::Builtin) && p.peek_nth(1).is_punct('#')) return builtin_type(p);
    PathInfo info;
    QN_TRY(parse_path(p, PathStyle::Type, &info));
    if (info.qself) {
        shape->kind = TypeShape::Kind::Path;
        shape->path = info;
        return true;
    }
    if (p.is_punct("!") && !p.is_punct("!=") && info.mod_style()) {
        p.eat_punct("!");
        std::uint32_t group = kNoIndex;
        return parse_macro_delimiter(p, &group);
    }
    if (binder || (allow_plus && p.is_punct("+"))) {
        unsigned count = 1;
        bool trailing = false;
        if (allow_plus) QN_TRY(more_object_bounds(p, &count, &trailing));
        shape->kind = TypeShape::Kind::TraitObject;
        shape->single_bound = count == 1 && !trailing;
        return true;
    }
    shape->kind = TypeShape::Kind::Path;
    shape->path = info;
    return true;
}

// `(` `)` | `(` Type `)` | `(` (Type `,`)+ Type? `)`, and the parenthesised
// bounds `('a + A)`, `(?Sized)`, `(A) + B`.
Ok paren_type(Parser& p, bool allow_plus, TypeShape* shape) {
    std::uint32_t group = p.bump();
    bool object = false;
    {
        Parser::GroupScope scope(p, group);
        if (p.at_end()) {  // the unit type
            scope.finish();
            return true;
        }
        if (p.is_lifetime()) {
            QN_TRY(trait_object(p, true, p.peek().span));
            scope.finish();
            shape->kind = TypeShape::Kind::Paren;
            return true;
        }
        if (p.is_punct("?")) {
            BoundShape bound;
            QN_TRY(parse_bound(p, BoundRules{}, &bound));
            scope.finish();
            unsigned count = 1;
            bool trailing = false;
            QN_TRY(more_object_bounds(p, &count, &trailing));
            shape->kind = TypeShape::Kind::TraitObject;
            return true;
        }
        TypeShape first;
        QN_TRY(parse_type_shaped(p, true, &first));
        if (p.eat_punct(",")) {  // a tuple
            while (!p.at_end()) {
                QN_TRY(parse_type(p));
                if (p.at_end()) break;
                QN_TRY(p.expect_punct(","));
            }
            scope.finish();
            return true;
        }
        scope.finish();
        bool bound_like = (first.kind == TypeShape::Kind::Path && !first.path.qself) ||
                          (first.kind == TypeShape::Kind::TraitObject && first.single_bound);
        object = allow_plus && p.is_punct("+") && bound_like;
    }
    if (!object) {
        shape->kind = TypeShape::Kind::Paren;
        return true;
    }
    unsigned count = 1;
    bool trailing = false;
    QN_TRY(more_object_bounds(p, &count, &trailing));
    shape->kind = TypeShape::Kind::TraitObject;
    return true;
}

// ReferenceType : `&` Lifetime? `mut`? TypeNoBounds
// `&&T` is two references: the first `&` alone here.
Ok reference_type(Parser& p) {
    p.eat_punct("&");
    p.eat_lifetime();
    p.eat_kw(Keyword::Mut);
    return parse_type_no_bounds(p);
}

// A `$t:ty` fragment arrives as an invisible group holding the whole type;
// it is read as one type, and a path may go on after it (`$t::Assoc`).
bool at_invisible_group(Parser& p) {
    const Node& n = p.forest()[p.cursor().pos];
    return n.kind == Kind::Group && n.delim == Delimiter::None;
}

Ok grouped_type(Parser& p, TypeShape* shape) {
    std::uint32_t group = p.bump_tree();
    TypeShape inner;
    {
        Parser::GroupScope scope(p, group);
        QN_TRY(parse_type_shaped(p, true, &inner));
        scope.finish();
    }
    if (p.is_punct("::") && p.peek_nth(2).kind == Kind::Ident) {
        PathInfo info = inner.kind == TypeShape::Kind::Path ? inner.path : PathInfo{};
        if (inner.kind != TypeShape::Kind::Path) info.qself = true;
        QN_TRY(parse_path_rest(p, &info));
        shape->kind = TypeShape::Kind::Path;
        shape->path = info;
    }
    return true;
}

// Type :
//     ParenthesizedType | TupleType | BareFunctionType | TypePath
//   | QualifiedPathInType | MacroInvocation | TraitObjectType | ArrayType
//   | SliceType | RawPointerType | ReferenceType | NeverType
//   | ImplTraitType | InferredType
// each test appending its name to the list of the position, in the order
// below; after a `for<...>` binder only a function pointer or a path may
// follow.
Ok type_impl(Parser& p, bool allow_plus, TypeShape* shape) {
    *shape = TypeShape{};
    if (at_invisible_group(p)) return grouped_type(p, shape);
    // The usual types, a path that begins with a name and a reference,
    // fail no test below.
    if (p.is_ident()) return path_type(p, allow_plus, false, shape);
    if (p.is_punct("&")) return reference_type(p);

    Alternatives alts(p);
    if (alts.kw(Keyword::For, TokenName::For)) {
        QN_TRY(parse_for_binder(p));
        Alternatives after(p);
        bool path = after.ident();
        bool fn_ptr = !path && (after.kw(Keyword::Fn, TokenName::Fn) || after.kw(Keyword::Unsafe, TokenName::Unsafe) ||
                                after.kw(Keyword::Extern, TokenName::Extern));
        if (!path && !fn_ptr) {
            path = after.kw(Keyword::Super, TokenName::Super) || after.kw(Keyword::SelfLower, TokenName::SelfLower) ||
                   after.kw(Keyword::SelfUpper, TokenName::SelfUpper) || after.kw(Keyword::Crate, TokenName::Crate);
            if (!path) return after.fail();
        }
        if (fn_ptr) return bare_fn(p);
        return path_type(p, allow_plus, true, shape);
    }
    if (alts.group(Delimiter::Parenthesis)) return paren_type(p, allow_plus, shape);
    if (alts.kw(Keyword::Fn, TokenName::Fn) || alts.kw(Keyword::Unsafe, TokenName::Unsafe) ||
        alts.kw(Keyword::Extern, TokenName::Extern)) {
        return bare_fn(p);
    }
    if (alts.ident() || p.is_kw(Keyword::Super) || p.is_kw(Keyword::SelfLower) || p.is_kw(Keyword::SelfUpper) ||
        p.is_kw(Keyword::Crate) || alts.punct("::", TokenName::PathSep) || alts.punct("<", TokenName::Lt)) {
        return path_type(p, allow_plus, false, shape);
    }
    if (alts.kw(Keyword::Dyn, TokenName::Dyn)) {
        host::Span start = p.peek().span;
        p.bump();
        return trait_object(p, allow_plus, start);
    }
    if (alts.group(Delimiter::Bracket)) {
        // `[T]` or `[T; N]`; whatever follows the element or the length is
        // the group's leftover.
        std::uint32_t group = p.bump();
        Parser::GroupScope scope(p, group);
        QN_TRY(parse_type(p));
        if (p.eat_punct(";")) QN_TRY(parse_expr(p));
        scope.finish();
        return true;
    }
    if (alts.punct("*", TokenName::Star)) {
        p.eat_punct("*");
        Alternatives ptr(p);
        if (!ptr.kw(Keyword::Const, TokenName::Const) && !ptr.kw(Keyword::Mut, TokenName::Mut)) return ptr.fail();
        p.bump();
        return parse_type_no_bounds(p);
    }
    alts.add(TokenName::And);  // a reference is read above
    if (alts.punct("!", TokenName::Not)) {
        p.eat_punct("!");
        return true;
    }
    if (alts.kw(Keyword::Impl, TokenName::Impl)) return impl_trait(p, allow_plus);
    if (alts.kw(Keyword::Underscore, TokenName::Underscore)) {
        p.bump();
        return true;
    }
    if (alts.lifetime()) {
        shape->kind = TypeShape::Kind::TraitObject;
        return trait_object(p, allow_plus, p.peek().span);
    }
    return alts.fail();
}

}  // namespace

Ok parse_type_shaped(Parser& p, bool allow_plus, TypeShape* shape) {
    return deep(p, [&] { return type_impl(p, allow_plus, shape); });
}

Ok parse_type(Parser& p) {
    TypeShape shape;
    return parse_type_shaped(p, true, &shape);
}

Ok parse_type_no_bounds(Parser& p) {
    TypeShape shape;
    return parse_type_shaped(p, false, &shape);
}

}  // namespace quarnel::expand
