// Rules shared among the item files (item.cpp, fn_item.cpp, use_tree.cpp,
// struct_enum_union.cpp, traits_and_impls.cpp, extern_block.cpp). Not part
// of the grammar's public entry points: other areas reach items only through
// parse_item and starts_item.
#pragma once

#include <vector>

#include "expand/grammar.h"

namespace quarnel::expand {

// Where a function stands; decides its qualifiers and what may follow its
// signature.
enum class FnPlace : std::uint8_t {
    Item,     // module, block or implementation: `;` makes it a bodiless (verbatim) item
    Trait,    // trait: a body or `;`
    Foreign,  // extern block: `safe` allowed; `;` or a body
};

// Does a function signature begin here?
//   `const`? `async`? `unsafe`? (`extern` STRING?)? `fn`
// in exactly this order (`safe` in place of `unsafe` only in extern blocks).
bool starts_signature(Parser& p, FnPlace place);

// Function, after its attributes and visibility. Sets out->kind to Fn (with
// out->fn filled) or, for a signature followed by `;`, Verbatim.
Ok parse_fn(Parser& p, FnPlace place, std::vector<Attr> attrs, Range vis, Item* out);

// MacroInvocationSemi in item position:
//   SimplePath `!` (IDENTIFIER | `try`)? DelimTokenTree `;`?
// (the `;` is required after parentheses and brackets, absent after braces).
Ok parse_item_macro(Parser& p);

// Where a type alias may carry its where clause.
enum class TypeWhere : std::uint8_t {
    BeforeEq,  // module-level `type`: `type A<T> where T: X = B;`
    Both,      // associated and foreign types also take one after `= Type`
};
// TypeAlias, at `type`:
//   `type` IDENTIFIER GenericParams? (`:` Bounds?)? WhereClause? (`=` Type WhereClause?)? `;`
Ok parse_type_alias(Parser& p, TypeWhere where, ItemKind* kind);

// ConstantItem after `const` and its name:
//   GenericParams? `:` Type WhereClause? (`=` Expression)? WhereClause? `;`
Ok parse_const_rest(Parser& p, ItemKind* kind);

// StaticItem at `static`: `static` `mut`? IDENTIFIER (`:` Type)? (`=` Expression)? `;`
Ok parse_static(Parser& p, ItemKind* kind);

// UseDeclaration, at `use`.
Ok parse_use(Parser& p);

// Struct, enumeration and union, at their keyword.
Ok parse_struct(Parser& p);
Ok parse_enum(Parser& p);
Ok parse_union(Parser& p);

// Trait or trait alias: `const`? `unsafe`? `auto`? `trait` ...
Ok parse_trait(Parser& p, ItemKind* kind);
// Implementation: `default`? `unsafe`? `impl` ...
Ok parse_impl(Parser& p, ItemKind* kind);
// Extern block: `unsafe`? `extern` ABI? `{` InnerAttribute* ExternalItem* `}`
Ok parse_foreign_mod(Parser& p);

// A visibility that was left out (inherited).
inline bool inherited(const Range& vis) { return vis.empty(); }

// A plain or raw string literal (an ABI), as a node seen ahead.
inline bool is_string_literal_node(const Node& n) {
    return n.kind == Kind::Literal && (n.lit == tokens::LitKind::Str || n.lit == tokens::LitKind::StrRaw);
}

}  // namespace quarnel::expand
