// Argument and item text through the simulated compiler's lexer and the
// library, in the rustc or the rust-analyzer mode. Every expansion ends in a stream or a panic with every handle
// and buffer accounted for; a returned stream lexes again, a rewritten
// function parses again as an item, and a second expansion of the same
// input gives the same result.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "tools/sim/lexer.h"

namespace {

using quarnel::sim::Expansion;

void one(bool analyzer, std::string_view arg, std::string_view item) {
    quarnel::sim::Host host(analyzer ? quarnel::sim::Options::analyzer() : quarnel::sim::Options());
    Expansion e = host.expand(arg, item);
    if (e.outcome == Expansion::Outcome::NotRun) return;  // not UTF-8, or does not lex
    using quarnel::fuzz::check;
    check(e.clean(), "the expansion broke the compiler's contract", e);
    check(e.outcome == Expansion::Outcome::Stream || e.outcome == Expansion::Outcome::Panic,
          "the expansion ended in neither a stream nor a panic", e);

    Expansion again = host.expand(arg, item);
    check(quarnel::fuzz::result_of(again) == quarnel::fuzz::result_of(e), "a second expansion differs", again);
    if (e.outcome != Expansion::Outcome::Stream) return;

    const std::string text = e.text();
    quarnel::sim::SpanTable spans;
    quarnel::sim::LexResult relexed = quarnel::sim::lex(text, spans, quarnel::sim::LexOptions::text());
    check(relexed.ok, "the returned stream does not lex again", e);

    // A rewritten function is an item again. Printed text loses invisible
    // groups, which can change how it parses: only without them.
    if (!quarnel::sim::find_compile_errors(e.output).empty() || item.find("\u27E6") != std::string_view::npos) return;
    Expansion re = host.expand(arg, text);
    check(re.outcome == Expansion::Outcome::Stream && re.clean() && quarnel::sim::find_compile_errors(re.output).empty(),
          "the rewritten function does not parse again as an item", re);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto [arg, item] = quarnel::fuzz::split(text);
    // Half the inputs in each mode: the length decides, so an input keeps its mode.
    one(size % 2 == 1, arg, item);
    return 0;
}
