// 100,000-deep nesting inside a function body, through the simulated
// compiler: the parser continues on fresh stacks, and the printer, the
// forest walks and the conversion back to compiler streams are loops.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expand/stack.h"
#include "tests/expand/on_thread.h"
#include "tools/sim/host.h"

namespace quarnel {
namespace {

constexpr int kDepth = 100'000;

std::string repeat(std::string_view s, int n) {
    std::string out;
    out.reserve(s.size() * static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Deepest group nesting of a tree list, without recursion.
int max_depth(const sim::Trees& trees) {
    int best = 0;
    std::vector<std::pair<const sim::Trees*, int>> pending{{&trees, 0}};
    while (!pending.empty()) {
        auto [t, d] = pending.back();
        pending.pop_back();
        for (const sim::Tree& x : *t) {
            if (x.kind != sim::Tree::Kind::Group) continue;
            best = std::max(best, d + 1);
            pending.push_back({&x.inner, d + 1});
        }
    }
    return best;
}

// The simulator's trees nest by value; take them apart level by level so
// that destroying a 100,000-deep output does not recurse.
void dismantle(sim::Trees& trees) {
    std::vector<sim::Trees> pending;
    pending.push_back(std::move(trees));
    while (!pending.empty()) {
        sim::Trees t = std::move(pending.back());
        pending.pop_back();
        for (sim::Tree& x : t)
            if (!x.inner.empty()) pending.push_back(std::move(x.inner));
    }
}

struct Case {
    const char* name;
    std::string body;  // the statements of `fn f() { ... }`
    int groups;        // groups of the body nested inside each other
};

std::vector<Case> cases() {
    return {
        {"parentheses", repeat("(", kDepth) + "1" + repeat(")", kDepth), kDepth},
        {"blocks", repeat("{", kDepth) + repeat("}", kDepth), kDepth},
        {"paren_types", "let x: " + repeat("(", kDepth) + "u8" + repeat(")", kDepth) + " = 1;", kDepth},
        {"tuple_patterns", "let " + repeat("(", kDepth) + "x" + repeat(",)", kDepth) + " = t;", kDepth},
        // Recursion without groups: prefix operators and reference types.
        {"unary_chain", "let y = " + repeat("- ", kDepth) + "1;", 0},
        {"reference_types", "let r: " + repeat("& ", kDepth) + "u8 = z;", 0},
    };
}

TEST(DeepNesting, HundredThousandLevelsInsideABody) {
    for (const Case& c : cases()) {
        sim::Host host;
        sim::Expansion e = host.expand("unix", "fn f() { " + c.body + " }");
        ASSERT_EQ(e.outcome, sim::Expansion::Outcome::Stream) << c.name << ": " << e.panic;
        EXPECT_TRUE(e.clean()) << c.name;
        // #[allow(unused)] fn f () { #[cfg(unix)] { BODY } #[cfg(not(unix))] unimplemented!() }
        ASSERT_EQ(e.output.size(), 6u) << c.name;
        EXPECT_EQ(e.output[0].ch, '#') << c.name;
        const sim::Tree& body = e.output[5];
        ASSERT_EQ(body.kind, sim::Tree::Kind::Group) << c.name;
        ASSERT_EQ(body.inner.size(), 8u) << c.name;
        // The new body's braces, the old body's braces, then the nesting.
        EXPECT_EQ(max_depth(body.inner[2].inner), c.groups) << c.name;
        dismantle(e.output);
    }
}

// Many siblings at every level of a nesting that crosses the switching
// depth: the siblings right at that depth each continue on a fresh stack,
// and they reuse one instead of mapping their own. A small thread puts the
// switching depth within reach: 2 MiB on x86_64 (also under the
// sanitizers), 1 MiB on aarch64, where 4,000 levels fit in 2 MiB.
TEST(DeepNesting, SiblingsAtTheSwitchingDepthReuseTheFreshStack) {
    constexpr int depth = 4'000, siblings = 40;
    std::string level;
    for (int i = 0; i < siblings; ++i) level += "-x, ";
    const std::string body = "let t = " + repeat("(" + level, depth) + "0" + repeat(")", depth) + ";";
    expand::FreshStackStats stats;
    sim::Expansion e;
#if defined(__aarch64__)
    constexpr std::size_t stack = 1024 * 1024;
#else
    constexpr std::size_t stack = 2 * 1024 * 1024;
#endif
    test_support::on_thread(stack, [&] {
        sim::Host host;
        e = host.expand("unix", "fn f() { " + body + " }");
        stats = expand::fresh_stack_stats();
        dismantle(e.output);
    });
    EXPECT_EQ(e.outcome, sim::Expansion::Outcome::Stream) << e.panic;
    EXPECT_TRUE(e.clean()) << e.report();
    EXPECT_GE(stats.switches, static_cast<std::uint64_t>(siblings));
    EXPECT_LE(stats.mapped, 4u) << stats.switches << " switches";
    EXPECT_EQ(stats.mapped, stats.cached);
}

// The probe measures the real stack: a few hundred levels on an 8 MiB
// thread never leave it, also under AddressSanitizer, whose fake stacks keep
// locals on the heap.
TEST(FreshStacks, ShallowNestingStaysOnTheThreadsOwnStack) {
    const std::string body = repeat("{", 300) + "let x = " + repeat("(-x, ", 300) + "0" + repeat(")", 300) + ";" +
                             repeat("}", 300);
    expand::FreshStackStats stats;
    sim::Expansion e;
    test_support::on_thread(8 * 1024 * 1024, [&] {
        sim::Host host;
        e = host.expand("unix", "fn f() { " + body + " }");
        stats = expand::fresh_stack_stats();
    });
    EXPECT_EQ(e.outcome, sim::Expansion::Outcome::Stream) << e.panic;
    EXPECT_TRUE(e.clean()) << e.report();
    EXPECT_EQ(stats.switches, 0u);
    EXPECT_EQ(stats.mapped, 0u);
}

// Asked from a frame below the one that made the window.
[[gnu::noinline]] bool room_below(const expand::StackWindow& w) { return w.has_room(); }

// A parser's stack window answers only for the stack it was made on: on a
// fresh stack or another thread the full check must decide, or a rule there
// would never switch; with less than the reserve left it has no room at all.
// (A stack mapped later lies lower, so the inner thread's window is asked
// from a stack above it as well as from one below.)
TEST(FreshStacks, AStackWindowHasRoomOnlyOnItsOwnStack) {
    bool here = false, fresh = true, thread_below = true, thread_above = true, nearly_full = true;
    test_support::on_thread(8 * 1024 * 1024, [&] {
        expand::StackWindow w;
        here = room_below(w);
        struct Arg {
            const expand::StackWindow* w;
            bool* out;
        } arg{&w, &fresh};
        expand::run_on_fresh_stack([](void* p) {
            auto* a = static_cast<Arg*>(p);
            *a->out = room_below(*a->w);
        }, &arg);
        expand::StackWindow inner;
        test_support::on_thread(1024 * 1024, [&] {
            thread_below = room_below(w);
            inner = expand::StackWindow();
        });
        thread_above = room_below(inner);
    });
    // A whole stack below the reserve, yet above the least a thread gets
    // under ThreadSanitizer (about 900 KiB of its 1 MiB reserve).
    test_support::on_thread(expand::kStackReserve - expand::kStackReserve / 16, [&] {
        expand::StackWindow w;
        nearly_full = room_below(w);
    });
    EXPECT_TRUE(here);
    EXPECT_FALSE(fresh);
    EXPECT_FALSE(thread_below);
    EXPECT_FALSE(thread_above);
    EXPECT_FALSE(nearly_full);
}

// An error at the bottom of the nesting is found and placed there: the
// grammar really went all the way down.
TEST(DeepNesting, ErrorAtTheBottomIsReportedAtItsToken) {
    struct Row {
        const char* name;
        std::string body;
        std::string bad;  // the token the error points at (its first occurrence)
        const char* message;  // null: not pinned here
    } rows[] = {
        {"parentheses", repeat("(", kDepth) + "1 2" + repeat(")", kDepth), "2", nullptr},
        {"blocks", repeat("{", kDepth) + "a b" + repeat("}", kDepth), "b", "unexpected token, expected `;`"},
    };
    for (const Row& r : rows) {
        sim::Host host;
        std::string item = "fn f() { " + r.body + " }";
        sim::Expansion e = host.expand("unix", item);
        ASSERT_EQ(e.outcome, sim::Expansion::Outcome::Stream) << r.name << ": " << e.panic;
        EXPECT_TRUE(e.clean()) << r.name;
        ASSERT_EQ(e.output.size(), 6u) << r.name << ": not one compile error";
        std::vector<sim::CompileError> errs = sim::find_compile_errors(e.output);
        ASSERT_EQ(errs.size(), 1u) << r.name;
        if (r.message) {
            EXPECT_EQ(errs[0].message, r.message) << r.name;
        }
        const sim::SpanInfo* at = e.spans.find(errs[0].start);
        ASSERT_NE(at, nullptr) << r.name;
        EXPECT_EQ(at->lo, e.item_offset + item.find(" " + r.bad) + 1) << r.name << ": " << errs[0].message;
    }
}

}  // namespace
}  // namespace quarnel
