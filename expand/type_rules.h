// Rules shared among path.cpp, generic_args.cpp, type.cpp, generics.cpp,
// where_clause.cpp and pattern.cpp. Not part of the grammar's public entry
// points (grammar.h).
#pragma once

#include "expand/grammar.h"

namespace quarnel::expand {

// ---- lookahead -------------------------------------------------------------

// The cursor n token trees ahead of the parser's (stops at the scope's end).
Cursor cursor_nth(Parser& p, unsigned n);
// The token n trees ahead, a lifetime (`'` and its identifier) counting as
// one tree: what `T<'a, ...>` and `where 'a: 'b` look at after a lifetime.
Node peek_over_lifetimes(Parser& p, unsigned n);
// Is `op` spelled n trees ahead?
bool punct_nth(Parser& p, unsigned n, std::string_view op);

// ---- types -----------------------------------------------------------------

// What a parsed type looks like, as far as the rules around it care.
struct TypeShape {
    enum class Kind : std::uint8_t {
        Path,         // a type path, qualified or not
        TraitObject,  // a bare trait object (`A + B`, `for<'a> A`, `'a + A`)
        Paren,        // `(T)`
        Other,
    };
    Kind kind = Kind::Other;
    PathInfo path;              // Kind::Path
    bool single_bound = false;  // Kind::TraitObject: one bound and no trailing `+`
};

// Type, with `+` bounds when allow_plus (TypeNoBounds otherwise).
Ok parse_type_shaped(Parser& p, bool allow_plus, TypeShape* shape);

// ---- paths -----------------------------------------------------------------

// A type path as a trait bound reads it: `::`? segments with `<...>`
// arguments, no qualified self type, and `Fn(A) -> B` on the last segment.
Ok parse_bound_path(Parser& p);
// (`::` PathSegment)* of a type path, onto `info` (after a `$t` fragment).
Ok parse_path_rest(Parser& p, PathInfo* info);
// GenericArgsConst : BlockExpression | LiteralExpression | `-` LiteralExpression
//                  | IDENTIFIER
// Anything else fails with the empty alternatives list.
Ok parse_const_argument(Parser& p);

// ---- bounds ----------------------------------------------------------------

// Which modifiers a bound may carry where it stands.
struct BoundRules {
    bool allow_const = false;    // `const`, `[const]`, `~const`
    bool allow_capture = false;  // `use<...>`
};

// What one bound turned out to be, and where its last token is (for the
// "at least one trait" ranges).
struct BoundShape {
    enum class Kind : std::uint8_t { Trait, Lifetime, Capture, Verbatim };
    Kind kind = Kind::Trait;
    host::Span last;  // Lifetime: the identifier part; Capture: the `>`
};

// TypeParamBound : Lifetime | UseBound | TraitBound | `(` TraitBound `)`
Ok parse_bound(Parser& p, BoundRules rules, BoundShape* shape);
// After a `+` in a trait object or `impl` type: does another bound follow?
bool bound_follows(Parser& p, bool allow_const);
// Where a where predicate's bounds end: the end, `{`, `,`, `;`, `:`, `=`.
bool at_where_item_end(Parser& p);

// LifetimeBounds : (Lifetime `+`)* Lifetime?
template <class End>
Ok lifetime_bounds(Parser& p, End at_end) {
    for (;;) {
        if (at_end(p)) return true;
        QN_TRY(p.parse_lifetime());
        if (!p.is_punct("+")) return true;
        p.eat_punct("+");
    }
}

}  // namespace quarnel::expand
