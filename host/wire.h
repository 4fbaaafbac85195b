// Encoding and decoding of the values that cross the bridge.
//
// Writers append to an OwnedBuffer; readers consume from a Reader. Integers
// are little-endian; an optional value is 0 then the value, or 1 when absent.
#pragma once

#include <optional>
#include <vector>

#include "host/bridge.h"
#include "host/buffer.h"
#include "host/panic.h"
#include "host/token_objects.h"

namespace quarnel::host::wire {

void write_handle(OwnedBuffer& out, Handle h);
void write_optional_handle(OwnedBuffer& out, Handle h);  // 0 = absent
void write_symbol(OwnedBuffer& out, Symbol sym);
void write_lit_kind(OwnedBuffer& out, LitKind kind, std::uint8_t n_hashes);
// A tree with its kind byte. Reads the tree only: handing over its group
// stream is the caller's part, once the whole request is written.
void write_tree(OwnedBuffer& out, const TokenTree& tree);
// The fields of a literal without the kind byte of a tree.
void write_literal(OwnedBuffer& out, const Literal& lit);
void write_panic_message(OwnedBuffer& out, const PanicMessage& message);

// A non-zero handle.
Handle read_handle(Reader& in);
std::optional<Handle> read_optional_handle(Reader& in);
Span read_span(Reader& in);
// Interns the text.
Symbol read_symbol(Reader& in);
ExpnGlobals read_globals(Reader& in);
Literal read_literal(Reader& in);
// One tree, appended to `out`; a list of trees, appended to `out`. What was
// read before a failure stays in `out`, so that its streams are released by
// its owner (outside the request).
void read_tree(Reader& in, std::vector<TokenTree>& out);
void read_trees(Reader& in, std::vector<TokenTree>& out);
PanicMessage read_panic_message(Reader& in);

// The tag of an optional value or a result: 0 present / success, 1 absent / failure.
bool read_present(Reader& in);

}  // namespace quarnel::host::wire
