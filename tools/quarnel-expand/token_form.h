// Showing an expansion's result: the token form and the compile errors.
// Shared by the preview tool and the golden tests.
#pragma once

#include <string>
#include <vector>

#include "tools/sim/host.h"

namespace quarnel::preview {

// One line per tree, two spaces per nesting level: kind, text, spacing and
// span. A group shows its whole span, and its open and close spans too unless
// all three are the same: the rewrite's groups carry one span three times,
// the compiler's keep separate delimiter spans, and the form tells them apart.
//
//     Punct '#' Alone @call_site
//     Group Bracket @27..35
//       Ident inline @28..34
//     Group Parenthesis @34..37 open @34..35 close @36..37
//     Literal StrRaw(1) "raw" suffix "x" @3..11
std::string render_tokens(const sim::Trees& trees, const sim::SpanTable& spans);

// The compile errors when the output is made only of compile-error
// invocations (six top-level trees each); false for any other output.
bool compile_errors_only(const sim::Expansion& e, std::vector<sim::CompileError>* out);

}  // namespace quarnel::preview
