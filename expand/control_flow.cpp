// Blocks of every kind, branches, loops, labels and jumps.
#include <vector>

#include "expand/expr_parts.h"

namespace quarnel::expand::expr {
namespace {

using tokens::Delimiter;

// Conditions, scrutinees and iterables: the brace group after them is the
// body, never a struct expression's fields.
constexpr Restrictions kCondition{true, false};

}  // namespace

// BlockExpression
// | `unsafe` BlockExpression | `const` BlockExpression | `try` BlockExpression
// | `async` `move`? BlockExpression   (a value, not block-like)
Ok block_expr(Parser& p, Shape* out) {
    bool block_like = true;
    if (p.eat_kw(Keyword::Async)) {
        p.eat_kw(Keyword::Move);
        block_like = false;
    } else if (!p.eat_kw(Keyword::Unsafe) && !p.eat_kw(Keyword::Const)) {
        p.eat_kw(Keyword::Try);
    }
    Block b;
    QN_TRY(parse_block(p, &b));
    out->block_like = block_like;
    return true;
}

// IfExpression : `if` Condition BlockExpression (`else` (BlockExpression | IfExpression))?
// An `else if` chain is read in a loop, however long it is.
Ok if_expr(Parser& p, Shape* out) {
    for (;;) {
        p.bump();  // `if`
        Shape cond;
        QN_TRY(expr_prec(p, Prec::Any, kCondition, &cond));
        Block then;
        QN_TRY(parse_block(p, &then));
        if (!p.eat_kw(Keyword::Else)) break;
        Alternatives alts(p);
        if (alts.kw(Keyword::If, TokenName::If)) continue;
        if (!alts.group(Delimiter::Brace)) return alts.fail();
        Block otherwise;
        QN_TRY(parse_block(p, &otherwise));
        break;
    }
    out->block_like = true;
    return true;
}

// MatchExpression : `match` Scrutinee `{` InnerAttribute* MatchArm* `}`
// MatchArm : OuterAttribute* Pattern (`if` Expression)? `=>` Expression
// The `,` after an arm may be left out after a block-like body and after the
// last arm. A body is read as a statement is: `_ => {} -1 => {}` is two arms.
Ok match_expr(Parser& p, Shape* out) {
    p.bump();  // `match`
    Shape scrutinee;
    QN_TRY(expr_prec(p, Prec::Any, kCondition, &scrutinee));
    std::uint32_t arms;
    QN_TRY(p.expect_group(Delimiter::Brace, &arms));
    Parser::GroupScope scope(p, arms);
    std::vector<Attr> attrs;
    QN_TRY(parse_inner_attrs(p, &attrs));
    while (!p.at_end()) {
        attrs.clear();
        QN_TRY(parse_outer_attrs(p, &attrs));
        QN_TRY(parse_pattern(p));
        if (p.eat_kw(Keyword::If)) {
            Shape guard;
            QN_TRY(expr_prec(p, Prec::Any, Restrictions{}, &guard));
        }
        QN_TRY(p.expect_punct("=>"));
        Shape body;
        QN_TRY(expr_prec(p, Prec::Any, Restrictions{false, true}, &body));
        if (p.at_end()) break;
        if (body.block_like) {
            p.eat_punct(",");
            continue;
        }
        QN_TRY(p.expect_punct(","));
    }
    scope.finish();
    out->block_like = true;
    return true;
}

// InfiniteLoopExpression : `loop` BlockExpression
// PredicateLoopExpression : `while` Condition BlockExpression
// IteratorLoopExpression : `for` Pattern `in` Expression(no struct) BlockExpression
Ok loop_expr(Parser& p, Shape* out, std::uint32_t* body) {
    if (p.eat_kw(Keyword::While)) {
        Shape cond;
        QN_TRY(expr_prec(p, Prec::Any, kCondition, &cond));
    } else if (p.eat_kw(Keyword::For)) {
        QN_TRY(parse_pattern(p));
        QN_TRY(p.expect_kw(Keyword::In));
        Shape iterable;
        QN_TRY(expr_prec(p, Prec::Any, kCondition, &iterable));
    } else {
        p.bump();  // `loop`
    }
    Block b;
    QN_TRY(parse_block(p, &b));
    if (body) *body = b.group;
    out->block_like = true;
    return true;
}

// LoopLabel : LIFETIME_OR_LABEL `:`, then a loop or a block.
Ok labelled_expr(Parser& p, Shape* out, std::uint32_t* body) {
    QN_TRY(p.parse_lifetime());
    QN_TRY(p.expect_punct(":"));
    if (p.is_kw(Keyword::Loop) || p.is_kw(Keyword::While) || p.is_kw(Keyword::For)) {
        return loop_expr(p, out, body);
    }
    if (!p.is_group(Delimiter::Brace)) return p.fail(Msg::ExpectedLoopOrBlock);
    Block b;
    QN_TRY(parse_block(p, &b));
    if (body) *body = b.group;
    out->block_like = true;
    return true;
}

// ContinueExpression : `continue` LIFETIME_OR_LABEL?
// BreakExpression : `break` LIFETIME_OR_LABEL? Expression?
// ReturnExpression : `return` Expression?      YieldExpression : `yield` Expression?
// BecomeExpression : `become` Expression
// An optional operand is there when the next token can begin an expression.
Ok jump_expr(Parser& p, Restrictions r) {
    Keyword k = p.peek().kw;
    p.bump();
    Shape value;
    switch (k) {
    case Keyword::Continue:
        p.eat_lifetime();
        return true;
    case Keyword::Break:
        if (p.is_lifetime() && p.peek_nth(2).is_punct(':')) {
            // `break 'a: loop {}` would read as a labelled break: the
            // labelled expression must be parenthesised.
            host::Span from = p.peek().span;
            std::uint32_t body = kNoIndex;
            QN_TRY(labelled_expr(p, &value, &body));
            host::Span to = p.forest()[body].close;
            return p.fail_at(Msg::ParenthesesRequired, from, to);
        }
        p.eat_lifetime();
        break;
    case Keyword::Become: return expr_prec(p, Prec::Any, r.operand(), &value);
    default: break;
    }
    if (!can_begin_expr(p, r.operand())) return true;
    return expr_prec(p, Prec::Any, r.operand(), &value);
}

// LetExpression : `let` Pattern `=` Scrutinee. The scrutinee binds more
// strongly than `&&`, which chains conditions: `let Some(x) = a && b`.
Ok let_expr(Parser& p, Restrictions r) {
    p.bump();  // `let`
    QN_TRY(parse_pattern(p));
    if (!is_single_eq(p)) return p.fail_unprefixed(expected_token("="));
    p.bump();  // one character, tested: bump() marks it as eat_punct() would
    Shape scrutinee;
    return expr_prec(p, Prec::Compare, r.operand(), &scrutinee);
}

}  // namespace quarnel::expand::expr
