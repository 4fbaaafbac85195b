// Paths: module paths (no generic arguments), paths in expressions (generic
// arguments after `::`), type paths (`<...>` directly, `Fn(A) -> B`) and
// qualified paths. The generic arguments themselves are in generic_args.cpp.
// Also the lookahead helpers of type_rules.h.
#include "expand/type_rules.h"

namespace quarnel::expand {

using tokens::Delimiter;

// ---- lookahead -------------------------------------------------------------

Cursor cursor_nth(Parser& p, unsigned n) { return p.cursor_nth(n); }

Node peek_over_lifetimes(Parser& p, unsigned n) {
    Forest& f = p.forest();
    Cursor c = p.cursor();
    for (; n > 0; --n) {
        std::uint32_t i = f.resolve(c);
        if (f[i].kind == Kind::End) break;
        c = f.after(c, i);
        if (f[i].is_punct('\'')) {
            std::uint32_t j = f.resolve(c);
            if (f[j].kind == Kind::Ident) c = f.after(c, j);
        }
    }
    return f[f.resolve(c)];
}

bool punct_nth(Parser& p, unsigned n, std::string_view op) { return p.punct_at(cursor_nth(p, n), op); }

namespace {

// `::` that goes on to another segment; `::(` belongs to `Fn::(A)`.
bool more_segments(Parser& p) {
    return p.is_punct("::") && !p.peek_nth(2).is_group(Delimiter::Parenthesis);
}

// `(` or `::(`: parenthesised arguments of the last segment follow.
bool paren_args_follow(Parser& p) {
    return p.is_group(Delimiter::Parenthesis) ||
           (p.is_punct("::") && p.peek_nth(2).is_group(Delimiter::Parenthesis));
}

// PathSegment : `super` | `self` | `crate` | `try`
//             | (`Self` | IDENTIFIER) (`::`? GenericArgs)?
// In expression style the arguments need the `::` (`a::<T>`); in type style
// `a<T>` takes them directly.
Ok parse_segment(Parser& p, bool expr_style, PathInfo* info) {
    info->segments++;
    info->last = PathInfo::Args::None;
    Node n = p.peek();
    switch (n.kind == Kind::Ident ? n.kw : Keyword::None) {
    case Keyword::Super:
    case Keyword::SelfLower:
    case Keyword::Crate:
    case Keyword::Try:
        p.bump();
        return true;
    case Keyword::SelfUpper: p.bump(); break;
    default: QN_TRY(p.parse_ident()); break;
    }
    // Most segments are followed by no punctuation at all.
    Node next = p.peek();
    if (next.kind != Kind::Punct) return true;
    bool direct = !expr_style && next.ch == '<' && !p.is_punct("<=");
    if (direct || (next.ch == ':' && p.is_punct("::") && p.peek_nth(2).is_punct('<'))) {
        p.eat_punct("::");
        QN_TRY(parse_generic_args(p));
        info->args = true;
        info->last = PathInfo::Args::Angle;
    }
    return true;
}

// (`::` PathSegment)*
Ok parse_rest(Parser& p, bool expr_style, PathInfo* info) {
    while (more_segments(p)) {
        p.eat_punct("::");
        QN_TRY(parse_segment(p, expr_style, info));
    }
    return true;
}

// `::`? PathSegment (`::` PathSegment)*
Ok parse_plain_path(Parser& p, bool expr_style, PathInfo* info) {
    if (p.eat_punct("::")) info->leading_colon = true;
    for (;;) {
        QN_TRY(parse_segment(p, expr_style, info));
        if (!more_segments(p)) return true;
        p.eat_punct("::");
    }
}

// QualifiedPathType (`::` PathSegment)+, or a plain path:
//   `<` Type (`as` TypePath)? `>` `::` PathSegment (`::` PathSegment)*
Ok parse_qpath(Parser& p, bool expr_style, PathInfo* info) {
    if (!p.is_punct("<")) return parse_plain_path(p, expr_style, info);
    p.eat_punct("<");
    QN_TRY(parse_type(p));
    if (p.eat_kw(Keyword::As)) {
        PathInfo trait;
        QN_TRY(parse_plain_path(p, false, &trait));
    }
    QN_TRY(p.expect_punct(">"));
    QN_TRY(p.expect_punct("::"));
    info->qself = true;
    for (;;) {
        QN_TRY(parse_segment(p, expr_style, info));
        if (!p.is_punct("::")) return true;
        p.eat_punct("::");
    }
}

// `(` TypeList? `)` (`->` TypeNoBounds)?, or `(..)` (return type notation).
// `rest_allowed` tells whether further segments may follow (`Fn()::Output`):
// only without a return type or after a parenthesised one.
Ok parse_paren_args(Parser& p, PathInfo* info, bool* rest_allowed) {
    std::uint32_t group = kNoIndex;
    QN_TRY(p.expect_group(Delimiter::Parenthesis, &group));
    info->args = true;
    {
        Parser::GroupScope scope(p, group);
        if (p.is_punct("..") && p.peek_nth(2).kind == Kind::End) {
            p.eat_punct("..");
            info->last = PathInfo::Args::ReturnNotation;
        } else {
            info->last = PathInfo::Args::Paren;
            while (!p.at_end()) {
                QN_TRY(parse_type(p));
                if (p.at_end()) break;
                QN_TRY(p.expect_punct(","));
            }
        }
        scope.finish();
    }
    *rest_allowed = true;
    if (p.eat_punct("->")) {
        TypeShape out;
        QN_TRY(parse_type_shaped(p, false, &out));
        *rest_allowed = out.kind == TypeShape::Kind::Paren;
    }
    return true;
}

// TypePath, or a qualified path in a type; `Fn(A) -> B` on a last segment
// that has no `<...>`.
Ok parse_type_path(Parser& p, PathInfo* info) {
    QN_TRY(parse_qpath(p, false, info));
    while (info->last == PathInfo::Args::None && paren_args_follow(p)) {
        p.eat_punct("::");
        bool rest_allowed = false;
        QN_TRY(parse_paren_args(p, info, &rest_allowed));
        if (rest_allowed) QN_TRY(parse_rest(p, false, info));
    }
    return true;
}

// SimplePath without `$crate` rules: segments are identifiers, `super`,
// `self`, `Self` and `crate` (and `try` before `!`); a trailing `::` is
// refused.
Ok parse_mod_path(Parser& p, PathInfo* info) {
    if (p.eat_punct("::")) info->leading_colon = true;
    bool trailing = false;
    while (p.is_ident() || p.is_kw(Keyword::Super) || p.is_kw(Keyword::SelfLower) ||
           p.is_kw(Keyword::SelfUpper) || p.is_kw(Keyword::Crate) || at_try_macro(p)) {
        p.bump();
        info->segments++;
        trailing = false;
        if (!p.is_punct("::")) break;
        p.eat_punct("::");
        trailing = true;
    }
    if (info->segments == 0) return p.parse_ident();  // fails with the identifier message
    if (trailing) return p.fail(Msg::ExpectedPathSegment);
    return true;
}

// Can the path that begins with the name at the cursor go on after it?
// Only with `::` (which begins Joint), and in a type with `<` or `(` too.
bool name_continues(Parser& p, PathStyle style) {
    Node next = p.peek_nth(1);
    if (next.is_punct(':') && next.joint) return true;  // maybe `::`: the full rule tells
    return style == PathStyle::Type && (next.is_punct('<') || next.is_group(Delimiter::Parenthesis));
}

}  // namespace

Ok parse_bound_path(Parser& p) {
    PathInfo info;
    QN_TRY(parse_plain_path(p, false, &info));
    if (info.last == PathInfo::Args::None && paren_args_follow(p)) {
        p.eat_punct("::");
        bool rest_allowed = false;
        QN_TRY(parse_paren_args(p, &info, &rest_allowed));
    }
    return true;
}

Ok parse_path_rest(Parser& p, PathInfo* info) { return parse_rest(p, false, info); }

Ok parse_path(Parser& p, PathStyle style, PathInfo* info) {
    PathInfo local;
    PathInfo& out = info ? *info : local;
    out = PathInfo{};
    // The usual path, one name that nothing continues, is read here.
    if (style != PathStyle::Mod && p.is_ident() && !name_continues(p, style)) {
        p.bump();
        out.segments = 1;
        return true;
    }
    switch (style) {
    case PathStyle::Mod: return parse_mod_path(p, &out);
    case PathStyle::Expr: return parse_qpath(p, true, &out);
    case PathStyle::Type: return parse_type_path(p, &out);
    }
    return false;
}

bool starts_path(Parser& p) {
    return p.is_ident() || p.is_punct("::") || p.is_punct("<") || p.is_kw(Keyword::SelfLower) ||
           p.is_kw(Keyword::SelfUpper) || p.is_kw(Keyword::Super) || p.is_kw(Keyword::Crate);
}

}  // namespace quarnel::expand
