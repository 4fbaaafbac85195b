// The shape of printed token text: which token trees a text holds, without
// their spans, symbols or spacing.
//
// The compiler prints a stream as Rust text (ts_to_string). Lexed again here,
// that text tells, per group, how many token trees it holds and of which
// kind, which is enough to know that a group is empty without reading it. A
// shape is only ever a prediction: the reader checks it against the trees it
// does receive, and a group is taken as empty only when the text between its
// delimiters held nothing at all. (An invisible group prints as its bare
// contents, so it cannot be seen in a shape; a group holding only empty
// invisible groups looks empty, and the reader hands such a group back with
// its own stream, so nothing of it is lost.)
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "host/token_objects.h"

namespace quarnel::tokens {

enum class ShapeKind : std::uint8_t { Group, Punct, Ident, Literal };

// One token tree, in pre-order: a group is followed by its descendants and
// `end` is the index just past the last of them.
struct ShapeNode {
    ShapeKind kind = ShapeKind::Punct;
    host::Delimiter delim = host::Delimiter::None;  // Group
    bool opaque = false;  // Group: held text the shape does not describe (a plain comment)
    char ch = 0;          // Punct
    std::uint32_t end = 0;  // Group
};

// Appends the shape of `text` to `out` (a stream's contents: any number of
// trees). Doc comments become the attribute tokens they stand for. Returns
// false, with `out` as it was, for text that is not a token stream
// (unbalanced delimiters, an unterminated literal or comment, a character no
// token starts with).
// `top_opaque`, when given, is set when a plain comment stood outside every
// group (the text is a group's contents, and the caller keeps its node).
bool lex_shape(std::string_view text, std::vector<ShapeNode>& out, bool* top_opaque = nullptr);

// The tree after the one at `i` (skipping a group's descendants).
inline std::uint32_t shape_next(const std::vector<ShapeNode>& s, std::uint32_t i) {
    return s[i].kind == ShapeKind::Group ? s[i].end : i + 1;
}

// A group's shape says it holds no trees.
inline bool shape_empty(const std::vector<ShapeNode>& s, std::uint32_t group) {
    return s[group].kind == ShapeKind::Group && !s[group].opaque && s[group].end == group + 1;
}

}  // namespace quarnel::tokens
