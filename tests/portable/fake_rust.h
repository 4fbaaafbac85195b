// A stand-in for the crate's Rust side of the portable path, for tests of
// the local host: it keeps streams as the simulator's trees, lexes the
// fixture texts with the simulator's lexer, and answers the local host's
// calls (portable/records.h) as src/lib.rs does, with faults to inject.
//
//     FakeRust rust;
//     FakeRust::Result r = rust.expand("unix", "fn f() {}");
//     r.outcome.status, r.output (the trees), r.message, rust.render(r.output)
//
// The source layout is the simulator's (`#[asm_cfg(<attr>)]\n<item>`), so
// the rendering of the output compares with sim::Expansion::render().
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "portable/records.h"
#include "tools/sim/tree.h"

namespace quarnel::portable::fake {

class FakeRust {
public:
    struct Result {
        quarnel_outcome outcome{};
        sim::Trees output;   // as the compiler reads it (rebuilt invisible groups flattened)
        std::string message;  // QUARNEL_FAILED
        std::vector<std::string> errors;  // misuse the fake saw (a correct host leaves none)
    };

    Result expand(std::string_view attr, std::string_view item);
    // Runs `body` with the fake's calls as a quarnel_rust_side and the spans
    // and two input slots set up from the texts (for tests that drive a
    // LocalHost themselves).
    void with_inputs(std::string_view attr, std::string_view item,
                     const std::function<void(const quarnel_rust_side&, const quarnel_expansion&)>& body);
    std::string render(const sim::Trees& trees) const;

    // Faults: each runs on the records or status of a call before it returns.
    std::function<void(std::vector<quarnel_tree>&, std::string& text)> tamper_read;
    // Replaces the status of the n-th call of the named kind ("read", "build", ...).
    struct StatusFault {
        std::string call;
        int nth = 1;
        std::uint32_t status = QUARNEL_PANICKED;
        std::string text;
    };
    std::vector<StatusFault> status_faults;

    // Counts, for tests that look at what the host asked.
    int reads = 0, builds = 0, releases = 0, joins = 0;
    int originals = 0;  // input groups handed back whole, with their own spans
    int unread = 0;     // input groups' streams handed back with their last handle, never read

    sim::SpanTable spans;
    sim::Handle call_site = 0;

private:
    struct Slot {
        std::shared_ptr<sim::Trees> owner;
        const sim::Trees* trees = nullptr;
        bool group = false;  // an input group's contents: its spans below
        sim::Delimiter delimiter = sim::Delimiter::None;
        sim::Handle open = 0, close = 0, entire = 0;
        bool gone = false;
    };

    quarnel_rust_side side();
    std::uint32_t new_slot(Slot s);
    Slot& slot(std::uint32_t n);
    sim::Trees take(quarnel_stream_ref r);
    std::uint32_t fault(const char* call, quarnel_text* text);
    void set_text(quarnel_text* out, std::string s);

    std::uint32_t read(quarnel_stream_ref r, quarnel_trees* out, quarnel_text* text);
    std::uint32_t release(std::uint32_t slot, quarnel_text* text);
    std::uint32_t build(quarnel_stream_ref base, const quarnel_trees* in, std::uint32_t* made, quarnel_text* text);
    std::uint32_t join(quarnel_stream_ref base, const quarnel_stream_ref* refs, std::size_t n, std::uint32_t* made,
                       quarnel_text* text);
    std::uint32_t parse(quarnel_text source, std::uint32_t* made, quarnel_text* text);
    std::uint32_t literal(quarnel_text source, quarnel_text* text);
    std::uint32_t print(std::uint32_t slot, quarnel_text* text);
    std::uint32_t debug_span(std::uint32_t span, quarnel_text* text);
    std::uint32_t ident(quarnel_text name, quarnel_text* text);

    std::vector<Slot> slots_;
    std::vector<quarnel_tree> records_;
    std::string texts_;
    std::string out_;
    // Trees read through some slot, kept alive so that no address is reused.
    std::unordered_map<const sim::Trees*, std::shared_ptr<sim::Trees>> read_;
    std::vector<int> calls_ = std::vector<int>(16, 0);
    std::string message_;
    std::vector<std::string> errors_;
};

}  // namespace quarnel::portable::fake
