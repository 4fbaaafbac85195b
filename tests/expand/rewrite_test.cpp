// The rewrite's parse-or-panic rule: when its own output does not read back,
// the expansion panics with the error's first message and nothing else, and
// every compiler handle it held is released on the way out.
#include <gtest/gtest.h>

#include <string>

#include "expand/grammar.h"
#include "expand/rewrite.h"
#include "host/client.h"
#include "tools/sim/host.h"

namespace quarnel::expand {
namespace {

// Parses both inputs as asm_cfg does, then damages the function before the
// rewrite: its head is cut after `fn`, so the printed item has no name.
host::TokenStream rewrite_nameless(host::TokenStream attr, host::TokenStream item) {
    tokens::StreamPool pool;
    ForestArena arena(pool);
    Forest& attr_forest = arena.adopt(std::move(attr));
    Forest& item_forest = arena.adopt(std::move(item));
    MetaItem cfg;
    Parser ap(attr_forest);
    if (!parse_meta(ap, &cfg) || !ap.finish_stream()) return {};
    Item parsed;
    Parser ip(item_forest);
    if (!parse_item(ip, &parsed) || !ip.finish_stream() || parsed.kind != ItemKind::Fn) return {};

    FnItem f = parsed.fn;
    Cursor c = f.head.from;
    f.head.to = item_forest.after(c, item_forest.resolve(c));
    asm_cfg_wrap_fn(arena, attr_forest, cfg, f);
    return {};
}

host::Buffer run_nameless(host::BridgeConfig config) { return host::run_client(config, rewrite_nameless); }

TEST(Rewrite, OutputThatDoesNotReadBackPanicsWithTheFirstMessage) {
    sim::Host host;
    // Groups that stay unread (the list, the macro's arguments) and read ones
    // are all alive when the panic leaves the rewrite.
    sim::Expansion e = host.expand_with("all(a, b)", "#[inline] fn f(x: u8) { m!(x); }", &run_nameless);
    ASSERT_EQ(e.outcome, sim::Expansion::Outcome::Panic) << e.report();
    EXPECT_EQ(e.panic, "expected identifier");
    EXPECT_TRUE(e.clean()) << e.report();
}

}  // namespace
}  // namespace quarnel::expand
