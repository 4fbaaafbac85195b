// The one-item preview: `ITEM` expanded as `#[asm_cfg(PRED)] ITEM`, shown as
// Rust text, token form, compile errors with their positions, or the panic.
#pragma once

#include <iosfwd>
#include <string>

namespace quarnel::preview {

struct ItemOptions {
    bool tokens = false;    // the token form instead of Rust text
    bool requests = false;  // the bridge requests on `err`
};

// Returns the exit status: 0 rewritten, 1 compile errors, 2 a panic, 3 a
// broken contract. Positions in the item are `file:line:column`, in the
// predicate `arg:column`.
int expand_item(const std::string& pred, const std::string& item, const std::string& file, const ItemOptions& o,
                std::ostream& out, std::ostream& err);

}  // namespace quarnel::preview
