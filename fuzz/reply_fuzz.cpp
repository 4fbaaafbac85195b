// One bad reply per input: the first four bytes choose the fault, the
// request it hits (ts_drop included) and its details; the rest is
// "ARGUMENT\nITEM". The expansion must end in the failure reply, with every
// handle and buffer accounted for.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"

namespace {

using quarnel::sim::Expansion;
using quarnel::sim::Fault;
using quarnel::sim::Mark;
using quarnel::sim::Method;

// Matches on the wording of the host's recorded errors, so a change to that text would also change
// which runs are left out below.
bool does_not_fit(const Expansion& e) {
    for (const std::string& m : e.errors)
        if (m.find("does not fit its reply") != std::string::npos) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The four header bytes must exist before they are read, and size - 4 would wrap for a shorter
    // input.
    if (size < 4) return 0;
    const std::uint8_t kind = data[0], detail = data[1];
    // Little-endian 16-bit number: bytes 5 and 1 give 261.
    const unsigned which = data[2] | unsigned{data[3]} << 8;
    std::string_view text(reinterpret_cast<const char*>(data + 4), size - 4);
    auto [arg, item] = quarnel::fuzz::split(text);

    quarnel::sim::Options options;
    options.rust_analyzer = (detail & 0x80) != 0;
    // A run without a fault comes first, because its request counts bound the position at which a
    // fault can be placed.
    quarnel::sim::Host clean_host(options);
    const Expansion clean = clean_host.expand(arg, item);
    if (clean.outcome == Expansion::Outcome::NotRun || clean.total_requests() == 0) return 0;

    const bool on_drop = (detail & 0x40) != 0 && clean.count(Method::ts_drop) != 0;
    const std::uint32_t n = on_drop ? clean.count(Method::ts_drop) : clean.total_requests();
    // Positions count from 1, and n is not 0 here: with which = 10 and n = 4 the fault hits
    // request 3.
    const std::uint32_t request = which % n + 1;
    static constexpr Mark kMarks[] = {Mark::Status, Mark::Option,    Mark::Result, Mark::TreeKind,
                                      Mark::Delimiter, Mark::LitKind, Mark::Bool};
    Fault f;
    switch (kind % 6) {
        case 0: f = Fault::fail(request, std::string(arg.substr(0, 16))); break;
        case 1: f = Fault::fail_no_text(request); break;
        // Setting 0x40 keeps the byte at 64 or above, so it can't be a valid bool; the low six
        // bits of detail pick the mark.
        case 2: f = Fault::bad_byte(request, kMarks[(detail & 0x3F) % 7], static_cast<std::uint8_t>(kind | 0x40)); break;
        case 3: f = Fault::zero_handle(request, detail & 1 ? Mark::SpanHandle : Mark::StreamHandle); break;
        // An odd detail passes no length; an even one passes kind >> 3, from 0 to 31, so kind 100
        // selects this case with 12.
        case 4: f = Fault::truncate(request, detail & 1 ? std::nullopt : std::optional<std::size_t>(kind >> 3)); break;
        default: f = Fault::bad_utf8(request); break;
    }
    if (on_drop) f.on(Method::ts_drop);
    options.faults.push_back(f);
    quarnel::sim::Host host(options);
    const Expansion e = host.expand(arg, item);
    if (does_not_fit(e)) return 0;
    quarnel::fuzz::check(e.clean(), "a bad reply broke the compiler's contract", e);
    quarnel::fuzz::check(e.outcome == Expansion::Outcome::Panic || e.outcome == Expansion::Outcome::PanicUnknown,
                         "a bad reply did not end in the failure reply", e);
    return 0;
}
