// Time and bridge requests per expansion, for a small, a medium and a
// 10,000-statement function, through the host simulator.
//
//     build/bench/expand_bench [--benchmark_filter=...]
//
// Each iteration is one whole expansion as the compiler runs it: the
// simulator lexes the fixture, the library reads, rewrites and prints it,
// and the simulator decodes the reply. The Lex benchmarks time the
// simulator's lexing of the same fixtures alone, so the library's share is
// the difference. The "requests" counter is the number of bridge requests of
// one expansion; "tokens" the number of input tokens.
#include <benchmark/benchmark.h>

#include <string>

#include "tools/sim/host.h"
#include "tools/sim/lexer.h"

namespace {

using namespace quarnel;

const char* const kArg = "all(unix, feature = \"fast\")";

const std::string kSmall = "#[inline]\npub fn scale(n: u32) -> u32 { n + 1 }";

const std::string kMedium = R"(/// Sums the values that pass the filter.
#[inline]
pub fn total<'a, T: Copy + Into<u64>>(items: &'a [T], keep: impl Fn(&T) -> bool) -> u64
where
    T: 'a,
{
    let mut sum = 0u64;
    for item in items.iter().filter(|x| keep(x)) {
        sum += (*item).into();
    }
    if sum > 1_000 {
        println!("large: {}", sum);
    }
    match sum {
        0 => 0,
        n if n % 2 == 0 => n / 2,
        n => 3 * n + 1,
    }
})";

// 10,000 statements of a few common shapes.
std::string big_function() {
    std::string s = "pub fn big(input: &[u64]) -> u64 {\n    let mut acc = 0u64;\n";
    for (int i = 0; i < 10'000; ++i) {
        std::string n = std::to_string(i);
        switch (i % 4) {
        case 0: s += "    let v" + n + " = input[" + n + " % input.len()] * 3 + 1;\n"; break;
        case 1: s += "    acc = acc.wrapping_add(v" + std::to_string(i - 1) + ");\n"; break;
        case 2: s += "    if acc > " + n + " { acc -= 1; }\n"; break;
        default: s += "    debug_assert!(acc != u64::MAX, \"step {}\", " + n + ");\n"; break;
        }
    }
    s += "    acc\n}";
    return s;
}

const std::string& fixture(int which) {
    static const std::string big = big_function();
    switch (which) {
    case 0: return kSmall;
    case 1: return kMedium;
    default: return big;
    }
}

std::size_t count_tokens(const std::string& src) {
    sim::SpanTable spans;
    sim::LexResult r = sim::lex(src, spans);
    std::size_t n = 0;
    std::vector<const sim::Trees*> pending{&r.trees};
    while (!pending.empty()) {
        const sim::Trees* t = pending.back();
        pending.pop_back();
        for (const sim::Tree& x : *t) {
            ++n;
            if (x.kind == sim::Tree::Kind::Group) pending.push_back(&x.inner);
        }
    }
    return n;
}

void Expand(benchmark::State& state) {
    const std::string& item = fixture(static_cast<int>(state.range(0)));
    sim::Host host;
    std::uint32_t requests = 0;
    for (auto _ : state) {
        sim::Expansion e = host.expand(kArg, item);
        if (e.outcome != sim::Expansion::Outcome::Stream || !e.clean() || !e.compile_errors().empty()) {
            std::string why = e.panic;
            for (const sim::CompileError& c : e.compile_errors()) why += c.message + "; ";
            state.SkipWithError(("not rewritten: " + why).c_str());
            break;
        }
        requests = e.total_requests();
        benchmark::DoNotOptimize(e.output.data());
    }
    state.counters["requests"] = requests;
    state.counters["tokens"] = static_cast<double>(count_tokens(item));
}

void Lex(benchmark::State& state) {
    const std::string& item = fixture(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        sim::SpanTable spans;
        sim::LexResult r = sim::lex(item, spans);
        benchmark::DoNotOptimize(r.trees.data());
    }
}

// 0: small, 1: medium, 2: 10,000 statements.
BENCHMARK(Expand)->ArgName("fixture")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(Lex)->ArgName("fixture")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
