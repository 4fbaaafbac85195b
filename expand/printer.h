// The printer: re-emits parsed token ranges into a new forest.
//
// Output is not rebuilt from a syntax tree; the printer walks the tokens each
// rule covered, in source order, and re-creates them:
// - identifiers and literals unchanged, with their own spans;
// - punctuation with the spacing the parser marked for the operator it read
//   (Node::out_joint), so `::` leaves as `:` Joint `:` Alone and a `#` that
//   came Joint leaves Alone;
// - every delimited group as a new group whose open, close and whole spans
//   are all the source group's whole span; its contents are the input
//   stream itself, unchanged, where a macro fragment lies directly inside
//   or where printing would give the same tokens (keeps_input);
// - a macro fragment among the item's own tokens whose contents hold a bare
//   `+` (`-> &'static $t` with `$t = dyn A + Send`) in call-site
//   parentheses (plus_fragment);
// - groups held uninterpreted (macro arguments, meta lists: `verbatim`), and
//   groups never read, exactly as they came inside their own delimiter; an
//   unread group goes back to the compiler with its own handle;
// - a float read as two tuple members (`x.0.1`) as `0` `.` `1`, and a
//   negative literal of a meta item (`-` then a number) as one literal.
//
// Everything here is a loop over the forest with an explicit stack: token
// trees may be nested 100,000 deep.
#pragma once

#include <cstdint>

#include "expand/grammar.h"
#include "tokens/forest.h"

namespace quarnel::expand {

using tokens::ForestBuilder;
using tokens::TreeSink;

// The token trees from r.from up to r.to (one scope of `src`). Invisible
// groups that lie wholly inside the range stay groups; one that the range
// only partly covers is flattened.
void print_range(Forest& src, Range r, TreeSink& out);

// One token tree: the token or group at node index `node`.
void print_tree(Forest& src, std::uint32_t node, TreeSink& out);

// `#`, `!` for an inner attribute, then the bracket group with the meta item.
void print_attr(Forest& src, const Attr& a, TreeSink& out);

// Path; path and list group; or path, `=` and the value. The path leaves as
// bare segments, never inside an invisible group.
void print_meta(Forest& src, const MetaItem& m, TreeSink& out);

// A brace group from the block's delimiter holding its statements; or the
// group with its input contents, inner attributes included where a
// fragment lies directly inside (see body_keeps_inner_attrs).
void print_block(Forest& src, const Block& b, TreeSink& out);

// Outer attributes, visibility, signature (lifetime parameters first, an
// empty where clause dropped), then a brace group from the body's delimiter
// holding the inner attributes and the statements.
void print_fn(const FnItem& f, TreeSink& out);

// Whether the function's body goes back with its input contents, inner
// attributes included: it begins with inner attributes, a macro fragment
// lies directly in it, and every inner attribute is a lint level (`allow`,
// `warn`, `deny`, `forbid`, `expect`) or `doc`. The compiler keeps a
// fragment's grouping only inside a stream it made (`$e * 3` with
// `$e = 1 + 2` would give 7), and a print of the statements without the
// attributes is no such stream; so print_block hands the old body back
// whole, and the attributes there cover its statements as they did. They
// are printed at the top of the new body as well, for the signature and
// the function's documentation, all but `expect`: written twice, one of
// the two would be unfulfilled. Other inner attributes (`#![inline]`)
// cannot stand on a block, so a body with one is printed as usual, and a
// fragment directly in it is read as its bare tokens.
bool body_keeps_inner_attrs(const FnItem& f);
// An inner `#![expect(...)]`.
bool is_inner_expect(Forest& src, const Attr& a);

// The part of print_fn before the body: outer attributes, visibility and
// signature.
void print_fn_head(const FnItem& f, TreeSink& out);
// The inner attributes of the function, in list order; `expect` ones not
// where the body keeps them (body_keeps_inner_attrs).
void print_inner_attrs(const FnItem& f, TreeSink& out);

}  // namespace quarnel::expand
