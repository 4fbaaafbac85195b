// Extern blocks and the items declared in them.
#include <utility>

#include "expand/item_rules.h"

namespace quarnel::expand {
namespace {

using tokens::Delimiter;

// ExternalItem :
//   OuterAttribute* ( MacroInvocationSemi
//                   | Visibility? (`safe` | `unsafe`)? StaticItem
//                   | Visibility? Function           (`safe` among the qualifiers)
//                   | Visibility? TypeAlias )
Ok foreign_item_impl(Parser& p) {
    std::vector<Attr> attrs;
    QN_TRY(parse_outer_attrs(p, &attrs));
    Range vis;
    QN_TRY(opt_visibility(p, &vis));

    // parse_fn needs an output, but at FnPlace::Foreign it sets no more than the kind Verbatim,
    // even for a function with a body. Like `kind` below, it is dropped on return: this rule
    // checks syntax and moves the cursor.
    Item item;
    ItemKind kind = ItemKind::Verbatim;
    Alternatives alts(p);
    if (alts.kw(Keyword::Fn, TokenName::Fn) || starts_signature(p, FnPlace::Foreign)) {
        return parse_fn(p, FnPlace::Foreign, std::move(attrs), vis, &item);
    }
    // Both tokens are tested before either is consumed, so a `safe` or `unsafe` without `static`
    // behind it stays in place for the tests below. `unsafe static X: T;` gets this far because
    // starts_signature steps over `unsafe` and finds no `fn`.
    bool qualified_static =
        (p.is_kw(Keyword::Safe) || p.is_kw(Keyword::Unsafe)) && p.is_kw_nth(1, Keyword::Static);
    if (alts.kw(Keyword::Static, TokenName::Static) || qualified_static) {
        if (qualified_static) p.bump();
        return parse_static(p, &kind);
    }
    if (alts.kw(Keyword::Type, TokenName::Type)) return parse_type_alias(p, TypeWhere::Both, &kind);
    // A macro call takes no visibility: `pub m!();` skips this branch and ends in alts.fail().
    if (inherited(vis) && (alts.ident() || alts.kw(Keyword::SelfLower, TokenName::SelfLower) ||
                           alts.kw(Keyword::Super, TokenName::Super) || alts.kw(Keyword::Crate, TokenName::Crate) ||
                           alts.punct("::", TokenName::PathSep))) {
        return parse_item_macro(p);
    }
    return alts.fail();
}

Ok parse_foreign_item(Parser& p) {
    return deep(p, [&] { return foreign_item_impl(p); });
}

}  // namespace

// ExternBlock : `unsafe`? `extern` Abi? `{` InnerAttribute* ExternalItem* `}`
Ok parse_foreign_mod(Parser& p) {
    p.eat_kw(Keyword::Unsafe);
    QN_TRY(p.expect_kw(Keyword::Extern));
    if (p.is_string_literal()) p.bump();
    std::uint32_t body = kNoIndex;
    QN_TRY(p.expect_group(Delimiter::Brace, &body));
    Parser::GroupScope scope(p, body);
    // Inner attributes come before the first item and are not kept. With an empty `{}` the loop
    // then runs zero times and the block is accepted.
    QN_TRY(parse_inner_attrs(p, nullptr));
    while (!p.at_end()) QN_TRY(parse_foreign_item(p));
    scope.finish();
    return true;
}

}  // namespace quarnel::expand
