// Decoding and encoding costs of the bridge's hot paths: a large
// ts_into_trees reply and the matching ts_concat_trees request.
#include <benchmark/benchmark.h>

#include "host/methods.h"
#include "host/panic_hook.h"
#include "tests/host/fake_host.h"

namespace quarnel::host {
namespace {

// Builds a success reply holding `n` trees, cycling through identifier, punctuation, literal and
// group. Identifiers fall on multiples of 4, so taking them modulo 2000 gives at most 500 distinct
// names, and large inputs repeat names many times.
fake::Bytes trees_reply(int n) {
    fake::Bytes reply = fake::Bytes{0}.u64(static_cast<std::uint64_t>(n));
    for (int i = 0; i < n; ++i) {
        switch (i % 4) {
            case 0: reply.u8(2).text("name_" + std::to_string(i % 2000)).u8(0).u32(1); break;
            case 1: reply.u8(1).u8('+').u8(0).u32(1); break;
            case 2: reply.u8(3).u8(2).text(std::to_string(i)).u8(1).u32(1); break;
            default: reply.u8(0).u8(0).u8(1).u32(1).u32(1).u32(1); break;
        }
    }
    return reply;
}

void BM_IntoTrees(benchmark::State& state) {
    fake::Bytes reply = trees_reply(static_cast<int>(state.range(0)));
    fake::FakeHost host;
    // Returns a copy of the prepared bytes, so the measured time includes that copy and the fake
    // dispatch as well as the decoding.
    host.respond = [&](const fake::Bytes&) { return reply; };
    fake::with_bridge(host, [&] {
        for (auto _ : state) {
            // Keeps iterations from building on symbols left by the one before.
            Symbol::invalidate_all();
            std::vector<TokenTree> trees = Methods::ts_into_trees(TokenStream(5));
            benchmark::DoNotOptimize(trees.data());
        }
    });
    // Counts trees, not calls, so the rates for different sizes can be compared.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_IntoTrees)->Arg(5000)->Arg(50000)->Arg(500000);

void BM_ConcatTrees(benchmark::State& state) {
    fake::Bytes reply = trees_reply(static_cast<int>(state.range(0)));
    fake::FakeHost host;
    fake::with_bridge(host, [&] {
        host.respond = [&](const fake::Bytes&) { return reply; };
        // Decoded once, outside the measured loop. The host's answer is switched afterwards,
        // because the concat request expects a handle and not a list of trees.
        std::vector<TokenTree> source = Methods::ts_into_trees(TokenStream(5));
        host.respond = [](const fake::Bytes&) { return fake::Bytes().u8(0).u32(9); };
        for (auto _ : state) {
            // append_trees consumes its vector, so each iteration needs a new copy, made while the
            // clock is stopped.
            state.PauseTiming();
            std::vector<TokenTree> trees;
            trees.reserve(source.size());
            for (const TokenTree& t : source) {
                if (const auto* g = std::get_if<Group>(&t)) {
                    // Only the delimiter and span are carried over; whatever else a group holds
                    // keeps its default.
                    Group copy;
                    copy.delimiter = g->delimiter;
                    copy.span = g->span;
                    trees.emplace_back(std::move(copy));
                } else if (const auto* p = std::get_if<Punct>(&t)) {
                    trees.emplace_back(*p);
                } else if (const auto* i = std::get_if<Ident>(&t)) {
                    trees.emplace_back(*i);
                } else {
                    trees.emplace_back(std::get<Literal>(t));
                }
            }
            // The fake host records every request; without this, each iteration would keep another
            // full copy of the encoded trees in memory.
            host.requests.clear();
            state.ResumeTiming();
            TokenStream out;
            out.append_trees(std::move(trees));
            // Gives up the handle so that no ts_drop request is added to the measured time.
            out.release();
        }
    });
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ConcatTrees)->Arg(5000)->Arg(50000);

}  // namespace
}  // namespace quarnel::host

int main(int argc, char** argv) {
    // The quiet reporter in the fake host is installed by GoogleTest when it runs tests, which
    // this program does not do, so it sets its own.
    quarnel::host::set_panic_reporter([](const quarnel::host::PanicReport&) {});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
