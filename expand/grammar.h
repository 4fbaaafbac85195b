// The grammar rules of the annotated item and the nodes they yield.
//
// Most rules only validate and advance: the printer re-emits the tokens they
// covered (with the operator spacing they marked), so only what the rewrite
// needs is kept as nodes: attributes, the function item's parts, blocks and
// the meta item. Everything else is a Range of tokens.
//
// Where each rule lives (entry points below, by file; rules shared inside an
// area are declared in the area's own header):
//
//   attr.cpp              outer and inner attributes
//   meta.cpp              meta items: the attribute's argument, and every
//                         attribute's contents
//   vis.cpp               visibility
//   item.cpp              the item start, and the small item kinds: extern
//                         crate, static, const, module, type alias, macro
//                         definition, macro invocation
//   fn_item.cpp           function items: qualifiers, parameters, receiver
//   use_tree.cpp          use declarations
//   struct_enum_union.cpp structs, enumerations, unions: fields, variants
//   traits_and_impls.cpp  traits, trait aliases, implementations and their
//                         associated items
//   extern_block.cpp      extern blocks and their items
//                         (item_rules.h: shared by the item files)
//   path.cpp              paths of every style, qualified paths; lookahead
//   generic_args.cpp      generic arguments `<...>` of a path segment
//   type.cpp              types, `impl` and `dyn` types, trait objects
//   generics.cpp          generic parameters, `for<...>` binders, bounds
//   where_clause.cpp      where clauses
//   pattern.cpp           patterns
//                         (type_rules.h: shared by the path, type, generics
//                         and pattern files)
//   expr.cpp              expressions: operators, postfix forms, primaries
//   control_flow.cpp      block expressions, `if`, `match`, loops, labels,
//                         jumps, `let` conditions
//   closure.cpp           closures
//   stmt.cpp              blocks and statements
//                         (expr_parts.h: shared by the expression files)
//   macro.cpp             macro invocations: the delimiter group after `!`
#pragma once

#include <cstdint>
#include <vector>

#include "expand/parser.h"

