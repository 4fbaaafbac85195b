// Traits, trait aliases, implementations and their associated items.
#include <utility>

#include "expand/item_rules.h"

namespace quarnel::expand {
namespace {

using tokens::Delimiter;

bool starts_macro_path(Alternatives& alts) {
    return alts.ident() || alts.kw(Keyword::SelfLower, TokenName::SelfLower) ||
           alts.kw(Keyword::Super, TokenName::Super) || alts.kw(Keyword::Crate, TokenName::Crate) ||
           alts.punct("::", TokenName::PathSep);
}

// `default` as a qualifier (not the macro `default!`).
bool at_default_qualifier(Parser& p) { return p.is_kw(Keyword::Default) && !p.peek_nth(1).is_punct('!'); }

// AssociatedItem in a trait:
//   OuterAttribute* Visibility? `default`? ( Function | `const` ... | TypeAlias | MacroInvocationSemi )
Ok trait_item_impl(Parser& p) {
    std::vector<Attr> attrs;
    QN_TRY(parse_outer_attrs(p, &attrs));
    Range vis;
    QN_TRY(opt_visibility(p, &vis));
    bool defaulted = at_default_qualifier(p);
    if (defaulted) p.bump();

    Item item;
    ItemKind kind = ItemKind::Verbatim;
    Alternatives alts(p);
    if (alts.kw(Keyword::Fn, TokenName::Fn) || starts_signature(p, FnPlace::Trait)) {
        return parse_fn(p, FnPlace::Trait, std::move(attrs), vis, &item);
    }
    if (alts.kw(Keyword::Const, TokenName::Const)) {
        // `const` then a name is a constant; then a qualifier or `fn`, a
        // function whose signature did not hold together.
        Cursor at_const = p.cursor();
        p.bump();
        Alternatives after_const(p);
        if (after_const.ident() || after_const.kw(Keyword::Underscore, TokenName::Underscore)) {
            p.bump();
            return parse_const_rest(p, &kind);
        }
        if (after_const.kw(Keyword::Async, TokenName::Async) || after_const.kw(Keyword::Unsafe, TokenName::Unsafe) ||
            after_const.kw(Keyword::Extern, TokenName::Extern) || after_const.kw(Keyword::Fn, TokenName::Fn)) {
            p.set_cursor(at_const);
            return parse_fn(p, FnPlace::Trait, std::move(attrs), vis, &item);
        }
        return after_const.fail();
    }
    if (alts.kw(Keyword::Type, TokenName::Type)) return parse_type_alias(p, TypeWhere::Both, &kind);
    if (inherited(vis) && !defaulted && starts_macro_path(alts)) return parse_item_macro(p);
    return alts.fail();
}

Ok parse_trait_item(Parser& p) {
    return deep(p, [&] { return trait_item_impl(p); });
}

// AssociatedItem in an implementation:
//   OuterAttribute* Visibility? `default`? ( Function | ConstantItem | TypeAlias | MacroInvocationSemi )
Ok impl_item_impl(Parser& p) {
    std::vector<Attr> attrs;
    QN_TRY(parse_outer_attrs(p, &attrs));
    Range vis;
    QN_TRY(opt_visibility(p, &vis));

    Alternatives at_start(p);
    bool defaulted = false;
    if (p.is_kw(Keyword::Default)) {
        defaulted = at_default_qualifier(p);
        if (defaulted) p.bump();
    } else {
        at_start.add(TokenName::Default);
    }
    // After `default` the list starts afresh at the next token.
    Alternatives after_default(p);
    Alternatives& alts = defaulted ? after_default : at_start;

    Item item;
    ItemKind kind = ItemKind::Verbatim;
    if (alts.kw(Keyword::Fn, TokenName::Fn) || starts_signature(p, FnPlace::Item)) {
        return parse_fn(p, FnPlace::Item, std::move(attrs), vis, &item);
    }
    if (alts.kw(Keyword::Const, TokenName::Const)) {
        p.bump();
        Alternatives name(p);
        if (!name.ident() && !name.kw(Keyword::Underscore, TokenName::Underscore)) return name.fail();
        p.bump();
        return parse_const_rest(p, &kind);
    }
    if (alts.kw(Keyword::Type, TokenName::Type)) return parse_type_alias(p, TypeWhere::Both, &kind);
    if (inherited(vis) && !defaulted && starts_macro_path(alts)) return parse_item_macro(p);
    return alts.fail();
}

Ok parse_impl_item(Parser& p) {
    return deep(p, [&] { return impl_item_impl(p); });
}

// `{` InnerAttribute* Item* `}`, just after the group was taken.
template <class ItemRule>
Ok parse_item_body(Parser& p, std::uint32_t group, ItemRule rule) {
    Parser::GroupScope scope(p, group);
    QN_TRY(parse_inner_attrs(p, nullptr));
    while (!p.at_end()) QN_TRY(rule(p));
    scope.finish();
    return true;
}

// After `impl`: does `<` open generic parameters rather than a qualified
// path (`impl <T as Tr>::X {}`)? It does when `>`, `#` or `const` follows,
// or a lifetime or identifier followed by `>`, `,`, `:` or `=`.
bool impl_generics_follow(Parser& p) {
    if (!p.is_punct("<")) return false;
    const Node& next = p.peek_nth(1);
    if (next.is_punct('>') || next.is_punct('#') || next.is_keyword(Keyword::Const)) return true;
    unsigned after = 0;
    if (next.is_punct('\'') && p.peek_nth(2).kind == Kind::Ident) {
        after = 3;
    } else if (Parser::is_ident_node(p.peek_nth(1))) {
        after = 2;
    } else {
        return false;
    }
    const Node& t = p.peek_nth(after);
    if (t.is_punct('>') || t.is_punct(',') || t.is_punct('=')) return true;
    if (!t.is_punct(':')) return false;
    return !p.punct_at(p.cursor_nth(after), "::");
}

}  // namespace

// Trait :
//   `const`? `unsafe`? `auto`? `trait` IDENTIFIER GenericParams? (`:` Bounds?)? WhereClause?
//   `{` InnerAttribute* AssociatedItem* `}`
// TraitAlias : `trait` IDENTIFIER GenericParams? `=` Bounds WhereClause? `;`
Ok parse_trait(Parser& p, ItemKind* kind) {
    p.eat_kw(Keyword::Const);
    p.eat_kw(Keyword::Unsafe);
    p.eat_kw(Keyword::Auto);
    QN_TRY(p.expect_kw(Keyword::Trait));
    QN_TRY(p.parse_ident());
    Generics generics;
    QN_TRY(opt_generics(p, &generics));
    *kind = ItemKind::Trait;

    WhereClause where;
    std::uint32_t body = kNoIndex;
    Alternatives after_name(p);
    if (after_name.group(Delimiter::Brace)) {
        body = p.bump();
    } else if (after_name.punct(":", TokenName::Colon)) {
        p.eat_punct(":");
        if (!p.is_group(Delimiter::Brace) && !p.is_kw(Keyword::Where)) {
            QN_TRY(parse_bounds(p, BoundContext::Supertrait));
        }
        QN_TRY(opt_where_clause(p, &where));
        QN_TRY(p.expect_group(Delimiter::Brace, &body));
    } else if (after_name.kw(Keyword::Where, TokenName::Where)) {
        QN_TRY(opt_where_clause(p, &where));
        QN_TRY(p.expect_group(Delimiter::Brace, &body));
    } else if (after_name.punct("=", TokenName::Eq)) {
        p.eat_punct("=");
        QN_TRY(parse_bounds(p, BoundContext::TraitAlias));
        QN_TRY(opt_where_clause(p, &where));
        QN_TRY(p.expect_punct(";"));
        *kind = ItemKind::TraitAlias;
        return true;
    } else {
        return after_name.fail();
    }
    return parse_item_body(p, body, parse_trait_item);
}

// Implementation :
//   `default`? `unsafe`? `impl` GenericParams? `const`? `!`? Type (`for` Type)? WhereClause?
//   `{` InnerAttribute* AssociatedItem* `}`
// With `for` the first type is the trait; without it `!` is refused.
Ok parse_impl(Parser& p, ItemKind* kind) {
    if (at_default_qualifier(p)) p.bump();
    p.eat_kw(Keyword::Unsafe);
    QN_TRY(p.expect_kw(Keyword::Impl));
    Generics generics;
    if (impl_generics_follow(p)) QN_TRY(opt_generics(p, &generics));
    p.eat_kw(Keyword::Const);

    // `impl !{}` is an inherent impl of the never type, not a negative one.
    bool negative = p.is_punct("!") && !p.peek_nth(1).is_group(Delimiter::Brace);
    host::Span bang;
    if (negative) {
        bang = p.peek().span;
        p.eat_punct("!");
    }
    QN_TRY(parse_type(p));
    if (p.eat_kw(Keyword::For)) {
        QN_TRY(parse_type(p));
    } else if (negative) {
        return p.fail_at(Msg::InherentImplNegative, bang, bang);
    }
    WhereClause where;
    QN_TRY(opt_where_clause(p, &where));
    std::uint32_t body = kNoIndex;
    QN_TRY(p.expect_group(Delimiter::Brace, &body));
    *kind = ItemKind::Impl;
    return parse_item_body(p, body, parse_impl_item);
}

}  // namespace quarnel::expand
