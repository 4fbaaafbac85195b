// 100,000-deep types, bounds and patterns in a signature, through the
// simulated compiler. Some of these recurse without passing through a type
// (bounds inside bounds, `@` chains), so each recursive rule must move to a
// fresh stack on its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/sim/host.h"

namespace quarnel::type_depth {
namespace {

constexpr int kDepth = 100'000;

std::string repeat(std::string_view s, int n) {
    std::string out;
    out.reserve(s.size() * static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

struct Row {
    const char* name;
    std::string item;
};

std::vector<Row> rows() {
    return {
        {"generic_arguments", "fn f(x: " + repeat("Vec<", kDepth) + "u8" + repeat(">", kDepth) + ") {}"},
        {"constraint_bounds", "fn f<T: " + repeat("A<Item: ", kDepth) + "B" + repeat(">", kDepth) + ">() {}"},
        {"binder_bounds", "fn f<T: " + repeat("for<U: ", kDepth) + "B" + repeat("> B", kDepth) + ">() {}"},
        {"qualified_paths", "fn f(x: " + repeat("<", kDepth) + "T" + repeat(">::A", kDepth) + ") {}"},
        {"fn_pointer_returns", "fn f(x: " + repeat("fn() -> ", kDepth) + "u8) {}"},
        {"slice_types", "fn f(x: " + repeat("[", kDepth) + "u8" + repeat("]", kDepth) + ") {}"},
        {"reference_patterns", "fn f(" + repeat("&", kDepth) + "x: u8) {}"},
        {"binding_chains", "fn f(" + repeat("x @ ", kDepth) + "y: u8) {}"},
        {"struct_patterns", "fn f(" + repeat("S { a: ", kDepth) + "x" + repeat(" }", kDepth) + ": u8) {}"},
    };
}

TEST(DeepSignatures, HundredThousandLevels) {
    for (const Row& r : rows()) {
        sim::Host host;
        sim::Expansion e = host.expand("unix", r.item);
        ASSERT_EQ(e.outcome, sim::Expansion::Outcome::Stream) << r.name << ": " << e.panic;
        EXPECT_TRUE(e.clean()) << r.name;
        std::vector<sim::CompileError> errors = sim::find_compile_errors(e.output);
        EXPECT_TRUE(errors.empty()) << r.name << ": " << (errors.empty() ? "" : errors[0].message);
    }
}

// The grammar really went all the way down: an error at the bottom is
// reported at its token.
TEST(DeepSignatures, ErrorAtTheBottom) {
    struct Bad {
        const char* name;
        std::string item;
        const char* message;
    } bad[] = {
        {"constraint_bounds", "fn f<T: " + repeat("A<Item: ", kDepth) + "5" + repeat(">", kDepth) + ">() {}",
         "expected identifier"},
        {"binding_chains", "fn f(" + repeat("x @ ", kDepth) + "5..=: u8) {}", "expected range upper bound"},
    };
    for (const Bad& b : bad) {
        sim::Host host;
        sim::Expansion e = host.expand("unix", b.item);
        ASSERT_EQ(e.outcome, sim::Expansion::Outcome::Stream) << b.name << ": " << e.panic;
        std::vector<sim::CompileError> errors = sim::find_compile_errors(e.output);
        ASSERT_EQ(errors.size(), 1u) << b.name;
        EXPECT_EQ(errors[0].message, b.message) << b.name;
    }
}

}  // namespace
}  // namespace quarnel::type_depth
