// Structs, enumerations and unions: their fields and variants.
#include "expand/item_rules.h"

namespace quarnel::expand {
namespace {

using tokens::Delimiter;

// `{` StructFields? `}`, just after the group was taken:
//   StructField : OuterAttribute* Visibility? IDENTIFIER `:` Type (`=` Expression)?
// separated by `,` with an optional trailing one. (The `= value` is a field
// default.)
Ok parse_named_fields(Parser& p, std::uint32_t group) {
    Parser::GroupScope scope(p, group);
    while (!p.at_end()) {
        QN_TRY(parse_outer_attrs(p, nullptr));
        Range vis;
        QN_TRY(opt_visibility(p, &vis));
        QN_TRY(p.parse_ident());
        QN_TRY(p.expect_punct(":"));
        QN_TRY(parse_type(p));
        if (p.eat_punct("=")) QN_TRY(parse_expr(p));
        if (!p.at_end()) QN_TRY(p.expect_punct(","));
    }
    scope.finish();
    return true;
}

// `(` TupleFields? `)`, just after the group was taken:
//   TupleField : OuterAttribute* Visibility? Type
Ok parse_tuple_fields(Parser& p, std::uint32_t group) {
    Parser::GroupScope scope(p, group);
    while (!p.at_end()) {
        QN_TRY(parse_outer_attrs(p, nullptr));
        Range vis;
        QN_TRY(opt_visibility(p, &vis));
        QN_TRY(parse_type(p));
        if (!p.at_end()) QN_TRY(p.expect_punct(","));
    }
    scope.finish();
    return true;
}

// A `;` offered by a list that has already been tested.
Ok take_semi(Parser& p) { return p.eat_punct(";"); }

}  // namespace

// Struct :
//     `struct` IDENTIFIER GenericParams? WhereClause? ( `{` StructFields? `}` | `;` )
//   | `struct` IDENTIFIER GenericParams? `(` TupleFields? `)` WhereClause? `;`
Ok parse_struct(Parser& p) {
    QN_TRY(p.expect_kw(Keyword::Struct));
    QN_TRY(p.parse_ident());
    Generics generics;
    QN_TRY(opt_generics(p, &generics));
    WhereClause where;

    Alternatives after_name(p);
    if (after_name.kw(Keyword::Where, TokenName::Where)) {
        QN_TRY(opt_where_clause(p, &where));
        Alternatives after_where(p);
        if (after_where.group(Delimiter::Brace)) return parse_named_fields(p, p.bump());
        if (after_where.punct(";", TokenName::Semi)) return take_semi(p);
        return after_where.fail();
    }
    if (after_name.group(Delimiter::Parenthesis)) {
        QN_TRY(parse_tuple_fields(p, p.bump()));
        Alternatives after_fields(p);
        if (after_fields.kw(Keyword::Where, TokenName::Where)) {
            QN_TRY(opt_where_clause(p, &where));
            Alternatives after_where(p);
            if (after_where.punct(";", TokenName::Semi)) return take_semi(p);
            return after_where.fail();
        }
        if (after_fields.punct(";", TokenName::Semi)) return take_semi(p);
        return after_fields.fail();
    }
    if (after_name.group(Delimiter::Brace)) return parse_named_fields(p, p.bump());
    if (after_name.punct(";", TokenName::Semi)) return take_semi(p);
    return after_name.fail();
}

// Enumeration : `enum` IDENTIFIER GenericParams? WhereClause? `{` EnumVariants? `}`
// EnumVariant : OuterAttribute* Visibility? IDENTIFIER
//               ( `(` TupleFields? `)` | `{` StructFields? `}` )? (`=` Expression)?
Ok parse_enum(Parser& p) {
    QN_TRY(p.expect_kw(Keyword::Enum));
    QN_TRY(p.parse_ident());
    Generics generics;
    QN_TRY(opt_generics(p, &generics));
    WhereClause where;
    QN_TRY(opt_where_clause(p, &where));
    std::uint32_t body = kNoIndex;
    QN_TRY(p.expect_group(Delimiter::Brace, &body));
    Parser::GroupScope scope(p, body);
    while (!p.at_end()) {
        QN_TRY(parse_outer_attrs(p, nullptr));
        Range vis;
        QN_TRY(opt_visibility(p, &vis));
        QN_TRY(p.parse_ident());
        if (p.is_group(Delimiter::Parenthesis)) {
            QN_TRY(parse_tuple_fields(p, p.bump()));
        } else if (p.is_group(Delimiter::Brace)) {
            QN_TRY(parse_named_fields(p, p.bump()));
        }
        if (p.eat_punct("=")) QN_TRY(parse_expr(p));
        if (!p.at_end()) QN_TRY(p.expect_punct(","));
    }
    scope.finish();
    return true;
}

// Union : `union` IDENTIFIER GenericParams? WhereClause? `{` StructFields? `}`
Ok parse_union(Parser& p) {
    p.bump();  // union
    QN_TRY(p.parse_ident());
    Generics generics;
    QN_TRY(opt_generics(p, &generics));
    WhereClause where;
    QN_TRY(opt_where_clause(p, &where));
    std::uint32_t body = kNoIndex;
    QN_TRY(p.expect_group(Delimiter::Brace, &body));
    return parse_named_fields(p, body);
}

}  // namespace quarnel::expand
