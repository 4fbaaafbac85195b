// Generic arguments: `<...>` after a path segment, with lifetimes, types,
// const arguments and associated item constraints.
#include "expand/type_rules.h"

namespace quarnel::expand {

using tokens::Delimiter;

namespace {

// Associated item constraint after `Name` or `Name<...>` and `:`:
// bounds up to `,` or `>`.
Ok parse_constraint_bounds(Parser& p) {
    for (;;) {
        if (p.is_punct(",") || p.is_punct(">")) return true;
        BoundShape shape;
        QN_TRY(parse_bound(p, BoundRules{true, false}, &shape));
        if (!p.is_punct("+")) return true;
        p.eat_punct("+");
    }
}

// GenericArg : Lifetime | Type | GenericArgsConst
//            | IDENTIFIER GenericArgs? `=` (Type | GenericArgsConst)
//            | IDENTIFIER GenericArgs? `:` TypeParamBounds
// A lifetime followed by `+` starts a trait object instead.
Ok generic_arg_impl(Parser& p) {
    if (p.is_lifetime() && !peek_over_lifetimes(p, 1).is_punct('+')) {
        p.eat_lifetime();
        return true;
    }
    if (p.is_literal() || p.is_group(Delimiter::Brace)) return parse_const_argument(p);

    TypeShape ty;
    QN_TRY(parse_type_shaped(p, true, &ty));
    const PathInfo& path = ty.path;
    bool plain_name = ty.kind == TypeShape::Kind::Path && !path.qself && !path.leading_colon &&
                      path.segments == 1 && path.last != PathInfo::Args::Paren;
    if (!plain_name) return true;
    if (p.eat_punct("=")) {
        if (p.is_literal() || p.is_group(Delimiter::Brace)) return parse_const_argument(p);
        return parse_type(p);
    }
    if (p.eat_punct(":")) return parse_constraint_bounds(p);
    return true;
}

// `Item: Bound<Item: Bound<...>>` nests without passing through a type.
Ok parse_generic_arg(Parser& p) {
    return deep(p, [&] { return generic_arg_impl(p); });
}

// `<` (GenericArg `,`)* GenericArg? `>`
Ok parse_angle_args(Parser& p) {
    QN_TRY(p.expect_punct("<"));
    while (!p.is_punct(">")) {
        QN_TRY(parse_generic_arg(p));
        if (p.is_punct(">")) break;
        QN_TRY(p.expect_punct(","));
    }
    return p.expect_punct(">");
}

}  // namespace

Ok parse_const_argument(Parser& p) {
    if (p.eat_literal()) return true;
    if (p.is_ident()) {
        p.bump();
        return true;
    }
    if (p.is_group(Delimiter::Brace)) {
        Block block;
        return parse_block(p, &block);
    }
    Alternatives none(p);
    return none.fail();
}

Ok parse_generic_args(Parser& p) { return parse_angle_args(p); }

}  // namespace quarnel::expand
