// What a successful expansion costs in bridge requests.
//
// Reading the item costs one request for the item stream and one per group
// the parser opens; writing the output costs one ts_concat_trees per
// non-empty group that is sent back built (at most the G non-empty groups of
// the item, plus the handful the rewrite adds around the body). A group is
// read through a clone of its stream, so that it can go back with its input
// contents: then it is not built at all, and clone and read are all it
// costs. One that holds a delimited group (H of them) is rebuilt and
// releases its stream; so does the odd group whose punctuation prints with
// other spacing, which the groups handed back pay for. An empty group costs
// nothing to write; rustc gives it a stream handle, so it costs its clone
// and its read, while rust-analyzer sends it without a stream and it costs
// nothing at all. Everything else (the argument, the added groups, the root
// streams, the copy of a predicate list that is sent twice) is bounded by a
// constant: 2·(G + E + H) + 16 in both modes (E the empty groups). A
// printer or parser that asks the compiler for more (per token, per
// re-parse, per copy) exceeds it.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "expand/rewrite.h"
#include "tools/sim/host.h"
#include "tools/sim/lexer.h"

namespace quarnel {
namespace {

struct GroupCount {
    std::uint32_t non_empty = 0, empty = 0;
    std::uint32_t holding = 0;  // non-empty groups with a delimited group directly inside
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
            for (const sim::Tree& y : x.inner) {
                if (y.kind == sim::Tree::Kind::Group && y.delimiter != sim::Delimiter::None) {
                    c.holding++;
                    break;
                }
            }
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

// Empty groups at the bottom of deep nesting, in every delimiter.
std::string deep_empties(int depth, int n) {
    std::string body;
    for (int i = 0; i < n; ++i) {
        std::string e = "()";
        for (int d = 0; d < depth; ++d) e = (d % 2 ? "[" : "(") + e + ", ()" + (d % 2 ? "]" : ")");
        body += "    let _ = " + e + ";\n    loop { { { {} } } break; }\n";
    }
    return "fn f() {\n" + body + "}";
}

// Empty groups in the signature, before the body is reached.
const char* kSignatureEmpties =
    "pub fn f<A: Fn(), B: Fn() -> (), C: FnMut([(); 0])>(a: A, b: B, c: C, d: ()) -> ()\n"
    "where A: Fn() {\n    a(); b(); let () = d; c([]);\n}";

// Many empty siblings in one group, and a chain of calls.
std::string siblings(int n) {
    std::string args, chain;
    for (int i = 0; i < n; ++i) {
        args += i ? ", ()" : "()";
        chain += ".step()";
    }
    return "fn f() -> usize {\n    g(" + args + ");\n    let _ = [" + args + "];\n    s" + chain + ".len()\n}";
}

// Literals, lifetimes and doc comments whose printed text holds delimiters.
const char* kTrickyText = R"rs(/// Doc with ( and { and [ in it.
fn f<'a>(s: &'a str) -> () {
    //! inner (doc) }
    let _ = ("(", ')', r#")"#, b'[', b"]", '{', "}", '\'', 'a', '\u{1F600}');
    let _ = (x.0.1, 1..2, 1., 0x1F_u32, r#type);
    'outer: loop { break 'outer; }
    a(); b(); c(); d(); e(); g([], {}, ());
})rs";

TEST(RequestBudget, SuccessfulExpansionsStayWithinBudget) {
    // The plug-in's path alone: the checked mode's reference path re-reads
    // what it re-parses.
    struct Direct {
        Direct() { expand::set_checked_rewrite(false); }
        ~Direct() { expand::set_checked_rewrite(true); }
    } direct;
    std::vector<std::pair<std::string, std::string>> items;
    for (const Fixture& f : kFixtures) items.emplace_back(f.name, f.item);
    items.emplace_back("empty groups x1", empties(1));
    items.emplace_back("empty groups x50", empties(50));
    items.emplace_back("deep empty groups", deep_empties(12, 20));
    items.emplace_back("empty groups in the signature", kSignatureEmpties);
    items.emplace_back("200 empty siblings", siblings(200));
    items.emplace_back("delimiters in literals", kTrickyText);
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
            const std::uint32_t budget = 2 * (g.non_empty + g.empty + g.holding) + 16;
            EXPECT_LE(e.total_requests(), budget)
                << label << ": G = " << g.non_empty << ", E = " << g.empty << ", H = " << g.holding << "\n"
                << e.report();
            // Identifiers, punctuation, literals and spans never cost a request.
            EXPECT_EQ(e.count(sim::Method::symbol_normalize_and_validate_ident), 0u) << label;
            EXPECT_EQ(e.count(sim::Method::ts_from_str), 0u) << label;
            // Nothing is printed to text.
            EXPECT_EQ(e.count(sim::Method::ts_to_string), 0u) << label;
        }
    }
}

}  // namespace
}  // namespace quarnel
