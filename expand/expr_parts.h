// The pieces of the expression grammar that its files share: expr.cpp
// (operators, postfix forms, primaries), control_flow.cpp (blocks, branches,
// loops, jumps), closure.cpp and stmt.cpp.
#pragma once

#include <cstdint>

#include "expand/grammar.h"

namespace quarnel::expand::expr {

// Binding strength of an operator, weakest first. `Prefix` also marks an
// operand that is no binary expression at all.
enum class Prec : std::uint8_t {
    Any, Assign, Range, Or, And, Compare, BitOr, BitXor, BitAnd, Shift, Sum, Product, Cast, Prefix,
};

struct Restrictions {
    // A path followed by `{` is not a struct expression: the brace group
    // belongs to the construct around (conditions, scrutinees, iterables).
    bool no_struct = false;
    // At the start of a statement or a match arm body: a block-like
    // expression is complete by itself unless `.` or `?` follows it.
    bool stmt = false;

    // What an operand inside the expression inherits.
    Restrictions operand() const { return Restrictions{no_struct, false}; }
};

// What the rules around need to know about an expression just read.
struct Shape {
    // One of the nine block-like kinds (block, `const`, `for`, `if`, `loop`,
    // `match`, `try`, `unsafe`, `while`; labelled or not) with nothing after it.
    bool block_like = false;
    // The operator at the top of a binary, cast or range expression; Prefix
    // for anything else (a parenthesised expression included).
    Prec top = Prec::Prefix;
    // A path and nothing else.
    bool path = false;
};

// ---- expr.cpp ----
// An expression whose operators all bind at least as strongly as `min`.
// `attrs_read`: the caller has read outer attributes in front of it.
Ok expr_prec(Parser& p, Prec min, Restrictions r, Shape* out, bool attrs_read = false);
// Postfix forms and binary operators after a primary the caller has read.
Ok continue_expr(Parser& p, Restrictions r, Shape* lhs);
// Could the next token begin an expression (an optional operand)?
bool can_begin_expr(Parser& p, Restrictions r);

// ---- control_flow.cpp: each at its first token ----
// BlockExpression, `unsafe`/`const`/`try`/`async` [`move`] blocks.
Ok block_expr(Parser& p, Shape* out);
Ok if_expr(Parser& p, Shape* out);
Ok match_expr(Parser& p, Shape* out);
// `loop`, `while`, `for`; `body` receives the loop's brace group.
Ok loop_expr(Parser& p, Shape* out, std::uint32_t* body = nullptr);
// `'label:` then a loop or a block.
Ok labelled_expr(Parser& p, Shape* out, std::uint32_t* body = nullptr);
// `break`, `continue`, `return`, `yield`, `become`.
Ok jump_expr(Parser& p, Restrictions r);
// `let Pattern = Scrutinee` (conditions of `if`, `while` and guards).
Ok let_expr(Parser& p, Restrictions r);

// ---- closure.cpp ----
bool starts_closure(Parser& p);
Ok closure_expr(Parser& p, Restrictions r);

// ---- shared token tests ----
// `.` that does not begin `..`.
inline bool is_dot(Parser& p) { return p.is_punct(".") && !p.is_punct(".."); }
// A lone `=` (not `==` or `=>`).
inline bool is_single_eq(Parser& p) { return p.is_punct("=") && !p.is_punct("==") && !p.is_punct("=>"); }
// A lone `:` (not `::`).
inline bool is_single_colon(Parser& p) { return p.is_punct(":") && !p.is_punct("::"); }

}  // namespace quarnel::expand::expr
