// compile_error_tokens through the simulated compiler: the six trees of
// each message, their spans, the escaped literal, and the request count.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "expand/compile_error.h"
#include "host/client.h"
#include "tools/sim/host.h"

namespace quarnel::expand {
namespace {

host::Span span_of(const host::TokenTree& t) {
    return std::visit(
        [](const auto& x) {
            if constexpr (std::is_same_v<std::decay_t<decltype(x)>, host::Group>) return x.span.entire;
            else return x.span;
        },
        t);
}

// Test expansions: the item's first two tokens give the spans of the messages.
std::string g_first_text = "first";

host::TokenStream two_messages(host::TokenStream, host::TokenStream item) {
    std::vector<host::TokenTree> trees = std::move(item).into_trees();
    ParseError e(g_first_text, span_of(trees.at(0)), span_of(trees.at(1)));
    e.add("second", span_of(trees.at(1)), span_of(trees.at(1)));
    return compile_error_tokens(e);
}

template <host::Expand2 F>
host::Buffer run_with(host::BridgeConfig config) {
    return host::run_client(config, F);
}

template <host::Expand2 F>
sim::Expansion expand(std::string_view item) {
    sim::Host h;
    return h.expand_with("", item, &run_with<F>);
}

TEST(CompileErrorTokens, TwoMessagesGiveTwelveTreesInOrder) {
    g_first_text = "first";
    sim::Expansion e = expand<two_messages>("a b");
    ASSERT_EQ(e.outcome, sim::Expansion::Outcome::Stream) << e.report();
    EXPECT_TRUE(e.clean()) << e.report();
    ASSERT_EQ(e.output.size(), 12u);

    // Token by token for the first message: start span on the path and `!`,
    // end span on the group (all three spans) and on the literal.
    const sim::Trees& t = e.output;
    std::vector<sim::CompileError> errs = e.compile_errors();
    ASSERT_EQ(errs.size(), 2u);
    const sim::Handle start = errs[0].start, end = errs[0].end;
    EXPECT_NE(start, end);
    // No leading `::`: an edition-2015 crate would read it as its own root.
    const char* shape[] = {"core", ":J", ":A", "compile_error", "!A"};
    for (int k = 0; k < 5; ++k) {
        std::string got = t[k].kind == sim::Tree::Kind::Ident ? t[k].text
                                                              : std::string(1, t[k].ch) + (t[k].joint ? "J" : "A");
        EXPECT_EQ(got, shape[k]) << "tree " << k;
        EXPECT_EQ(t[k].span, start) << "tree " << k;
        if (t[k].kind == sim::Tree::Kind::Ident) {
            EXPECT_FALSE(t[k].is_raw);
        }
    }
    const sim::Tree& braces = t[5];
    EXPECT_EQ(braces.delimiter, sim::Delimiter::Brace);
    EXPECT_EQ(braces.open, end);
    EXPECT_EQ(braces.close, end);
    EXPECT_EQ(braces.entire, end);
    ASSERT_EQ(braces.inner.size(), 1u);
    EXPECT_EQ(braces.inner[0].lit, sim::LitKind::Str);
    EXPECT_FALSE(braces.inner[0].suffix.has_value());
    EXPECT_EQ(braces.inner[0].span, end);

    EXPECT_EQ(errs[0].message, "first");
    // The second message points at `b` alone.
    EXPECT_EQ(errs[1].message, "second");
    EXPECT_EQ(errs[1].start, errs[1].end);
    EXPECT_EQ(errs[1].start, end);

    // One stream per message for the literal, one concatenation for all.
    EXPECT_EQ(e.count(sim::Method::ts_from_token_tree), 2u);
    EXPECT_EQ(e.count(sim::Method::ts_concat_trees), 1u);
}

TEST(CompileErrorTokens, MessageTextIsEscapedInTheLiteral) {
    struct Row {
        std::string text, symbol;
    } rows[] = {
        {"say \"x\" \\ y", "say \\\"x\\\" \\\\ y"},
        {"line\nbreak\ttab\rcr", "line\\nbreak\\ttab\\rcr"},
        {std::string("nul\0end", 7), "nul\\0end"},
        {"it's", "it's"},                              // apostrophes stay
        {"caf\u00e9 \u2603", "caf\u00e9 \u2603"},      // printable non-ASCII stays
        {"e\u0301", "e\\u{301}"},                      // a grapheme extender is escaped
        {"bell\x07", "bell\\u{7}"},                    // other control characters too
    };
    for (const Row& r : rows) {
        g_first_text = r.text;
        sim::Expansion e = expand<two_messages>("a b");
        ASSERT_EQ(e.outcome, sim::Expansion::Outcome::Stream) << e.report();
        ASSERT_GE(e.output.size(), 6u);
        ASSERT_EQ(e.output[5].inner.size(), 1u);
        EXPECT_EQ(e.output[5].inner[0].text, r.symbol) << "message " << r.text;
        std::vector<sim::CompileError> errs = e.compile_errors();
        ASSERT_FALSE(errs.empty());
        EXPECT_EQ(errs[0].message, r.text);
    }
    g_first_text = "first";
}

}  // namespace
}  // namespace quarnel::expand
