// What a successful expansion costs in bridge requests.
//
// Reading the item costs one request for the item stream and one per group
// the parser opens; writing the output costs one ts_concat_trees per
// non-empty group that is sent back built (at most the G non-empty groups of
// the item, plus the handful the rewrite adds around the body). Everything
// else (the argument, the added groups, the root streams, the copy of a
// predicate list that is sent twice) is bounded by a constant. An empty group
// costs nothing to write; rust-analyzer sends it without a stream, so it
// costs nothing at all, and the budget there is 2·G + 16. rustc gives it a
// stream handle, and the only way to learn that the stream is empty is to
// read it: one request per empty group, 2·G + E + 16. A printer or parser
// that asks the compiler for more (per token, per re-parse, per copy)
// exceeds it.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tools/sim/host.h"
#include "tools/sim/lexer.h"

namespace quarnel {
namespace {

struct GroupCount {
    std::uint32_t non_empty = 0, empty = 0;
};

GroupCount count_groups(const std::string& item) {
    sim::SpanTable spans;
    sim::LexResult lexed = sim::lex(item, spans);
    EXPECT_TRUE(lexed.ok) << lexed.error;
    GroupCount c;
    std::vector<const sim::Trees*> pending{&lexed.trees};
    while (!pending.empty()) {
        const sim::Trees* t = pending.back();
        pending.pop_back();
        for (const sim::Tree& x : *t) {
            if (x.kind != sim::Tree::Kind::Group || x.delimiter == sim::Delimiter::None) continue;
            (x.inner.empty() ? c.empty : c.non_empty)++;
            pending.push_back(&x.inner);
        }
    }
    return c;
}

struct Fixture {
    const char* name;
    const char* arg;
    const char* item;
};

const Fixture kFixtures[] = {
    {"small", "feature = \"x\"", "#[inline]\npub fn scale(n: u32) -> u32 { n + 1 }"},
    {"generic", "all(unix, target_pointer_width = \"64\")",
     R"(/// Sums the values that pass the filter.
#[inline]
pub fn total<'a, T: Copy + Into<u64>>(items: &'a [T], keep: impl Fn(&T) -> bool) -> u64
where
    T: 'a,
{
    let mut sum = 0u64;
    for item in items.iter().filter(|x| keep(x)) {
        sum += (*item).into();
    }
    debug_assert!(sum < u64::MAX, "sum {}", sum);
    match sum {
        0 => 0,
        n if n > 100 => { n / 2 }
        n => n,
    }
})"},
    {"unsafe_async", "not(miri)",
     R"(pub(crate) async unsafe fn read_all(ptr: *const u8, len: usize) -> Vec<u8> {
    fn helper() {}
    helper();
    let mut out = Vec::with_capacity(len);
    for i in 0..len {
        out.push(unsafe { *ptr.add(i) });
    }
    let [a, b] = [(), ()];
    let _ = (a, b);
    out
})"},
    {"methods_and_closures", "any(test, feature = \"bench\")",
     R"(fn run(cfg: &Config) -> Result<(), Box<dyn std::error::Error>> {
    let names: Vec<String> = cfg.names.iter().map(|n| n.to_uppercase()).collect();
    if names.is_empty() { return Err("no names".into()); }
    let total = names.iter().fold(0usize, |acc, n| acc + n.len());
    println!("{} names, {} bytes", names.len(), total);
    let pair = (names.first().cloned(), names.last().cloned());
    match pair {
        (Some(a), Some(b)) if a != b => println!("{a}..{b}"),
        _ => {}
    }
    Ok(())
})"},
};

// Items full of empty groups: calls without arguments, empty arrays, unit
// values and types, empty blocks, nested.
std::string empties(int n) {
    std::string body;
    for (int i = 0; i < n; ++i) {
        body += "    { a(); let x: () = (); let v: [u8; 0] = []; if x == () {} }\n";
        body += "    m!(); f([], (), {});\n";
    }
    return "pub fn f() -> () {\n" + body + "    {}\n}";
}

TEST(RequestBudget, SuccessfulExpansionsStayWithinBudget) {
    std::vector<std::pair<std::string, std::string>> items;
    for (const Fixture& f : kFixtures) items.emplace_back(f.name, f.item);
    items.emplace_back("empty groups x1", empties(1));
    items.emplace_back("empty groups x50", empties(50));
    for (bool analyzer : {false, true}) {
        for (std::size_t k = 0; k < items.size(); ++k) {
            const std::string& name = items[k].first;
            const std::string& item = items[k].second;
            const char* arg = k < std::size(kFixtures) ? kFixtures[k].arg : "all(unix, target_os = \"linux\")";
            GroupCount g = count_groups(item);
            sim::Host host(analyzer ? sim::Options::analyzer() : sim::Options{});
            sim::Expansion e = host.expand(arg, item);
            std::string label = name + (analyzer ? " (rust-analyzer)" : " (rustc)");
            ASSERT_EQ(e.outcome, sim::Expansion::Outcome::Stream) << label << ": " << e.panic << "\n" << e.report();
            EXPECT_TRUE(e.clean()) << label << "\n" << e.report();
            EXPECT_TRUE(e.compile_errors().empty()) << label << ": " << e.text();
            const std::uint32_t budget = 2 * g.non_empty + (analyzer ? 0 : g.empty) + 16;
            EXPECT_LE(e.total_requests(), budget)
                << label << ": G = " << g.non_empty << ", E = " << g.empty << "\n" << e.report();
            // Identifiers, punctuation, literals and spans never cost a request.
            EXPECT_EQ(e.count(sim::Method::symbol_normalize_and_validate_ident), 0u) << label;
            EXPECT_EQ(e.count(sim::Method::ts_to_string), 0u) << label;
            EXPECT_EQ(e.count(sim::Method::ts_from_str), 0u) << label;
        }
    }
}

}  // namespace
}  // namespace quarnel
