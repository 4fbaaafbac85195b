// Parse errors as the compiler shows them: one
// `core::compile_error!{"message"}` invocation per message.
#pragma once

#include "expand/parse_error.h"
#include "host/token_objects.h"

namespace quarnel::expand {

// For each message in order: `core::compile_error!` with the message's
// start span, then a brace group with its end span as open, close and whole
// span, holding the message as a string literal with the end span. One
// ts_from_token_tree per message (the literal's group stream) and one
// ts_concat_trees for the whole output.
//
// The path has no leading `::`. The compiler reads the edition of a path
// from the span of its first token, and the path must carry the user's
// token to be shown there (a token with a span of this expansion, however
// placed, moves the error to the attribute or adds an "originates in the
// attribute macro" note to it). In an edition-2015 crate `::core` names the
// crate root's `core`, which is not there; `core` alone finds the crate
// through the extern prelude in every edition. The price: where the user's
// own `core` is in scope, or under `#![no_implicit_prelude]`, the path fails
// and the compiler says so at the same place instead of the message.
host::TokenStream compile_error_tokens(const ParseError& error);

}  // namespace quarnel::expand
