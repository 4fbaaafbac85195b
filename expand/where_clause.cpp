// Where clauses: `where` and its predicates, lifetime and type predicates
// with their bounds.
#include "expand/type_rules.h"

namespace quarnel::expand {

using tokens::Delimiter;

bool at_where_item_end(Parser& p) {
    return p.at_end() || p.is_group(Delimiter::Brace) || p.is_punct(",") || p.is_punct(";") ||
           (p.is_punct(":") && !p.is_punct("::")) || p.is_punct("=");
}

namespace {

// `<` that opens generic parameters rather than a qualified path: `<>`,
// `<#`, `<const`, or a lifetime or identifier followed by `>` `,` `:` `=`.
bool generics_follow(Parser& p) {
    if (!p.is_punct("<")) return false;
    Node second = p.peek_nth(1);
    if (second.is_punct('>') || second.is_punct('#') || second.is_keyword(Keyword::Const)) return true;
    bool lifetime = second.is_punct('\'') && p.peek_nth(2).kind == Kind::Ident;
    if (!lifetime && !Parser::is_ident_node(second)) return false;
    unsigned k = lifetime ? 3 : 2;
    Node third = p.peek_nth(k);
    return third.is_punct('>') || third.is_punct(',') || third.is_punct('=') ||
           (third.is_punct(':') && !punct_nth(p, k, "::"));
}

// WhereClauseItem :
//     Lifetime `:` LifetimeBounds
//   | ForLifetimes? Type `:` TypeParamBounds?
Ok where_predicate(Parser& p) {
    if (p.is_lifetime() && peek_over_lifetimes(p, 1).is_punct(':')) {
        p.eat_lifetime();
        p.eat_punct(":");
        return lifetime_bounds(p, [](Parser& q) {
            return q.at_end() || q.is_group(Delimiter::Brace) || q.is_punct(",") || q.is_punct(";") ||
                   q.is_punct(":") || q.is_punct("=");
        });
    }
    if (p.is_kw(Keyword::For)) QN_TRY(parse_for_binder(p));
    QN_TRY(parse_type(p));
    QN_TRY(p.expect_punct(":"));
    return parse_bounds(p, BoundContext::WherePredicate);
}

}  // namespace

// WhereClause : `where` (WhereClauseItem `,`)* WhereClauseItem?
// It ends where no predicate can begin (a body, `;`, `=`); the predicates
// are recorded with their commas.
Ok opt_where_clause(Parser& p, WhereClause* out) {
    if (!p.is_kw(Keyword::Where)) return true;
    out->present = true;
    out->where_kw = p.bump();
    if (generics_follow(p)) return p.fail(Msg::WhereGenericsReserved);
    out->predicates.from = p.cursor();
    for (;;) {
        if (at_where_item_end(p)) break;
        QN_TRY(where_predicate(p));
        if (!p.eat_punct(",")) break;
    }
    out->predicates.to = p.cursor();
    return true;
}

}  // namespace quarnel::expand
