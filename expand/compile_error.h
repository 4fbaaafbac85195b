// Parse errors as the compiler shows them: one
// `::core::compile_error!{"message"}` invocation per message.
#pragma once

#include "expand/parse_error.h"
#include "host/token_objects.h"

namespace quarnel::expand {

// For each message in order: `::core::compile_error!` with the message's
// start span, then a brace group with its end span as open, close and whole
// span, holding the message as a string literal with the end span. One
// ts_from_token_tree per message (the literal's group stream) and one
// ts_concat_trees for the whole output.
host::TokenStream compile_error_tokens(const ParseError& error);

}  // namespace quarnel::expand
