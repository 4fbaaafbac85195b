// Expansions on many threads at once give what they give on one: the
// library keeps everything per thread (the connection to the compiler, the
// symbol table, the fresh stacks). Run under ThreadSanitizer by the tsan
// preset; the deep cases stay shallow there, as its memory grows steeply
// with recursion depth.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "expand/stack.h"
#include "tests/expand/case_file.h"
#include "tests/expand/on_thread.h"
#include "tools/sim/host.h"

namespace quarnel {
namespace {

#if defined(QUARNEL_THREAD_SANITIZER)
constexpr int kDeep = 1'500;
#else
constexpr int kDeep = 20'000;
#endif

struct Input {
    std::string arg, item;
    bool analyzer;
};

// What an expansion gave, as text to compare: the token form with spans,
// or for deep output (whose token form grows with the square of the depth)
// the Rust text.
std::string result_of(const sim::Expansion& e, bool deep) {
    std::string out = std::to_string(static_cast<int>(e.outcome)) + "\n" + e.panic + "\n" +
                      (deep ? e.text() : e.render());
    if (!e.clean()) out += "NOT CLEAN\n" + e.report();
    return out;
}

std::string expand(const Input& in, bool deep = false) {
    sim::Host host(in.analyzer ? sim::Options::analyzer() : sim::Options());
    return result_of(host.expand(in.arg, in.item), deep);
}

std::vector<Input> inputs() {
    std::vector<Input> out;
    for (const char* file : {"rewrite.txt", "fn_items.txt", "item_kinds.txt", "argument.txt", "expr_errors.txt",
                             "generics.txt", "attr.txt"}) {
        golden::CaseFile f;
        std::string error;
        if (!golden::read_case_file(std::string(QUARNEL_CASES_DIR) + "/" + file, &f, &error)) continue;
        for (const golden::Case& c : f.cases) {
            if (!c.find("item")) continue;
            out.push_back({c.get("arg"), c.get("item"), false});
            out.push_back({c.get("arg"), c.get("item"), true});
        }
    }
    return out;
}

std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Nested blocks, parentheses and types, enough to move to fresh stacks on
// a 2 MiB thread (outside ThreadSanitizer).
std::vector<Input> deep_inputs() {
    return {
        {"unix", "fn f() { " + repeat("{", kDeep) + repeat("}", kDeep) + " }", false},
        {"unix", "fn f() { let x = " + repeat("(-x, ", kDeep) + "0" + repeat(")", kDeep) + "; }", true},
        {"unix", "fn f(x: " + repeat("&(", kDeep) + "u8" + repeat(")", kDeep) + ") {}", false},
        {"unix", "fn f() { " + repeat("{", kDeep) + "a b" + repeat("}", kDeep) + " }", false},
    };
}

TEST(Concurrency, SixteenThreadsGiveTheSingleThreadResults) {
    const std::vector<Input> in = inputs();
    ASSERT_GT(in.size(), 100u);
    std::vector<std::string> expected;
    for (const Input& i : in) expected.push_back(expand(i));

    constexpr int kThreads = 16, kEach = 1'000;
    std::atomic<int> mismatches{0};
    std::vector<std::string> first_mismatch(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int k = 0; k < kEach; ++k) {
                // Each thread walks the inputs from its own place; half of
                // them are in rust-analyzer mode.
                std::size_t n = (static_cast<std::size_t>(t) * 37 + static_cast<std::size_t>(k)) % in.size();
                std::string got = expand(in[n]);
                if (got != expected[n] && mismatches.fetch_add(1) == 0)
                    first_mismatch[t] = in[n].item + "\n--- got\n" + got + "\n--- expected\n" + expected[n];
            }
        });
    }
    for (std::thread& th : threads) th.join();
    std::string shown;
    for (const std::string& m : first_mismatch) shown += m;
    EXPECT_EQ(mismatches.load(), 0) << shown;
}

// Threads that live for a few expansions each: their symbol tables and
// fresh stacks go with them, and a new thread starts clean.
TEST(Concurrency, ShortLivedThreads) {
    const std::vector<Input> in = inputs();
    std::vector<std::string> expected;
    for (const Input& i : in) expected.push_back(expand(i));
    std::atomic<int> mismatches{0};
    for (int round = 0; round < 8; ++round) {
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&, round, t] {
                for (int k = 0; k < 4; ++k) {
                    std::size_t n = static_cast<std::size_t>(round * 97 + t * 13 + k) % in.size();
                    if (expand(in[n]) != expected[n]) ++mismatches;
                }
            });
        }
        for (std::thread& th : threads) th.join();
    }
    EXPECT_EQ(mismatches.load(), 0);
}

// Deep inputs on 2 MiB threads, as the nightly cross-thread strategy calls
// the library, several at once.
TEST(Concurrency, DeepInputsOnTwoMebibyteThreads) {
    const std::vector<Input> in = deep_inputs();
    std::vector<std::string> expected;
    for (const Input& i : in) expected.push_back(expand(i, true));
    std::vector<std::string> got(in.size() * 2);
    std::vector<std::uint64_t> switches(got.size());
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < got.size(); ++k) {
        threads.emplace_back([&, k] {
            test_support::on_thread(2 * 1024 * 1024, [&] {
                got[k] = expand(in[k % in.size()], true);
                switches[k] = expand::fresh_stack_stats().switches;
            });
        });
    }
    for (std::thread& th : threads) th.join();
    // The deep inputs did move to fresh stacks, on each thread its own.
    EXPECT_GT(*std::max_element(switches.begin(), switches.end()), 0u);
    for (std::size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(got[k].substr(0, 2), expected[k % in.size()].substr(0, 2)) << k;
        EXPECT_TRUE(got[k] == expected[k % in.size()]) << "input " << k % in.size() << " differs on its thread";
    }
}

}  // namespace
}  // namespace quarnel
