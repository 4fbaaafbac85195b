// The attribute's entry: `#[asm_cfg(PRED)]` on an item.
#pragma once

#include "host/token_objects.h"

namespace quarnel::expand {

// Parses `attr` as a meta item and `item` as an item; returns the rewritten
// function, or compile-error tokens for input that does not parse. Any other
// item kind panics with "not implemented".
host::TokenStream asm_cfg(host::TokenStream attr, host::TokenStream item);

struct FnItem;
// The same, with `edit` applied to the parsed function before the rewrite
// (tests damage it there to see the rewrite's own failure path).
host::TokenStream asm_cfg(host::TokenStream attr, host::TokenStream item, void (*edit)(FnItem&));

}  // namespace quarnel::expand
