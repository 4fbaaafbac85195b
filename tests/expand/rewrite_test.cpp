// The rewrite's parse-or-panic rule: when its own output does not read back,
// the expansion panics with the error's first message and nothing else, and
// every compiler handle it held is released on the way out. And the checked
// mode's comparison of the direct print with the reference path's.
#include <gtest/gtest.h>

#include <string>

#include "expand/asm_cfg.h"
#include "expand/grammar.h"
#include "expand/rewrite.h"
#include "host/client.h"
#include "tokens/forest.h"
#include "tools/sim/host.h"

namespace quarnel::expand {
namespace {

// Cuts the function's head after `fn`, so the printed item has no name.
void cut_name(FnItem& f) {
    Cursor c = f.head.from;
    f.head.to = f.forest->after(c, f.forest->resolve(c));
}

host::TokenStream rewrite_nameless(host::TokenStream attr, host::TokenStream item) {
    return asm_cfg(std::move(attr), std::move(item), &cut_name);
}

host::Buffer run_nameless(host::BridgeConfig config) { return host::run_client(config, rewrite_nameless); }

TEST(Rewrite, OutputThatDoesNotReadBackPanicsWithTheFirstMessage) {
    ASSERT_TRUE(checked_rewrite());  // the test programs run the reference path
    sim::Host host;
    // Groups that stay unread (the list, the macro's arguments) and read ones
    // are all alive when the panic leaves the rewrite.
    sim::Expansion e = host.expand_with("all(a, b)", "#[inline] fn f(x: u8) { m!(x); }", &run_nameless);
    ASSERT_EQ(e.outcome, sim::Expansion::Outcome::Panic) << e.report();
    EXPECT_EQ(e.panic, "expected identifier");
    EXPECT_TRUE(e.clean()) << e.report();
}

// Two one-token forests: `x` `;` with the given spacing and span of `;`.
void build(Forest& f, bool joint, std::uint32_t span, bool group) {
    tokens::ForestBuilder b(f);
    Node x;
    x.kind = Kind::Ident;
    x.sym = host::Symbol::intern("x");
    x.span = host::Span{1};
    b.add(x);
    if (group) {
        Node g;
        g.kind = Kind::Group;
        g.delim = tokens::Delimiter::Parenthesis;
        g.span = g.open = g.close = host::Span{span};
        b.open_group(g);
    }
    Node semi;
    semi.kind = Kind::Punct;
    semi.ch = ';';
    semi.joint = joint;
    semi.span = host::Span{span};
    b.add(semi);
    if (group) b.close_group();
    b.finish();
}

TEST(Rewrite, ComparisonSeesSpacingSpansAndNesting) {
    tokens::StreamPool pool;
    struct Row {
        const char* name;
        bool joint;
        std::uint32_t span;
        bool group;
        bool same;
    };
    const Row rows[] = {
        {"identical", false, 2, false, true},
        {"spacing", true, 2, false, false},
        {"span", false, 3, false, false},
        {"nesting", false, 2, true, false},
    };
    Forest base(pool);
    build(base, false, 2, false);
    for (const Row& r : rows) {
        Forest other(pool);
        build(other, r.joint, r.span, r.group);
        EXPECT_EQ(tokens::first_difference(base, other).empty(), r.same) << r.name;
    }
}

}  // namespace
}  // namespace quarnel::expand
