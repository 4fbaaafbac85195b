// What the fuzz targets share: how an input becomes an argument and an
// item, and the checks every expansion must pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tools/sim/host.h"

namespace quarnel::fuzz {

// "ARGUMENT\nITEM": the first line is the attribute's argument, the rest
// the item (fixture notation: ⟦ ⟧ is an invisible group).
struct Split {
    std::string_view arg, item;
};

inline Split split(std::string_view text) {
    std::size_t nl = text.find('\n');
    if (nl == std::string_view::npos) return {{}, text};
    return {text.substr(0, nl), text.substr(nl + 1)};
}

// A broken rule: print what and where, then stop, so the fuzzer keeps the input.
[[noreturn]] inline void fail(const char* what, const sim::Expansion& e) {
    std::fprintf(stderr, "fuzz check failed: %s\n%s\n", what, e.report().c_str());
    std::abort();
}

inline void check(bool ok, const char* what, const sim::Expansion& e) {
    if (!ok) fail(what, e);
}

// The whole of a result, to compare two expansions of the same input: the
// token form with spans while it stays small (it grows with the square of
// the depth), the Rust text beyond.
inline std::string result_of(const sim::Expansion& e) {
    std::string out = std::to_string(static_cast<int>(e.outcome)) + "\n" + e.panic + "\n";
    out += e.output.size() < 512 ? e.render() : e.text();
    return out;
}

}  // namespace quarnel::fuzz
