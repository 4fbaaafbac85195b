#include "expand/asm_cfg.h"

#include <utility>

#include "expand/compile_error.h"
#include "expand/grammar.h"
#include "expand/rewrite.h"
#include "host/panic.h"

namespace quarnel::expand {

host::TokenStream asm_cfg(host::TokenStream attr, host::TokenStream item) {
    return asm_cfg(std::move(attr), std::move(item), nullptr);
}

host::TokenStream asm_cfg(host::TokenStream attr, host::TokenStream item, void (*edit)(FnItem&)) {
    // Every compiler handle of the expansion is owned by the pool: whatever
    // path leaves this function (output, compile errors, panic), the handles
    // not handed back are released with it.
    tokens::StreamPool pool;
    ForestArena arena(pool);
    Forest& attr_forest = arena.adopt(std::move(attr));
    Forest& item_forest = arena.adopt(std::move(item));
    item_forest.keep_inputs();

    // The argument first: when it fails, the item is released unread.
    MetaItem cfg_expr;
    {
        Parser p(attr_forest);
        if (!parse_meta(p, &cfg_expr) || !p.finish_stream()) return compile_error_tokens(p.failure());
    }

    Item parsed;
    {
        Parser p(item_forest);
        if (!parse_item(p, &parsed) || !p.finish_stream()) return compile_error_tokens(p.failure());
    }
    if (parsed.kind != ItemKind::Fn) host::panic(kNotImplemented);

    if (edit) edit(parsed.fn);
    return rewrite_fn(arena, attr_forest, cfg_expr, parsed.fn);
}

}  // namespace quarnel::expand
