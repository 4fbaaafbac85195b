// What a successful expansion costs in bridge requests.
//
// Each group the compiler sends carries a stream handle, also an empty one,
// and consuming or releasing that handle costs one request. So reading the
// item costs at most one request per group it holds (G non-empty, E empty)
// plus one for the item stream itself, and writing the output costs one
// ts_concat_trees per non-empty group that is sent back built (at most the
// G groups of the item, plus the handful the rewrite adds around the body).
// Everything else (the argument, the added groups, the root streams, the
// copy of a predicate list that is sent twice) is bounded by a constant.
// The budget is therefore 2·G + E + 16; a printer or parser that asks the
// compiler for more (per token, per re-parse, per copy) exceeds it.
#include <gtest/gtest.h>

#include <string>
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

TEST(RequestBudget, SuccessfulExpansionsStayWithinTwoGPlusEPlus16) {
    for (const Fixture& f : kFixtures) {
        GroupCount g = count_groups(f.item);
        sim::Host host;
        sim::Expansion e = host.expand(f.arg, f.item);
        ASSERT_EQ(e.outcome, sim::Expansion::Outcome::Stream) << f.name << ": " << e.panic << "\n" << e.report();
        EXPECT_TRUE(e.clean()) << f.name << "\n" << e.report();
        EXPECT_TRUE(e.compile_errors().empty()) << f.name << ": " << e.text();
        const std::uint32_t budget = 2 * g.non_empty + g.empty + 16;
        EXPECT_LE(e.total_requests(), budget)
            << f.name << ": G = " << g.non_empty << ", E = " << g.empty << "\n" << e.report();
        // Identifiers, punctuation, literals and spans never cost a request.
        EXPECT_EQ(e.count(sim::Method::symbol_normalize_and_validate_ident), 0u) << f.name;
        EXPECT_EQ(e.count(sim::Method::ts_to_string), 0u) << f.name;
        EXPECT_EQ(e.count(sim::Method::ts_from_str), 0u) << f.name;
    }
}

}  // namespace
}  // namespace quarnel
