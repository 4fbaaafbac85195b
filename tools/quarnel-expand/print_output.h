// Printing an expansion's output back into source text.
//
// Tokens that stood next to each other in the input keep the text between
// them (spaces, line breaks, plain comments), so a rewritten function keeps
// its own layout; doc comments are printed as the comments they were
// written as. Tokens the expansion made get a plain layout: one attribute
// or statement per line in blocks. The text lexes back to the same tokens:
// joint punctuation stays joint, and what must stay apart is kept apart.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/quarnel-expand/source_map.h"
#include "tools/sim/tree.h"

namespace quarnel::preview {

struct Origin {
    std::string_view text;                     // the text the expansion's input came from
    const std::vector<std::uint32_t>* starts;  // token_starts() of that text
    const SourceMap* map;                      // that text to the file
    // The range in `text` of a span, or nothing for a span the expansion made.
    std::function<std::optional<ByteRange>(sim::Handle)> where;
    ByteRange made;  // the file range shown for made tokens: the attribute
    std::string_view indent;  // of the line the item starts on, for the lines the layout adds
};

struct Printed {
    std::string text;
    SourceMap map;  // for `text` placed at the offset given to print_output
};

Printed print_output(const sim::Trees& trees, const Origin& origin, std::uint32_t at);

}  // namespace quarnel::preview
