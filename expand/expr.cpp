// Expressions: operators by precedence, prefix and postfix forms, and the
// primary expressions that are no control flow (literals, paths, macro
// invocations, struct expressions, tuples, arrays).
//
// The rules only validate and advance: the printer re-emits what they
// covered. What the surrounding rules need to know about an expression (is it
// block-like, which operator is at its top) comes back as a Shape.
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "expand/expr_parts.h"

namespace quarnel::expand {
namespace expr {
namespace {

using tokens::Delimiter;
using tokens::LitKind;

// ---- the operator table --------------------------------------------------

enum class OpKind : std::uint8_t {
    Binary,     // left-associative
    Compare,    // may not chain
    Assign,     // right-associative
    Range,      // `..`: the right operand is optional
    RangeIncl,  // `..=`
    RangeDots,  // `...`: no operator, answered with "expected `..=`"
    Stop,       // `=>`, `->`: ends the expression before the `=` or `-` inside
};

struct Op {
    std::string_view text;
    Prec prec;
    OpKind kind;
};

// Longer spellings come before their prefixes: the first entry that matches
// at the cursor is the operator.
constexpr std::array kOps{
    Op{"<<=", Prec::Assign, OpKind::Assign},  Op{">>=", Prec::Assign, OpKind::Assign},
    Op{"...", Prec::Range, OpKind::RangeDots}, Op{"..=", Prec::Range, OpKind::RangeIncl},
    Op{"..", Prec::Range, OpKind::Range},      Op{"=>", Prec::Any, OpKind::Stop},
    Op{"->", Prec::Any, OpKind::Stop},         Op{"==", Prec::Compare, OpKind::Compare},
    Op{"!=", Prec::Compare, OpKind::Compare},  Op{"<=", Prec::Compare, OpKind::Compare},
    Op{">=", Prec::Compare, OpKind::Compare},  Op{"&&", Prec::And, OpKind::Binary},
    Op{"||", Prec::Or, OpKind::Binary},        Op{"<<", Prec::Shift, OpKind::Binary},
    Op{">>", Prec::Shift, OpKind::Binary},     Op{"+=", Prec::Assign, OpKind::Assign},
    Op{"-=", Prec::Assign, OpKind::Assign},    Op{"*=", Prec::Assign, OpKind::Assign},
    Op{"/=", Prec::Assign, OpKind::Assign},    Op{"%=", Prec::Assign, OpKind::Assign},
    Op{"^=", Prec::Assign, OpKind::Assign},    Op{"&=", Prec::Assign, OpKind::Assign},
    Op{"|=", Prec::Assign, OpKind::Assign},    Op{"<", Prec::Compare, OpKind::Compare},
    Op{">", Prec::Compare, OpKind::Compare},   Op{"=", Prec::Assign, OpKind::Assign},
    Op{"+", Prec::Sum, OpKind::Binary},        Op{"-", Prec::Sum, OpKind::Binary},
    Op{"*", Prec::Product, OpKind::Binary},    Op{"/", Prec::Product, OpKind::Binary},
    Op{"%", Prec::Product, OpKind::Binary},    Op{"^", Prec::BitXor, OpKind::Binary},
    Op{"&", Prec::BitAnd, OpKind::Binary},     Op{"|", Prec::BitOr, OpKind::Binary},
};

// The spellings of kOps by their first character, in table order (so the
// longest first); at most four share one.
struct FirstChar {
    std::array<std::array<std::uint8_t, 4>, 128> ops{};
    std::array<std::uint8_t, 128> count{};
};
constexpr FirstChar kByFirst = [] {
    FirstChar t;
    for (std::size_t i = 0; i < kOps.size(); ++i) {
        auto c = static_cast<unsigned char>(kOps[i].text[0]);
        t.ops[c][t.count[c]++] = static_cast<std::uint8_t>(i);
    }
    return t;
}();

// The binary operator at the cursor, if any (`as` is handled by the loop).
const Op* peek_op(Parser& p) {
    Node n = p.peek();
    if (n.kind != Kind::Punct) return nullptr;
    auto c = static_cast<unsigned char>(n.ch);
    if (c >= 128) return nullptr;
    for (std::uint8_t k = 0; k < kByFirst.count[c]; ++k) {
        const Op& op = kOps[kByFirst.ops[c][k]];
        if (op.text.size() > 1 && !n.joint) continue;  // a longer operator begins Joint
        if (p.is_punct(op.text)) return op.kind == OpKind::Stop ? nullptr : &op;
    }
    return nullptr;
}

Prec stronger(Prec p) { return static_cast<Prec>(static_cast<std::uint8_t>(p) + 1); }

// ---- numbers as tuple members --------------------------------------------

// An integer literal's digits (any base, `_` separators) fit in 32 bits.
bool fits_u32(std::string_view text) {
    unsigned base = 10;
    if (text.size() > 2 && text[0] == '0') {
        switch (text[1]) {
        case 'x': base = 16; break;
        case 'o': base = 8; break;
        case 'b': base = 2; break;
        default: break;
        }
        if (base != 10) text.remove_prefix(2);
    }
    std::uint64_t value = 0;
    for (char c : text) {
        unsigned digit;
        if (c == '_') continue;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
        else return false;
        value = value * base + digit;
        if (value > UINT32_MAX) return false;
    }
    return true;
}

// Decimal digits, possibly with `_` separators after the first.
bool plain_integer(std::string_view part) {
    if (part.empty() || part[0] < '0' || part[0] > '9') return false;
    for (char c : part) {
        if (c != '_' && (c < '0' || c > '9')) return false;
    }
    return true;
}

// An integer literal used as a tuple index or field name: no suffix, at
// most 32 bits. Placed at the literal.
Ok check_index(Parser& p, const Node& lit) {
    if (lit.suffix) return p.fail_at(Msg::ExpectedUnsuffixedInteger, lit.span, lit.span);
    if (!fits_u32(lit.sym.text())) return p.fail_at(Msg::NumberTooLarge, lit.span, lit.span);
    return true;
}

// ---- groups ----------------------------------------------------------------

// `(` (Expression `,`)* Expression? `)`: call and method arguments, tuples
// and parenthesised expressions. `group` has just been taken.
Ok comma_exprs(Parser& p, std::uint32_t group) {
    Parser::GroupScope scope(p, group);
    while (!p.at_end()) {
        QN_TRY(parse_expr(p));
        if (p.at_end()) break;
        QN_TRY(p.expect_punct(","));
    }
    scope.finish();
    return true;
}

// ArrayExpression : `[` ( Expression (`,` Expression)* `,`? | Expression `;` Expression )? `]`
Ok array_expr(Parser& p, std::uint32_t group) {
    Parser::GroupScope scope(p, group);
    if (!p.at_end()) {
        QN_TRY(parse_expr(p));
        if (p.eat_punct(";")) {
            QN_TRY(parse_expr(p));  // the length; anything after it is a leftover
        } else if (p.eat_punct(",")) {
            while (!p.at_end()) {
                QN_TRY(parse_expr(p));
                if (p.at_end()) break;
                QN_TRY(p.expect_punct(","));
            }
        } else if (!p.at_end()) {
            return p.fail(Msg::ExpectedCommaOrSemi);
        }
    }
    scope.finish();
    return true;
}

// IndexExpression : Expression `[` Expression `]`
Ok index_expr(Parser& p, std::uint32_t group) {
    Parser::GroupScope scope(p, group);
    QN_TRY(parse_expr(p));
    scope.finish();
    return true;
}

// StructExpression after its path:
//   `{` ( StructExprField (`,` StructExprField)* (`,` StructBase? )? | StructBase )? `}`
//   StructExprField : OuterAttribute* ( IDENTIFIER | (IDENTIFIER | TUPLE_INDEX) `:` Expression )
//   StructBase : `..` Expression?
Ok struct_fields(Parser& p, std::uint32_t group) {
    Parser::GroupScope scope(p, group);
    std::vector<Attr> attrs;
    while (!p.at_end()) {
        attrs.clear();
        QN_TRY(parse_outer_attrs(p, &attrs));
        if (p.is_punct("..") && !p.is_punct("..=") && !p.is_punct("...")) {
            p.eat_punct("..");
            if (!p.at_end()) QN_TRY(parse_expr(p));
            break;  // the base is last: what follows is a leftover
        }
        Node name = p.peek();
        bool value = true;
        if (p.is_ident()) {
            p.bump();
            value = is_single_colon(p);  // else the shorthand `S { a }`
        } else if (name.kind == Kind::Literal && name.lit == LitKind::Integer) {
            QN_TRY(check_index(p, name));
            p.bump();
            if (!is_single_colon(p)) return p.expect_punct(":");
        } else {
            return p.fail(Msg::ExpectedIdentOrInteger);
        }
        if (value) {
            p.eat_punct(":");
            QN_TRY(parse_expr(p));
        }
        if (p.at_end()) break;
        QN_TRY(p.expect_punct(","));
    }
    scope.finish();
    return true;
}

// ---- postfix forms ---------------------------------------------------------

// The member after `.`: `await`, a field or method name (with turbofish and
// arguments), a tuple index, or a float literal standing for two tuple
// indices (`x.0.1`, which the compiler hands over as `.` and `0.1`).
Ok member(Parser& p) {
    Node n = p.peek();
    if (n.kind == Kind::Literal && n.lit == LitKind::Integer) {
        QN_TRY(check_index(p, n));
        p.bump();
        return true;
    }
    if (n.kind == Kind::Literal && n.lit == LitKind::Float) {
        std::string_view text = n.sym.text();
        std::size_t dot = text.find('.');
        if (dot == std::string_view::npos || !plain_integer(text.substr(0, dot)) ||
            !plain_integer(text.substr(dot + 1))) {
            return p.fail_at(Msg::ExpectedIntegerLiteral, n.span, n.span);
        }
        if (n.suffix) return p.fail_at(Msg::ExpectedUnsuffixedInteger, n.span, n.span);
        if (!fits_u32(text.substr(0, dot)) || !fits_u32(text.substr(dot + 1))) {
            return p.fail_at(Msg::NumberTooLarge, n.span, n.span);
        }
        std::uint32_t lit = p.bump();
        p.mark(lit).split_float = true;
        return true;
    }
    if (p.eat_kw(Keyword::Await)) return true;
    if (!p.is_ident()) return p.fail(Msg::ExpectedIdentOrInteger);
    p.bump();
    if (p.eat_punct("::")) {
        // MethodCallExpression with a turbofish: `x.f::<T>(..)`
        if (!p.is_punct("<")) return p.expect_punct("<");
        QN_TRY(parse_generic_args(p));
        std::uint32_t args;
        QN_TRY(p.expect_group(Delimiter::Parenthesis, &args));
        return comma_exprs(p, args);
    }
    if (p.is_group(Delimiter::Parenthesis)) return comma_exprs(p, p.bump());
    return true;
}

// Postfix forms: `?`, `.` member, call arguments, an index.
Ok postfix(Parser& p, Restrictions r, Shape* s) {
    // A block-like statement ends at its brace unless a method call or `?`
    // continues it: `match x {}.len()`, but `{} [1]` is two statements.
    if (r.stmt && s->block_like && !is_dot(p) && !p.is_punct("?")) return true;
    for (;;) {
        Node n = p.peek();
        if (n.is_punct('?')) {
            p.bump();  // one character: bump() marks it Alone as eat_punct() would
        } else if (n.is_punct('.') && is_dot(p)) {
            p.bump();
            QN_TRY(member(p));
        } else if (n.is_group(Delimiter::Parenthesis)) {
            QN_TRY(comma_exprs(p, p.bump()));
        } else if (n.is_group(Delimiter::Bracket)) {
            QN_TRY(index_expr(p, p.bump()));
        } else {
            return true;
        }
        *s = Shape{};
    }
}

// `EXPR as TYPE` cannot be followed by a postfix form: the cast would have
// to be parenthesised first.
Ok check_after_cast(Parser& p) {
    CastFollower follower;
    if (is_dot(p)) {
        bool await = p.peek_nth(1).is_keyword(Keyword::Await);
        bool name = Parser::is_ident_node(p.peek_nth(1));
        bool args = p.peek_nth(2).is_group(Delimiter::Parenthesis);
        bool turbofish = false;
        if (name && !args) {
            Forest& f = p.forest();
            Cursor c = p.cursor();
            for (int i = 0; i < 2; ++i) c = f.after(c, f.resolve(c));
            turbofish = p.punct_at(c, "::");
        }
        follower = await                     ? CastFollower::Await
                   : name && (args || turbofish) ? CastFollower::MethodCall
                                                 : CastFollower::FieldAccess;
    } else if (p.is_punct("?")) {
        follower = CastFollower::Question;
    } else if (p.is_group(Delimiter::Bracket)) {
        follower = CastFollower::Indexing;
    } else if (p.is_group(Delimiter::Parenthesis)) {
        follower = CastFollower::FunctionCall;
    } else {
        return true;
    }
    return p.fail_text(cast_followed_by(follower));
}

// ---- primaries ---------------------------------------------------------------

// PathExpression, MacroInvocation (`path ! group`), StructExpression.
Ok path_expr(Parser& p, Restrictions r, Shape* out) {
    QN_TRY(parse_path(p, PathStyle::Expr));
    Node next = p.peek();
    if (next.is_punct('!') && !p.is_punct("!=")) {
        p.eat_punct("!");
        return parse_macro_delimiter(p, nullptr);
    }
    if (!r.no_struct && next.is_group(Delimiter::Brace)) return struct_fields(p, p.bump());
    out->path = true;
    return true;
}

// Does a non-empty invisible group stand at the cursor (not looked into)?
// Inline for the usual answer: another token.
inline bool at_fragment(Parser& p) {
    Forest& f = p.forest();
    std::uint32_t g = p.cursor().pos;
    if (!f[g].is_group(Delimiter::None)) return false;
    return !f.at_end(f.enter(g));
}

// A `lifetime` fragment with a lone `:` after it is a label:
// `$l: loop {}`. (A labelled expression that came as one `$e:expr`
// fragment holds more than the lifetime, and stays one operand.)
bool label_fragment(Parser& p) {
    if (!p.is_lifetime()) return false;
    Forest& f = p.forest();
    Cursor after_lifetime = p.cursor_nth(2);
    if (after_lifetime != f.after(p.cursor(), p.cursor().pos)) return false;  // more inside
    return p.punct_at(after_lifetime, ":") && !p.punct_at(after_lifetime, "::");
}

// A fragment that a declarative macro passed in (`$e:expr`, `$b:block`,
// `$p:path`) arrives in an invisible group and is one operand, as the
// compiler reads it: `$e < c` with `a < b` for `$e` is no chain, and a block
// fragment at the start of a statement ends it as a block does.
Ok fragment_expr(Parser& p, Restrictions r, Shape* out) {
    std::uint32_t g = p.bump_tree();
    {
        Parser::GroupScope scope(p, g);
        QN_TRY(expr_prec(p, Prec::Any, Restrictions{}, out));
        scope.finish();
    }
    out->top = Prec::Prefix;
    // `$p { .. }`: a path fragment names the struct
    if (out->path && !r.no_struct && p.is_group(Delimiter::Brace)) {
        *out = Shape{};
        return struct_fields(p, p.bump());
    }
    return true;
}

// `builtin # name ( ... )`: the arguments are held as they came.
Ok builtin_expr(Parser& p) {
    p.bump();
    p.eat_punct("#");
    QN_TRY(p.parse_ident());
    std::uint32_t args;
    QN_TRY(p.expect_group(Delimiter::Parenthesis, &args));
    p.mark(args).verbatim = true;
    return true;
}

// Told apart by the first token: each kind of token leaves after one test.
Ok primary(Parser& p, Restrictions r, Shape* out) {
    Node n = p.peek();
    switch (n.kind) {
    case Kind::Literal:
        p.eat_literal();
        return true;
    case Kind::Group:
        switch (n.delim) {
        case Delimiter::Parenthesis: return comma_exprs(p, p.bump());
        case Delimiter::Bracket: return array_expr(p, p.bump());
        case Delimiter::Brace: return block_expr(p, out);
        case Delimiter::None: break;
        }
        break;
    case Kind::Punct:
        if (n.ch == '|') return closure_expr(p, r);  // `|x|` and `||`
        if (n.ch == '\'' && p.is_lifetime()) return labelled_expr(p, out);
        break;
    case Kind::Ident:
        switch (n.kw) {
        case Keyword::None: return path_expr(p, r, out);  // an identifier, raw or not
        case Keyword::Move:
        case Keyword::Static:
            return closure_expr(p, r);
        case Keyword::True:
        case Keyword::False:
            p.eat_literal();
            return true;
        case Keyword::Try:
            if (at_try_macro(p)) return path_expr(p, r, out);
            return block_expr(p, out);
        case Keyword::Async:
        case Keyword::Const:
            if (starts_closure(p)) return closure_expr(p, r);
            return block_expr(p, out);
        case Keyword::Unsafe: return block_expr(p, out);
        case Keyword::If: return if_expr(p, out);
        case Keyword::Match: return match_expr(p, out);
        case Keyword::For:
            if (starts_closure(p)) return closure_expr(p, r);
            return loop_expr(p, out);
        case Keyword::Loop:
        case Keyword::While:
            return loop_expr(p, out);
        case Keyword::Break:
        case Keyword::Continue:
        case Keyword::Return:
        case Keyword::Yield:
        case Keyword::Become:
            return jump_expr(p, r);
        case Keyword::Let: return let_expr(p, r);
        case Keyword::Underscore:
            p.bump();
            return true;
        case Keyword::Builtin:
            if (p.peek_nth(1).is_punct('#')) return builtin_expr(p);
            break;
        default: break;
        }
        break;
    case Kind::End: break;
    }
    if (starts_path(p)) return path_expr(p, r, out);
    return p.fail(Msg::ExpectedExpression);
}

// RangeExpression without a start: `..`, `..b`, `..=b`.
Ok prefix_range(Parser& p, Restrictions r, bool attrs, Shape* out) {
    bool inclusive = p.is_punct("..=");
    if (attrs) {
        host::Span first = p.peek().span;
        host::Span last = p.peek_nth(inclusive ? 2 : 1).span;
        return p.fail_at(Msg::AttributesOnRange, first, last);
    }
    p.eat_punct(inclusive ? "..=" : "..");
    if (inclusive || can_begin_expr(p, r.operand())) {
        Shape end;
        QN_TRY(expr_prec(p, Prec::Or, r.operand(), &end));
    }
    *out = Shape{};
    out->top = Prec::Range;
    return true;
}

Ok unary(Parser& p, Restrictions r, Shape* out, bool attrs_read);

// UnaryExpression : OuterAttribute* ( (`-` | `!` | `*` | `&` `mut`? | `&raw` (`const`|`mut`)) UnaryExpression
//                                   | PrimaryExpression PostfixForm* )
Ok unary_impl(Parser& p, Restrictions r, Shape* out, bool attrs_read) {
    *out = Shape{};
    bool attrs = attrs_read;
    bool fragment = at_fragment(p);
    if (!fragment && p.is_punct("#")) {
        std::vector<Attr> list;
        QN_TRY(parse_outer_attrs(p, &list));
        attrs = attrs || !list.empty();
        fragment = at_fragment(p);
    }
    if (fragment) {
        QN_TRY(label_fragment(p) ? labelled_expr(p, out) : fragment_expr(p, r, out));
        return postfix(p, r, out);
    }
    Shape operand;
    Node n = p.peek();
    if (n.kind == Kind::Punct) {
        switch (n.ch) {
        case '.':
            if (p.is_punct("...")) {
                Alternatives alts(p);
                alts.punct("..=", TokenName::DotDotEq);
                return alts.fail();
            }
            if (p.is_punct("..")) return prefix_range(p, r, attrs, out);
            break;
        case '-':
        case '!':
        case '*':
            p.bump();
            return unary(p, r.operand(), &operand, false);
        case '&':
            p.bump();  // `&&x` is two borrows: each `&` alone
            if (p.is_kw(Keyword::Raw) && (p.is_kw_nth(1, Keyword::Const) || p.is_kw_nth(1, Keyword::Mut))) {
                p.bump();
                p.bump();
            } else {
                p.eat_kw(Keyword::Mut);
            }
            return unary(p, r.operand(), &operand, false);
        default: break;
        }
    }
    QN_TRY(primary(p, r, out));
    return postfix(p, r, out);
}

Ok unary(Parser& p, Restrictions r, Shape* out, bool attrs_read) {
    return deep(p, [&] { return unary_impl(p, r, out, attrs_read); });
}

// The precedence loop: while the next operator binds at least as strongly
// as `min`, it takes `lhs` as its left operand.
Ok binary_rest(Parser& p, Prec min, Restrictions r, Shape* lhs) {
    for (;;) {
        if (p.is_kw(Keyword::As)) {
            if (Prec::Cast < min) return true;
            p.bump();
            QN_TRY(parse_type_no_bounds(p));
            QN_TRY(check_after_cast(p));
            *lhs = Shape{};
            lhs->top = Prec::Cast;
            continue;
        }
        const Op* op = peek_op(p);
        if (op == nullptr || op->prec < min) return true;
        if (op->kind == OpKind::Compare && lhs->top == Prec::Compare) {
            host::Span at = p.peek().span;
            return p.fail_at(Msg::ComparisonChained, at, at);
        }
        // Ranges do not chain either; `a..b..c` stops after `a..b`.
        if (op->prec == Prec::Range && lhs->top == Prec::Range) return true;
        Shape rhs;
        switch (op->kind) {
        case OpKind::RangeDots: {
            Alternatives alts(p);
            alts.punct("..=", TokenName::DotDotEq);
            return alts.fail();
        }
        case OpKind::Range:
        case OpKind::RangeIncl:
            p.eat_punct(op->text);
            if (op->kind == OpKind::RangeIncl || can_begin_expr(p, r)) {
                QN_TRY(expr_prec(p, stronger(Prec::Range), r, &rhs));
            }
            break;
        case OpKind::Assign:
            p.eat_punct(op->text);
            QN_TRY(expr_prec(p, Prec::Assign, r, &rhs));
            break;
        case OpKind::Binary:
        case OpKind::Compare:
            p.eat_punct(op->text);
            QN_TRY(expr_prec(p, stronger(op->prec), r, &rhs));
            break;
        case OpKind::Stop: return true;
        }
        *lhs = Shape{};
        lhs->top = op->prec;
    }
}

}  // namespace

Ok expr_prec(Parser& p, Prec min, Restrictions r, Shape* out, bool attrs_read) {
    return deep(p, [&] {
        // The stack was just checked: the operand's rule runs in this frame.
        QN_TRY(unary_impl(p, r, out, attrs_read));
        if (r.stmt && out->block_like) return true;
        return binary_rest(p, min, r.operand(), out);
    });
}

Ok continue_expr(Parser& p, Restrictions r, Shape* lhs) {
    QN_TRY(postfix(p, r, lhs));
    return binary_rest(p, Prec::Any, r.operand(), lhs);
}

bool can_begin_expr(Parser& p, Restrictions r) {
    Node n = p.peek();
    switch (n.kind) {
    case Kind::Literal: return true;
    case Kind::Group: return n.delim != Delimiter::Brace || !r.no_struct;
    case Kind::Ident:
        if (!tokens::is_reserved(n.kw)) return true;
        switch (n.kw) {
        case Keyword::Async:
        case Keyword::Become:
        case Keyword::Break:
        case Keyword::Const:
        case Keyword::Continue:
        case Keyword::Crate:
        case Keyword::False:
        case Keyword::For:
        case Keyword::If:
        case Keyword::Let:
        case Keyword::Loop:
        case Keyword::Match:
        case Keyword::Move:
        case Keyword::Return:
        case Keyword::SelfLower:
        case Keyword::SelfUpper:
        case Keyword::Static:
        case Keyword::Super:
        case Keyword::True:
        case Keyword::Try:
        case Keyword::Underscore:
        case Keyword::Unsafe:
        case Keyword::While:
        case Keyword::Yield:
            return true;
        default: return false;
        }
    case Kind::Punct:
        switch (n.ch) {
        case '-':
        case '!':
        case '*':
        case '&':
        case '|':
        case '<':
        case '#':
            return true;
        case '.': return p.is_punct("..");
        case ':': return p.is_punct("::");
        case '\'': return p.is_lifetime();
        default: return false;
        }
    case Kind::End: return false;
    }
    return false;
}

}  // namespace expr

Ok parse_expr(Parser& p) {
    expr::Shape s;
    return expr::expr_prec(p, expr::Prec::Any, expr::Restrictions{}, &s);
}

Ok parse_expr_no_struct(Parser& p) {
    expr::Shape s;
    return expr::expr_prec(p, expr::Prec::Any, expr::Restrictions{true, false}, &s);
}

}  // namespace quarnel::expand
