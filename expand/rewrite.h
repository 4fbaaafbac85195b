// The rewrite behind `#[asm_cfg(P)]` on a function item: `#[allow(unused)]`
// in front of the function's attributes, and a body of two statements, the
// old body under `#[cfg(P)]` and `unimplemented!()` under `#[cfg(not(P))]`.
#pragma once

#include <deque>

#include "expand/grammar.h"
#include "tokens/forest.h"

namespace quarnel::expand {

// Every forest of one expansion, kept for as long as any node refers to it
// (the rewrite's items point into the forests it built). Addresses are
// stable; all forests share one stream pool.
class ForestArena {
public:
    explicit ForestArena(tokens::StreamPool& pool) : pool_(pool) {}
    ForestArena(const ForestArena&) = delete;
    ForestArena& operator=(const ForestArena&) = delete;

    // A forest over a compiler stream (read lazily).
    Forest& adopt(host::TokenStream&& stream) { return forests_.emplace_back(pool_, std::move(stream)); }
    // An empty forest for a builder.
    Forest& fresh() { return forests_.emplace_back(pool_); }
    tokens::StreamPool& pool() { return pool_; }

private:
    tokens::StreamPool& pool_;
    std::deque<Forest> forests_;
};

// The rewritten item, printed into `out` straight from the parsed input:
// `#[allow(unused)]`, the function's attributes, visibility and signature,
// and a call-site brace group holding the inner attributes, then
// `#[cfg(P)] OLD_BODY #[cfg(not(P))] unimplemented!()`. This is exactly what
// printing the re-parsed item of asm_cfg_wrap_fn gives.
void print_rewritten_fn(Forest& cfg_forest, const MetaItem& cfg_expr, const FnItem& f, tokens::TreeSink& out);

// The reference path: builds the new body from `cfg_expr` (a meta item of
// `cfg_forest`) and the old body of `f`, re-parses it as a block, then builds
// and re-parses the item. Each re-parse must read its whole stream; should
// one fail, the rewrite panics with the error's first message. The result is
// a function item whose forests live in `arena`.
Item asm_cfg_wrap_fn(ForestArena& arena, Forest& cfg_forest, MetaItem cfg_expr, FnItem f);

// The rewritten item as a compiler stream. When the checked mode is on, the
// reference path runs as well and its print must equal the direct one token
// for token (a grammar that does not read its own output back the same
// panics); the plug-in leaves it off, the test suites turn it on.
host::TokenStream rewrite_fn(ForestArena& arena, Forest& cfg_forest, const MetaItem& cfg_expr, const FnItem& f);
void set_checked_rewrite(bool on);
bool checked_rewrite();

}  // namespace quarnel::expand