namespace quarnel::expand {

using tokens::kNoIndex;

// ---- nodes ---------------------------------------------------------------

// `#[...]` or `#![...]`: from the '#' to after the bracket group.
struct Attr {
    bool inner = false;
    Range range;
};

// A meta item: path, list or name-value (see meta.cpp).
struct MetaItem {
    enum class Form : std::uint8_t { Path, List, NameValue };
    Form form = Form::Path;
    Range range;                    // the whole meta item
    Range path;
    std::uint32_t list = kNoIndex;  // List: the delimited group, held unread
    std::uint32_t eq = kNoIndex;    // NameValue: the '='
    Range value;                    // NameValue: one literal or an expression
};

// One parameter of `<...>`: its tokens without the comma that follows.
struct GenericParam {
    bool lifetime = false;
    Range range;
    std::uint32_t comma = kNoIndex;
};

struct Generics {
    bool present = false;
    std::uint32_t lt = kNoIndex, gt = kNoIndex;
    std::vector<GenericParam> params;
};

struct WhereClause {
    bool present = false;
    std::uint32_t where_kw = kNoIndex;
    Range predicates;  // with their commas; empty for a bare `where`
};

// A block: its brace group and the statements inside (after any inner
// attributes, which the function item keeps in its attribute list).
struct Block {
    std::uint32_t group = kNoIndex;
    Range stmts;
};

struct FnItem {
    Forest* forest = nullptr;        // where the attributes and signature live
    std::vector<Attr> attrs;         // outer attributes, then the body's inner ones
    Range vis;                       // empty when inherited
    Range head;                      // qualifiers, `fn` and the name
    Generics generics;
    std::uint32_t params = kNoIndex;  // the parenthesised parameter group
    Range ret;                       // `->` and the type; empty when absent
    WhereClause where;
    Forest* body_forest = nullptr;   // where the body lives (another forest after the rewrite)
    Block body;
};

enum class ItemKind : std::uint8_t {
    Const, Enum, ExternCrate, Fn, ForeignMod, Impl, Macro, Mod, Static, Struct, Trait, TraitAlias, Type,
    Union, Use, Verbatim,
};

struct Item {
    ItemKind kind = ItemKind::Verbatim;
    FnItem fn;  // kind == Fn
};

// ---- rules ---------------------------------------------------------------

// attr.cpp
// OuterAttribute* : `#` `[` Meta `]`
Ok parse_outer_attrs(Parser& p, std::vector<Attr>* out);
// InnerAttribute* : `#` `!` `[` Meta `]`
Ok parse_inner_attrs(Parser& p, std::vector<Attr>* out);

// meta.cpp
// Meta : SimplePath ( DelimTokenTree | `=` (Literal | Expression) )?
Ok parse_meta(Parser& p, MetaItem* out);

// vis.cpp
// Visibility? : `pub` ( `(` (`crate` | `self` | `super` | `in` SimplePath) `)` )?
Ok opt_visibility(Parser& p, Range* out);

// item.cpp
// Item : OuterAttribute* Visibility? ItemKind
Ok parse_item(Parser& p, Item* out);
// In statement position: does an item (not an expression or `let`) begin
// here, after the statement's outer attributes?
bool starts_item(Parser& p);

// path.cpp
enum class PathStyle : std::uint8_t {
    Expr,  // generic arguments only after `::` (turbofish)
    Type,  // generic arguments with `<` directly, `Fn(A) -> B` sugar
    Mod,   // no generic arguments at all
};
// What a parsed path looks like, for the rules that decide on it (a macro
// invocation needs a path without generic arguments; `Item = T` needs a
// single plain segment).
struct PathInfo {
    enum class Args : std::uint8_t { None, Angle, Paren, ReturnNotation };
    bool qself = false;          // `<T>::x` or `<T as Trait>::x`
    bool leading_colon = false;  // `::a`
    bool args = false;           // some segment carries generic arguments
    Args last = Args::None;      // the arguments of the last segment
    std::uint32_t segments = 0;  // segments after the qualified self type, if any
    bool mod_style() const { return !qself && !args; }
};
// Path : `::`? PathSegment (`::` PathSegment)*, or a qualified path `<T as Trait>::x`
Ok parse_path(Parser& p, PathStyle style, PathInfo* info = nullptr);
// Does a path begin here? (identifier, `::`, `<`, `self`, `Self`, `super`, `crate`)
bool starts_path(Parser& p);

// generic_args.cpp
// GenericArgs : `<` (GenericArg `,`)* GenericArg? `>`   (at the `<`)
Ok parse_generic_args(Parser& p);

// type.cpp
// Type : TypeNoBounds | ImplTraitType | TraitObjectType
Ok parse_type(Parser& p);
// TypeNoBounds: a type that may not be followed by `+` bounds.
Ok parse_type_no_bounds(Parser& p);

// generics.cpp
// GenericParams : `<` (GenericParam `,`)* GenericParam? `>`
Ok opt_generics(Parser& p, Generics* out);
// Where bounds are allowed and which modifiers they may carry.
enum class BoundContext : std::uint8_t {
    GenericParam, WherePredicate, AssocType, TypeAlias, Supertrait, ImplTrait, TraitObject, TraitAlias,
};
// TypeParamBounds : TypeParamBound (`+` TypeParamBound)* `+`?
// Reads up to the context's end: `,` `>` `=` (GenericParam); the end, `{`
// `,` `;` `:` `=` (WherePredicate); `where` `=` `;` (AssocType, TypeAlias);
// `where` `{` (Supertrait); `where` `;` (TraitAlias). In the last four, bounds
// must be joined by `+` ("expected `+`"). ImplTrait and TraitObject read
// `+`-joined bounds as far as they go.
Ok parse_bounds(Parser& p, BoundContext ctx);
// ForLifetimes : `for` `<` (GenericParam `,`)* GenericParam? `>`   (closures, bounds, types)
Ok parse_for_binder(Parser& p);

// where_clause.cpp
// WhereClause : `where` (WhereClauseItem `,`)* WhereClauseItem?
Ok opt_where_clause(Parser& p, WhereClause* out);

// pattern.cpp
// Pattern : `|`? PatternNoTopAlt (`|` PatternNoTopAlt)*
Ok parse_pattern(Parser& p);
// PatternNoTopAlt (function parameters, closure parameters)
Ok parse_pattern_no_top_alt(Parser& p);

// expr.cpp
// Expression
Ok parse_expr(Parser& p);
// Expression except struct expressions (conditions, scrutinees, iterables)
Ok parse_expr_no_struct(Parser& p);

// stmt.cpp
// BlockExpression : `{` InnerAttribute* Statements? `}` (inner attributes are
// read as part of the statements here; only fn bodies keep them apart)
Ok parse_block(Parser& p, Block* out);
// Statements until the current scope ends.
Ok parse_stmts(Parser& p);

// macro.cpp
// After a macro path and its `!`: a delimited group whose contents are held
// unread. "expected delimiter" when there is none (an invisible group counts
// as none).
Ok parse_macro_delimiter(Parser& p, std::uint32_t* group);
// `try` directly followed by `!`: the standard `try!` macro of edition-2015
// code, where `try` is no keyword. In later editions the compiler refuses it.
bool at_try_macro(Parser& p);

}  // namespace quarnel::expand
