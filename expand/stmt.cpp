// Blocks and statements.
#include <vector>

#include "expand/expr_parts.h"

namespace quarnel::expand {
namespace {

using expr::Prec;
using expr::Restrictions;
using expr::Shape;
using tokens::Delimiter;

// An expression statement ends with `;`, at the end of the block (the
// block's value), or after a block-like expression.
Ok end_expr_stmt(Parser& p, const Shape& s) {
    if (p.eat_punct(";") || p.at_end() || s.block_like) return true;
    return p.fail(Msg::UnexpectedTokenExpectedSemi);
}

// LetStatement : OuterAttribute* `let` Pattern (`:` Type)?
//                (`=` Expression (`else` BlockExpression)?)? `;`
Ok let_stmt(Parser& p) {
    p.bump();  // `let`
    QN_TRY(parse_pattern(p));
    if (expr::is_single_colon(p)) {
        p.bump();  // one character, tested: bump() marks it as eat_punct() would
        QN_TRY(parse_type(p));
    }
    if (expr::is_single_eq(p)) {
        p.bump();
        QN_TRY(parse_expr(p));
        if (p.eat_kw(Keyword::Else)) {
            Block otherwise;
            QN_TRY(parse_block(p, &otherwise));
        }
    }
    return p.expect_punct(";");
}

// Neither `!` nor `:` after the next token: a name there ends its path, and
// begins no macro invocation.
bool name_stands_alone(Parser& p) {
    Node next = p.peek_nth(1);
    return !next.is_punct('!') && !next.is_punct(':');
}

// Does a macro invocation statement begin here: a path, `!` and a group?
// The path is read tentatively and taken only when the answer is yes;
// `name! ident {..}` (macro_rules! and the like) is left to the item rules.
bool opt_macro_path(Parser& p) {
    if (!starts_path(p) && !at_try_macro(p)) return false;
    // Most statements begin with a one-segment path that no `!` follows:
    // told from the next token, without the attempt.
    if (!p.is_punct("::") && name_stands_alone(p)) return false;
    Parser::Speculation path_attempt(p);
    if (!parse_path(p, PathStyle::Mod)) return false;
    if (!p.is_punct("!") || p.is_punct("!=")) return false;
    bool named = Parser::is_ident_node(p.peek_nth(1)) || p.peek_nth(1).is_keyword(Keyword::Try);
    if (named) return false;
    path_attempt.commit();
    return true;
}

// MacroInvocationSemi, after its path. With braces it is a statement by
// itself, as a block-like expression is, unless `.` or `?` continues it;
// with parentheses or brackets and no `;` it begins an expression
// (`vec![1].len()`). A continued invocation follows the expression
// statement rules.
Ok macro_stmt(Parser& p) {
    p.eat_punct("!");
    std::uint32_t group;
    QN_TRY(parse_macro_delimiter(p, &group));
    if (p.forest()[group].delim == Delimiter::Brace && !expr::is_dot(p) && !p.is_punct("?")) {
        p.eat_punct(";");
        return true;
    }
    if (p.eat_punct(";") || p.at_end()) return true;
    Shape s;
    QN_TRY(expr::continue_expr(p, Restrictions{}, &s));
    return end_expr_stmt(p, s);
}

// A name that is no keyword of any kind, with neither `!` nor `:` after it:
// it begins no macro invocation and no item, only an expression.
bool plain_name_first(Parser& p) {
    Node first = p.peek();
    return first.kind == Kind::Ident && first.kw == Keyword::None && name_stands_alone(p);
}

// Statement : OuterAttribute* ( LetStatement | MacroInvocationSemi | Item | ExpressionStatement )
Ok statement(Parser& p) {
    std::vector<Attr> attrs;
    if (p.is_punct("#")) QN_TRY(parse_outer_attrs(p, &attrs));
    if (p.is_kw(Keyword::Let)) return let_stmt(p);
    if (!plain_name_first(p)) {
        if (opt_macro_path(p)) return macro_stmt(p);
        if (starts_item(p)) {
            Item item;
            return parse_item(p, &item);
        }
    }
    Shape s;
    QN_TRY(expr::expr_prec(p, Prec::Any, Restrictions{false, true}, &s, !attrs.empty()));
    return end_expr_stmt(p, s);
}

}  // namespace

Ok parse_block(Parser& p, Block* out) {
    return deep(p, [&] {
        QN_TRY(p.expect_group(Delimiter::Brace, &out->group));
        Parser::GroupScope scope(p, out->group);
        out->stmts.from = p.cursor();
        std::vector<Attr> inner;
        QN_TRY(parse_inner_attrs(p, &inner));
        QN_TRY(parse_stmts(p));
        out->stmts.to = p.cursor();
        scope.finish();
        return true;
    });
}

// Statements : Statement* until the end of the current group; a `;` on its
// own is an empty statement.
Ok parse_stmts(Parser& p) {
    return deep(p, [&] {
        while (!p.at_end()) {
            if (p.eat_punct(";")) continue;
            QN_TRY(statement(p));
        }
        return true;
    });
}

}  // namespace quarnel::expand
