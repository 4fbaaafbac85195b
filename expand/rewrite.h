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

// Builds the new body from `cfg_expr` (a meta item of `cfg_forest`) and the
// old body of `f`, re-parses it as a block, then builds and re-parses the
// item. Each re-parse must read its whole stream; should one fail, the
// rewrite panics with the error's first message. The result is a function
// item whose forests live in `arena`.
Item asm_cfg_wrap_fn(ForestArena& arena, Forest& cfg_forest, MetaItem cfg_expr, FnItem f);

}  // namespace quarnel::expand
