// Patterns: literals, identifiers with `ref`/`mut`/`@`, `_`, `..`, ranges,
// references, tuples, slices, paths, tuple structs, structs, `box`, macro
// invocations, `const` blocks and or-patterns.
#include <cstdint>
#include <string_view>

#include "expand/type_rules.h"

namespace quarnel::expand {

using tokens::Delimiter;

namespace {

// What a pattern turned out to be, as far as a slice pattern cares: a range
// with a missing bound is refused there, over the range operator.
struct PatShape {
    bool open_range = false;
    host::Span op_first, op_last;  // the operator's first and last character
};

Ok pat_single(Parser& p, PatShape* shape);
Ok pat_multi(Parser& p, PatShape* shape);

// The value of an integer literal's digits (prefix, `_` separators), or
// false when it does not fit 32 bits.
bool small_integer(std::string_view text, std::uint32_t* value) {
    unsigned base = 10;
    if (text.size() > 2 && text[0] == '0') {
        char b = text[1];
        if (b == 'x') base = 16;
        if (b == 'o') base = 8;
        if (b == 'b') base = 2;
        if (base != 10) text.remove_prefix(2);
    }
    std::uint64_t v = 0;
    for (char c : text) {
        if (c == '_') continue;
        unsigned d = c >= 'a' ? unsigned(c - 'a' + 10) : c >= 'A' ? unsigned(c - 'A' + 10) : unsigned(c - '0');
        v = v * base + d;
        if (v > UINT32_MAX) return false;
    }
    *value = static_cast<std::uint32_t>(v);
    return true;
}

// Member : IDENTIFIER | unsuffixed integer no larger than 32 bits.
// `named` tells which.
Ok parse_member(Parser& p, bool* named) {
    if (p.is_ident()) {
        p.bump();
        *named = true;
        return true;
    }
    const Node& n = p.peek();
    if (n.kind == Kind::Literal && n.lit == tokens::LitKind::Integer) {
        host::Span span = n.span;
        if (n.suffix) return p.fail_at(Msg::ExpectedUnsuffixedInteger, span, span);
        std::uint32_t value = 0;
        if (!small_integer(n.sym.text(), &value)) return p.fail_at(Msg::NumberTooLarge, span, span);
        p.bump();
        *named = false;
        return true;
    }
    return p.fail(Msg::ExpectedIdentOrInteger);
}

// ConstBlockPattern : `const` BlockExpression
Ok pat_const(Parser& p) {
    p.bump();
    Block block;
    return parse_block(p, &block);
}

// RangePatternBound, or nothing where a pattern ends (the end, `|`, `=`,
// `:`, `,`, `;`, `if`):
//   LiteralPattern | PathExpression | ConstBlockPattern
Ok opt_range_bound(Parser& p, bool* present) {
    *present = false;
    if (p.at_end() || p.is_punct("|") || p.is_punct("=") || (p.is_punct(":") && !p.is_punct("::")) ||
        p.is_punct(",") || p.is_punct(";") || p.is_kw(Keyword::If)) {
        return true;
    }
    Alternatives alts(p);
    if (alts.literal()) {
        p.eat_literal();
    } else if (alts.ident() || alts.punct("::", TokenName::PathSep) || alts.punct("<", TokenName::Lt) ||
               alts.kw(Keyword::SelfLower, TokenName::SelfLower) || alts.kw(Keyword::SelfUpper, TokenName::SelfUpper) ||
               alts.kw(Keyword::Super, TokenName::Super) || alts.kw(Keyword::Crate, TokenName::Crate)) {
        QN_TRY(parse_path(p, PathStyle::Expr));
    } else if (alts.kw(Keyword::Const, TokenName::Const)) {
        QN_TRY(pat_const(p));
    } else {
        return alts.fail();
    }
    *present = true;
    return true;
}

// A range operator after a lower bound: `..=`, `...` (the old spelling of
// `..=`) or `..`. `closed` is false for `..`.
Ok range_operator(Parser& p, bool* closed, PatShape* shape) {
    Alternatives alts(p);
    bool dot_dot = alts.punct("..", TokenName::DotDot);
    bool dot_dot_eq = dot_dot && alts.punct("..=", TokenName::DotDotEq);
    bool dot_dot_dot = dot_dot && p.is_punct("...");
    if (!dot_dot) return alts.fail();
    shape->op_first = p.peek().span;
    unsigned last = dot_dot_eq || dot_dot_dot ? 2 : 1;
    shape->op_last = p.peek_nth(last).span;
    p.eat_punct(dot_dot_eq ? "..=" : dot_dot_dot ? "..." : "..");
    *closed = last == 2;
    return true;
}

// After a lower bound: the operator and an optional upper bound, which a
// closed range must have.
Ok range_rest(Parser& p, PatShape* shape) {
    bool closed = false;
    QN_TRY(range_operator(p, &closed, shape));
    bool upper = false;
    QN_TRY(opt_range_bound(p, &upper));
    if (closed && !upper) return p.fail(Msg::ExpectedRangeUpperBound);
    shape->open_range = !upper;
    return true;
}

// A literal, a negative literal or a `const` block, perhaps the lower bound
// of a range.
Ok pat_lit_or_range(Parser& p, PatShape* shape) {
    bool present = false;
    QN_TRY(opt_range_bound(p, &present));
    if (p.is_punct("..")) return range_rest(p, shape);
    return true;
}

// `..` or `..=` without a lower bound: `..=X`, `..X`, or the rest pattern
// `..` when no bound follows.
Ok pat_range_half_open(Parser& p, PatShape* shape) {
    bool closed = p.is_punct("..=");
    shape->op_first = p.peek().span;
    shape->op_last = p.peek_nth(closed ? 2 : 1).span;
    p.eat_punct(closed ? "..=" : "..");
    bool upper = false;
    QN_TRY(opt_range_bound(p, &upper));
    if (upper) {
        shape->open_range = true;
        return true;
    }
    if (closed) return p.fail(Msg::ExpectedRangeUpperBound);
    shape->op_first = shape->op_last = host::Span{};
    return true;  // the rest pattern
}

// The rest of an identifier pattern after its name: (`@` PatternNoTopAlt)?
Ok pat_binding_rest(Parser& p) {
    if (!p.eat_punct("@")) return true;
    PatShape sub;
    return pat_single(p, &sub);
}

// IdentifierPattern : `ref`? `mut`? (IDENTIFIER | `self`) (`@` PatternNoTopAlt)?
Ok pat_ident(Parser& p) {
    p.eat_kw(Keyword::Ref);
    p.eat_kw(Keyword::Mut);
    if (p.is_kw(Keyword::SelfLower)) {
        p.bump();
    } else {
        QN_TRY(p.parse_ident());
    }
    return pat_binding_rest(p);
}

// StructPatternField :
//     OuterAttribute* ( Member `:` Pattern | `box`? `ref`? `mut`? IDENTIFIER )
// An integer member needs its `:`.
Ok field_pat(Parser& p) {
    bool boxed = p.eat_kw(Keyword::Box);
    bool by_ref = p.eat_kw(Keyword::Ref);
    bool mutable_ = p.eat_kw(Keyword::Mut);
    bool bare = !boxed && !by_ref && !mutable_;
    bool named = true;
    if (bare) {
        QN_TRY(parse_member(p, &named));
    } else {
        QN_TRY(p.parse_ident());
    }
    if ((bare && p.is_punct(":")) || !named) {
        QN_TRY(p.expect_punct(":"));
        PatShape sub;
        return pat_multi(p, &sub);
    }
    return true;
}

// StructPattern : PathInExpression `{` (StructPatternField `,`)* (`..` | StructPatternField)? `}`
// Whatever follows the `..` is the group's leftover.
Ok pat_struct(Parser& p) {
    std::uint32_t group = p.bump();
    Parser::GroupScope scope(p, group);
    while (!p.at_end()) {
        std::vector<Attr> attrs;
        QN_TRY(parse_outer_attrs(p, &attrs));
        if (p.eat_punct("..")) break;
        QN_TRY(field_pat(p));
        if (p.at_end()) break;
        QN_TRY(p.expect_punct(","));
    }
    scope.finish();
    return true;
}

// `(` (Pattern `,`)* Pattern? `)` and `[` ... `]` elements; in a slice a
// range with a missing bound is refused.
Ok pat_elements(Parser& p, bool slice) {
    std::uint32_t group = p.bump();
    Parser::GroupScope scope(p, group);
    while (!p.at_end()) {
        PatShape elem;
        QN_TRY(pat_multi(p, &elem));
        if (slice && elem.open_range) return p.fail_at(Msg::RangeInSlicePattern, elem.op_first, elem.op_last);
        if (p.at_end()) break;
        QN_TRY(p.expect_punct(","));
    }
    scope.finish();
    return true;
}

// A pattern that begins with a path: a macro invocation (a path without
// generic arguments and `!`), a struct or tuple struct pattern, the lower
// bound of a range, or a path pattern.
Ok pat_path_like(Parser& p, PatShape* shape) {
    PathInfo info;
    QN_TRY(parse_path(p, PathStyle::Expr, &info));
    if (p.is_punct("!") && !p.is_punct("!=") && info.mod_style()) {
        p.eat_punct("!");
        std::uint32_t group = kNoIndex;
        return parse_macro_delimiter(p, &group);
    }
    if (p.is_group(Delimiter::Brace)) return pat_struct(p);
    if (p.is_group(Delimiter::Parenthesis)) return pat_elements(p, false);
    if (p.is_punct("..")) return range_rest(p, shape);
    return true;
}

// After an identifier: does it begin a path, a macro invocation, a struct
// or tuple struct pattern or a range (`::`, `!`, `{`, `(`, `..` next)?
bool path_follows_ident(Parser& p) {
    Node n = p.peek_nth(1);
    if (n.kind == Kind::Group) return n.delim == Delimiter::Brace || n.delim == Delimiter::Parenthesis;
    if (n.kind != Kind::Punct) return false;
    if (n.ch == '!') return true;
    if (!n.joint) return false;  // `::` and `..` begin Joint
    Cursor c = p.cursor_nth(1);
    return (n.ch == ':' && p.punct_at(c, "::")) || (n.ch == '.' && p.punct_at(c, ".."));
}

// ReferencePattern : `&` `mut`? PatternWithoutRange
// `&&p` is two reference patterns: the first `&` alone here.
Ok pat_reference(Parser& p) {
    p.eat_punct("&");
    p.eat_kw(Keyword::Mut);
    PatShape inner;
    return pat_single(p, &inner);
}

// PatternNoTopAlt, each test appending its name to the position's list in
// the order below.
Ok pat_single_impl(Parser& p, PatShape* shape) {
    *shape = PatShape{};
    // The usual patterns leave here, as they fail no test below: a name,
    // `_`, a reference and a tuple.
    Node n = p.peek();
    if (Parser::is_ident_node(n)) {
        if (path_follows_ident(p)) return pat_path_like(p, shape);
        p.bump();
        return pat_binding_rest(p);
    }
    if (n.is_keyword(Keyword::Underscore)) {
        p.bump();
        return true;
    }
    if (n.is_punct('&')) return pat_reference(p);
    if (n.is_group(Delimiter::Parenthesis)) return pat_elements(p, false);

    // The cases above are named in their places.
    Alternatives alts(p);
    alts.add(TokenName::Identifier);
    bool path_like = (p.is_kw(Keyword::SelfLower) && punct_nth(p, 1, "::")) ||
                     alts.punct("::", TokenName::PathSep) || alts.punct("<", TokenName::Lt) ||
                     p.is_kw(Keyword::SelfUpper) || p.is_kw(Keyword::Super) || p.is_kw(Keyword::Crate);
    if (path_like) return pat_path_like(p, shape);
    alts.add(TokenName::Underscore);
    if (p.is_kw(Keyword::Box)) {
        p.bump();
        PatShape inner;
        return pat_single(p, &inner);
    }
    if (p.is_punct("-") || alts.literal() || alts.kw(Keyword::Const, TokenName::Const)) {
        return pat_lit_or_range(p, shape);
    }
    if (alts.kw(Keyword::Ref, TokenName::Ref) || alts.kw(Keyword::Mut, TokenName::Mut) ||
        p.is_kw(Keyword::SelfLower)) {
        return pat_ident(p);
    }
    alts.add(TokenName::And);
    alts.add(TokenName::Parentheses);
    if (alts.group(Delimiter::Bracket)) return pat_elements(p, true);
    if (alts.punct("..", TokenName::DotDot) && !p.is_punct("...")) return pat_range_half_open(p, shape);
    if (alts.kw(Keyword::Const, TokenName::Const)) return pat_const(p);
    return alts.fail();
}

Ok pat_single(Parser& p, PatShape* shape) {
    return deep(p, [&] { return pat_single_impl(p, shape); });
}

// `|` between alternatives, not `||` or `|=`.
bool at_alternative_bar(Parser& p) { return p.is_punct("|") && !p.is_punct("||") && !p.is_punct("|="); }

// Pattern : `|`? PatternNoTopAlt (`|` PatternNoTopAlt)*
Ok pat_multi(Parser& p, PatShape* shape) {
    bool leading = p.eat_punct("|");
    QN_TRY(pat_single(p, shape));
    if (!leading && !at_alternative_bar(p)) return true;
    *shape = PatShape{};
    while (at_alternative_bar(p)) {
        p.eat_punct("|");
        PatShape alt;
        QN_TRY(pat_single(p, &alt));
    }
    return true;
}

}  // namespace

Ok parse_pattern(Parser& p) {
    PatShape shape;
    return pat_multi(p, &shape);
}

Ok parse_pattern_no_top_alt(Parser& p) {
    PatShape shape;
    return pat_single(p, &shape);
}

}  // namespace quarnel::expand
