// The library's side of the bridge (driver, request cycle, token objects)
// against the simulated compiler, with test expansions built on run_client.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/bridge.h"
#include "host/client.h"
#include "host/interner.h"
#include "host/messages.h"
#include "host/panic_hook.h"
#include "host/token_objects.h"
#include "tests/sim/text_of.h"
#include "tools/sim/host.h"

namespace quarnel {
namespace {

using host::TokenStream;
using sim::Expansion;
using sim::Fault;
using sim::Mark;
using sim::Method;
using test::text_of;

// Runs whole expansions through the bridge and judges them by the Expansion that the simulated
// host returns: its outcome, panic text, recorded errors, request counts and output. expand<F>
// gives the host the address of run_with<F>, through which run_client runs F on the attribute and
// item streams. F is a template argument and cannot capture anything, so tests share state with
// their expansions through globals that must be set before the call. The fault tests first make a
// run without faults, then repeat it with one reply broken and compare the two.
template <host::Expand2 F>
host::Buffer run_with(host::BridgeConfig config) {
    return host::run_client(config, F);
}

template <host::Expand2 F>
Expansion expand(sim::Host& h, std::string_view attr, std::string_view item) {
    return h.expand_with(attr, item, &run_with<F>);
}

// Matches a part of the text, so callers need not know the handle numbers or other details that a
// recorded error may carry.
bool has_error(const Expansion& e, std::string_view part) {
    for (const auto& m : e.errors)
        if (m.find(part) != std::string::npos) return true;
    return false;
}

// Every token kind, nested groups, an invisible group, a doc comment.
constexpr std::string_view kItem =
    "/// doc \"q\"\n#[a] fn f<'a>(x: &'a u8) -> \u27E6 u8 \u27E7 { 1u8 + r#\"raw\"# + b'x' + 1.5e3 } ()";

// One request of each method the library sends.
TokenStream busy(TokenStream attr, TokenStream item) {
    std::string err;
    std::string text = text_of(item);
    TokenStream copy = item.clone();
    std::vector<host::TokenTree> trees = std::move(copy).into_trees();
    TokenStream out;
    out.append_trees(std::move(trees));
    std::optional<host::Literal> lit = host::Literal::from_str("-1", &err);
    host::Ident id = host::Ident::make("\u00E9t\u00E9", false, host::Span::call_site());
    std::optional<TokenStream> parsed = TokenStream::from_str("a + 1", &err);
    std::string debug = host::Span::call_site().debug();
    std::vector<TokenStream> streams;
    streams.push_back(std::move(*parsed));
    streams.push_back(std::move(attr));
    streams.push_back(std::move(item));
    out.append_streams(std::move(streams));
    std::vector<host::TokenTree> more;
    more.emplace_back(std::move(*lit));
    more.emplace_back(std::move(id));
    out.append_trees(std::move(more));
    // Releases on the normal path: a copy no longer needed, and the
    // temporary stream of a group printed as text.
    { TokenStream spare = out.clone(); }
    host::Group g = host::Group::make(host::Delimiter::Brace, std::move(out));
    text = text_of(g);
    return TokenStream::from_tree(std::move(g));
}

TEST(Driver, ServesEveryMethodAndLeavesNothingBehind) {
    sim::Host h;
    Expansion e = expand<busy>(h, "x", kItem);
    // Stops the test on failure, because the checks below rely on an output stream being there.
    ASSERT_EQ(e.outcome, Expansion::Outcome::Stream) << e.report() << e.panic;
    EXPECT_TRUE(e.clean()) << e.report();
    for (Method m : {Method::literal_from_str, Method::ts_drop, Method::ts_clone, Method::ts_from_str, Method::ts_to_string,
                     Method::ts_from_token_tree, Method::ts_concat_trees, Method::ts_concat_streams,
                     Method::ts_into_trees, Method::span_debug, Method::symbol_normalize_and_validate_ident})
        EXPECT_GE(e.count(m), 1u) << sim::method_name(static_cast<std::uint8_t>(m));
    EXPECT_FALSE(e.reply_in_library_buffer);
    // busy wraps everything in one brace group, so the output is a single tree however much was
    // appended.
    ASSERT_EQ(e.output.size(), 1u);
    EXPECT_EQ(e.output[0].kind, sim::Tree::Kind::Group);
    // The item's trees came back unchanged, twice (copy, then the original), with the literal and identifier.
    std::string text = e.text();
    EXPECT_NE(text.find("1u8 + r#\"raw\"# + b'x' + 1.5e3"), std::string::npos) << text;
    // The closing brace in the pattern proves that the literal and the identifier came last in the
    // group.
    EXPECT_NE(text.find("-1 \u00E9t\u00E9 }"), std::string::npos) << text;
}

TEST(Driver, TightAndFreshBuffersMakeNoDifference) {
    for (int mode = 0; mode < 2; ++mode) {
        sim::Options o;
        // The input consists of five four-byte handles, so 20 bytes hold it with no room to spare.
        // Mode 1 also gives replies fresh buffers, so the library must not rely on getting the
        // same storage back.
        o.input_capacity = 20;
        o.fresh_reply_buffers = mode == 1;
        sim::Host h(o);
        Expansion e = expand<busy>(h, "x", kItem);
        EXPECT_EQ(e.outcome, Expansion::Outcome::Stream) << e.panic;
        EXPECT_TRUE(e.clean()) << e.report();
    }
}

struct SweepFault {
    const char* name;
    // Built for request 1 as a placeholder; sweep copies the fault and sets the request number it
    // wants.
    Fault fault;
    const char* message;  // exact panic text; null: any text; "" : no text
};

// The table keeps c_str() pointers, so the two strings behind them are static as well and are
// initialised before it. As plain locals they would leave the pointers dangling after the first
// call.
const std::vector<SweepFault>& sweep_faults() {
    static const std::string unreachable = host::messages::unreachable;
    static const std::string none = host::messages::unwrap_none;
    static const std::vector<SweepFault> faults = {
        {"fail", Fault::fail(1, "boom"), "boom"},
        {"fail without text", Fault::fail_no_text(1), ""},
        {"status 2", Fault::bad_byte(1, Mark::Status, 2), unreachable.c_str()},
        {"option tag 2", Fault::bad_byte(1, Mark::Option, 2), unreachable.c_str()},
        {"result tag 2", Fault::bad_byte(1, Mark::Result, 2), unreachable.c_str()},
        {"tree kind 4", Fault::bad_byte(1, Mark::TreeKind, 4), unreachable.c_str()},
        {"delimiter 4", Fault::bad_byte(1, Mark::Delimiter, 4), unreachable.c_str()},
        {"literal kind 11", Fault::bad_byte(1, Mark::LitKind, 11), unreachable.c_str()},
        {"bool 2", Fault::bad_byte(1, Mark::Bool, 2), unreachable.c_str()},
        {"zero stream handle", Fault::zero_handle(1, Mark::StreamHandle), none.c_str()},
        {"zero span handle", Fault::zero_handle(1, Mark::SpanHandle), none.c_str()},
        {"last byte cut", Fault::truncate(1), nullptr},
        {"empty reply", Fault::truncate(1, 0), nullptr},
        {"invalid UTF-8", Fault::bad_utf8(1), nullptr},
    };
    return faults;
}

// Lets a caller check that the sweep really did something: a fault that does not fit is skipped
// silently, so a sweep that applied none would otherwise pass.
struct SweepResult {
    int applied = 0;        // faults that fitted their reply
    int drops = 0;          // ts_drop requests of the expansion
    // Counts pairs of fault and request, so two drops that each take five faults give 10.
    int drops_faulted = 0;  // faults that fitted the reply of a ts_drop
};

// Every request of one expansion, answered in turn with every kind of
// failure or broken reply: the expansion fails with the decoding panic (or
// the compiler's message), and no handle or buffer is left behind.
template <class Run>
SweepResult sweep(Run run) {
    // The run without faults supplies the number of requests to break, the method behind each one
    // and the panic to compare with. Request r of a faulted run is taken to be the same call as
    // request r here, so the expansion must behave the same on every run.
    sim::Host clean_host;
    const Expansion clean = run(clean_host);
    EXPECT_TRUE(clean.clean()) << clean.report();
    const std::uint32_t n = clean.total_requests();
    SweepResult result;
    result.drops = static_cast<int>(clean.count(Method::ts_drop));
    for (const SweepFault& f : sweep_faults()) {
        for (std::uint32_t r = 1; r <= n; ++r) {
            Fault fault = f.fault;
            // Requests are numbered from 1 but stored from 0, hence requests[r - 1] below: request
            // 1 is requests[0].
            fault.request = r;
            // Each pair of fault and request gets its own host, so handles or errors left by one
            // run cannot colour the next.
            sim::Host h(sim::Options::with(fault));
            Expansion e = run(h);
            // The simulator records this error when the reply has no such mark, for example a tree
            // kind in a reply that carries only text. Nothing was broken then, so the run proves
            // nothing and is not counted.
            if (has_error(e, "does not fit its reply")) continue;
            ++result.applied;
            if (clean.requests[r - 1].tag == static_cast<std::uint8_t>(Method::ts_drop)) ++result.drops_faulted;
            SCOPED_TRACE(std::string(f.name) + " at request " + std::to_string(r) + ", " +
                         clean.requests[r - 1].call);
            EXPECT_TRUE(e.clean()) << e.report();
            if (clean.outcome == Expansion::Outcome::Panic &&
                clean.requests[r - 1].tag == static_cast<std::uint8_t>(Method::ts_drop)) {
                // A release while the attribute's own panic unwinds is quiet:
                // that panic is the failure.
                EXPECT_EQ(e.outcome, Expansion::Outcome::Panic) << e.report();
                EXPECT_EQ(e.panic, clean.panic);
                continue;
            }
            // Null must be ruled out before the first character is read: null accepts any text,
            // while an empty string demands a panic without text.
            if (f.message && *f.message == 0) {
                EXPECT_EQ(e.outcome, Expansion::Outcome::PanicUnknown) << e.panic << e.report();
                continue;
            }
            EXPECT_EQ(e.outcome, Expansion::Outcome::Panic) << e.report();
            // Without a panic the text checks below would only add noise to the failure already
            // reported.
            if (e.outcome != Expansion::Outcome::Panic) continue;
            if (f.message) {
                EXPECT_EQ(e.panic, f.message);
            } else if (f.fault.kind == Fault::Kind::BadUtf8) {
                // Only the prefix is fixed; what follows describes the decoding error and depends
                // on the reply.
                EXPECT_TRUE(e.panic.starts_with(host::messages::unwrap_err_prefix)) << e.panic;
            } else {
                // Where a cut reply fails depends on which field lost its bytes, so the text
                // differs from request to request and is only required to exist.
                EXPECT_FALSE(e.panic.empty());
            }
        }
    }
    return result;
}

TEST(Driver, EveryFailureAndBrokenReplyEndsTheExpansionCleanly) {
    SweepResult r = sweep([](sim::Host& h) { return expand<busy>(h, "x", kItem); });
    // A lower bound, so that the sweep cannot pass by skipping nearly all of its faults.
    EXPECT_GT(r.applied, 60);
    // Five faults fit a ts_drop's empty success value: two failures, the
    // status byte, two cuts.
    EXPECT_GE(r.drops, 2);
    EXPECT_EQ(r.drops_faulted, 5 * r.drops);
}

// The same through the attribute itself, on expansions that end in each
// way: rewritten, compile errors (the unread item released after a bad
// argument; a bad item), the panic for another item kind, and with input
// streams kept for the output and released unused. Every ts_drop of each
// is faulted in turn like any other request.
TEST(Driver, EveryFailureAndBrokenReplyOfTheAttributeEndsItCleanly) {
    struct Input {
        const char* attr;
        const char* item;
    };
    int drops = 0;
    // The rows differ in how the expansion ends and in which input streams it keeps or releases,
    // since each path has its own places where a reply can fail. The last row puts f(x) into an
    // invisible group through the simulator's bracket notation.
    for (Input in : {Input{"a b", "fn h() {}"}, Input{"unix", "#[inline] pub fn f(x: u8) -> u8 { x + (1) }"},
                     Input{"all()", "fn g() { let = ; }"}, Input{"unix", "struct S(u8);"},
                     Input{"feature = \"x\"", "fn m<T: Clone>(t: &[T]) where T: Copy { m::<T>(t) }"},
                     // Empty groups, and groups that go back with their
                     // input (a fragment inside, or nothing to reprint).
                     Input{"unix", "fn e() { a(); b([]); }"},
                     Input{"unix", "fn e(x: u8) { m(); f(x); g(x, ()); h([x]); k({ x }); }"},
                     Input{"unix", "fn e(x: u8) { m(); ⟦f(x)⟧; g(x, ()); h([x]); k({ x }); l(x); }"}}) {
        SCOPED_TRACE(std::string(in.attr) + " / " + in.item);
        SweepResult r = sweep([&](sim::Host& h) { return h.expand(in.attr, in.item); });
        EXPECT_GT(r.applied, 0);
        // An expansion that drops nothing meets this as 0 == 0, which is why the drops of all rows
        // are added up and checked after the loop.
        EXPECT_EQ(r.drops_faulted, 5 * r.drops);
        drops += r.drops;
    }
    EXPECT_GE(drops, 2);
}

// A failed release of the unread item after a bad argument is no success:
// the compile errors are not returned, the compiler's failure is.
TEST(Driver, AFailedReleaseAfterABadArgumentFailsTheExpansion) {
    sim::Host clean_host;
    Expansion clean = clean_host.expand("a b", "fn h() {}");
    ASSERT_EQ(clean.outcome, Expansion::Outcome::Stream);
    // The faults below aim at ts_drop, so there must be exactly one: the release of the unread
    // item.
    ASSERT_EQ(clean.count(Method::ts_drop), 1u) << clean.report();
    struct Case {
        const char* name;
        Fault fault;
        Expansion::Outcome outcome;
        std::string panic;
    };
    // Each way the release can fail must show up as its own outcome. The empty reply fails at the
    // status byte, the first one read, hence length 0 and index 0 in its message.
    const Case cases[] = {
        {"failure with text", Fault::fail(1, "no such stream"), Expansion::Outcome::Panic, "no such stream"},
        {"failure without text", Fault::fail_no_text(1), Expansion::Outcome::PanicUnknown, ""},
        {"bad status", Fault::bad_byte(1, Mark::Status, 7), Expansion::Outcome::Panic, host::messages::unreachable},
        {"truncated reply", Fault::truncate(1, 0), Expansion::Outcome::Panic, host::messages::index_out_of_bounds(0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fault f = c.fault;
        // on() ties the fault to the release by method, so the test does not depend on where the
        // release falls among the requests.
        sim::Host h(sim::Options::with(f.on(Method::ts_drop)));
        Expansion e = h.expand("a b", "fn h() {}");
        EXPECT_EQ(e.outcome, c.outcome) << e.report();
        EXPECT_EQ(e.panic, c.panic);
        EXPECT_TRUE(e.clean()) << e.report();
    }
}

TEST(Driver, FaultsInTheExpansionsOwnInput) {
    for (int field = 0; field < 5; ++field) {
        sim::Options o;
        // Each of the five input fields is a handle, and a handle may not be 0, so zeroing any of
        // them gives the same panic.
        o.input.zero_field = field;
        sim::Host h(o);
        Expansion e = expand<busy>(h, "x", "y");
        EXPECT_EQ(e.outcome, Expansion::Outcome::Panic) << field;
        EXPECT_EQ(e.panic, host::messages::unwrap_none) << field;
        EXPECT_TRUE(e.clean()) << field << e.report();
        // The input fails to decode before busy runs, so no request goes out, not even to release
        // a stream decoded ahead of the zero field.
        EXPECT_EQ(e.total_requests(), 0u);
    }
    // No input at all, less than one field, and one byte short of the full 20. The text depends on
    // where reading stops, so it only has to exist.
    for (std::size_t len : {0u, 3u, 19u}) {
        sim::Options o;
        o.input.len = len;
        sim::Host h(o);
        Expansion e = expand<busy>(h, "x", "y");
        EXPECT_EQ(e.outcome, Expansion::Outcome::Panic) << len;
        EXPECT_FALSE(e.panic.empty());
        EXPECT_TRUE(e.clean()) << len << e.report();
    }
}

TokenStream clone_then_panic(TokenStream, TokenStream item) {
    TokenStream copy = item.clone();
    (void)text_of(copy);
    host::panic(std::string("late"));
}

TEST(Driver, APanicAfterRequestsRepliesInALibraryBuffer) {
    sim::Host h;
    Expansion e = expand<clone_then_panic>(h, "", "a b");
    EXPECT_EQ(e.outcome, Expansion::Outcome::Panic);
    EXPECT_EQ(e.panic, "late");
    // Unlike the normal replies checked in the other tests, this one must be written to a buffer
    // of the library's own.
    EXPECT_TRUE(e.reply_in_library_buffer);
    // The compiler's last buffer went back through its own drop: no leak, no misuse.
    EXPECT_TRUE(e.clean()) << e.report();
}

// The untouched attribute stream is released when the parameter goes away, which costs one
// ts_drop. The item costs nothing, as returning it passes its handle on.
TokenStream echo(TokenStream, TokenStream item) { return item; }
TokenStream nothing(TokenStream, TokenStream) { return TokenStream(); }

TEST(Driver, ReplyEncodings) {
    sim::Host h;
    Expansion e = expand<echo>(h, "", "a b");
    EXPECT_EQ(e.outcome, Expansion::Outcome::Stream);
    EXPECT_EQ(e.total_requests(), 1u);  // the attribute's ts_drop
    // With an empty attribute the item text starts at offset 13 of the simulated source, so a is
    // at 13..14 and b at 15..16. Other tests here rely on the same offset.
    EXPECT_EQ(e.render(), "Ident a @13..14\nIdent b @15..16\n");
    EXPECT_FALSE(e.reply_in_library_buffer);
    EXPECT_TRUE(e.clean()) << e.report();
    e = expand<nothing>(h, "", "a");
    // A stream without a handle comes back as Empty, which is distinct from a Stream with no
    // tokens in it.
    EXPECT_EQ(e.outcome, Expansion::Outcome::Empty);
    EXPECT_TRUE(e.clean()) << e.report();
}

TEST(Driver, TreesAHundredThousandGroupsDeepRoundTrip) {
    // Deep enough that one recursive call per level would risk overflowing the stack. echo passes
    // the item on by handle and never takes it apart, so the depth falls on the simulator's
    // lexing, comparing and printing.
    constexpr std::size_t depth = 100'000;
    std::string src = std::string(depth, '(') + "x" + std::string(depth, ')');
    sim::Host h;
    Expansion e = expand<echo>(h, "", src);
    ASSERT_EQ(e.outcome, Expansion::Outcome::Stream) << e.panic;
    EXPECT_TRUE(e.clean()) << e.report();
    EXPECT_EQ(e.text(), src);
}

// nested cannot capture, so it reaches the host and the place for the inner result through these;
// both must be set before it runs.
sim::Host* g_nested_host = nullptr;
Expansion* g_inner = nullptr;

TokenStream nested(TokenStream, TokenStream item) {
    host::Bridge* outer = host::BRIDGE_STATE;
    EXPECT_NE(outer, nullptr);
    *g_inner = expand<echo>(*g_nested_host, "", "inner");
    EXPECT_EQ(host::BRIDGE_STATE, outer);
    (void)text_of(item);  // still served by the outer expansion
    return item;
}

TEST(Driver, NestedRunsRestoreTheOuterBridge) {
    sim::Host h;
    Expansion inner;
    g_nested_host = &h;
    g_inner = &inner;
    Expansion e = expand<nested>(h, "", "outer");
    EXPECT_EQ(host::BRIDGE_STATE, nullptr);
    EXPECT_TRUE(e.clean()) << e.report();
    EXPECT_TRUE(inner.clean()) << inner.report();
    EXPECT_EQ(e.text(), "outer");
    EXPECT_EQ(inner.text(), "inner");
    // The single to_string made after the inner run must be counted for the outer expansion and
    // not for the inner one.
    EXPECT_EQ(e.count(Method::ts_to_string), 1u);
    EXPECT_EQ(inner.count(Method::ts_to_string), 0u);
}

// Carry a symbol and a raw handle from one expansion into the next.
// SymbolsAndHandlesDoNotOutliveTheirExpansion therefore has to run keep_symbol_and_handle before
// the two functions that use them.
host::Symbol g_symbol;
std::uint32_t g_second_id = 0;
host::Handle g_kept_handle = 0;

TokenStream keep_symbol_and_handle(TokenStream, TokenStream item) {
    g_symbol = host::Symbol::intern("kept");
    // release() gives up ownership without a ts_drop, so only the number survives here.
    g_kept_handle = item.clone().release();  // leaked on purpose into the next expansion
    return item;
}

TokenStream use_old_symbol(TokenStream, TokenStream item) {
    // Interned first, because the text() call below panics and would leave g_second_id unset.
    g_second_id = host::Symbol::intern("kept").raw();
    (void)g_symbol.text();
    return item;
}

TokenStream use_old_handle(TokenStream, TokenStream item) {
    TokenStream old(g_kept_handle);
    (void)text_of(old);
    return item;
}

TEST(Driver, SymbolsAndHandlesDoNotOutliveTheirExpansion) {
    sim::Host h;
    Expansion first = expand<keep_symbol_and_handle>(h, "", "a");
    EXPECT_TRUE(has_error(first, "leak: stream handle")) << first.report();  // the kept clone

    Expansion e = expand<use_old_symbol>(h, "", "a");
    // The same text gets a higher number than before. Were numbers used again, the old symbol
    // could silently name a new text instead of panicking.
    EXPECT_GT(g_second_id, g_symbol.raw());
    EXPECT_EQ(e.outcome, Expansion::Outcome::Panic);
    EXPECT_EQ(e.panic, host::messages::symbol_use_after_free);
    EXPECT_TRUE(e.clean()) << e.report();

    e = expand<use_old_handle>(h, "", "a");
    EXPECT_EQ(e.outcome, Expansion::Outcome::Panic);
    EXPECT_EQ(e.panic, "use-after-free in `proc_macro` handle");
    // clean() is not expected here, because the simulator records the misuse as an error of the
    // expansion.
    EXPECT_TRUE(has_error(e, "use of a consumed, dropped or unknown handle")) << e.report();
}

// The symbol ids of a thread run out. Wherever in a reply the last id is
// given, the expansion completes or panics with the overflow, and every
// handle in the reply is released (the trees after the text that found no id
// hold group streams). From then on every expansion panics, and cleanly; the
// symbol that took the last id is refused in the next expansion.
std::vector<host::Symbol> g_given;
std::vector<std::string> g_seen;

TokenStream read_into_trees(TokenStream, TokenStream item) {
    TokenStream out;
    out.append_trees(std::move(item).into_trees());
    return out;
}

// Takes ids until there are none.
TokenStream intern_to_the_end(TokenStream, TokenStream item) {
    for (int i = 0;; ++i) g_given.push_back(host::Symbol::intern("t" + std::to_string(i)));
    return item;
}

// A new text, then each symbol given before: what each reads as, or its panic.
TokenStream read_given(TokenStream, TokenStream item) {
    auto seen = [](auto f) {
        try {
            g_seen.emplace_back(f());
        } catch (host::Panic& p) {
            g_seen.emplace_back(p.message.text());
        }
    };
    seen([] { return host::Symbol::intern("new").text(); });
    for (host::Symbol s : g_given) seen([s] { return s.text(); });
    return item;
}

TEST(Driver, SymbolIdsRunOutCleanly) {
    host::Interner& symbols = host::interner();
    symbols.invalidate_all();
    const std::uint32_t before = symbols.id_base();
    constexpr std::uint32_t end = host::Interner::kExhausted;
    const std::string overflow = host::messages::symbol_overflow;
    // More texts than the ids left, with groups after most of them; read by
    // the attribute's forest and into a vector of trees.
    const char* item = "fn f(x: u8) -> u8 { let y = x + 1; g(y, [y]); { y } }";
    int completed = 0, overflowed = 0;
    for (std::uint32_t left = 1; left <= 24; ++left) {
        for (bool forest : {true, false}) {
            SCOPED_TRACE(std::to_string(left) + (forest ? " ids left, attribute" : " ids left, trees"));
            symbols.set_id_base_for_tests(end - left);
            sim::Host h;
            Expansion e = forest ? h.expand("unix", item) : expand<read_into_trees>(h, "unix", item);
            EXPECT_TRUE(e.clean()) << e.report();
            if (e.outcome == Expansion::Outcome::Stream) {
                ++completed;
                continue;
            }
            ++overflowed;
            ASSERT_EQ(e.outcome, Expansion::Outcome::Panic) << e.report();
            EXPECT_EQ(e.panic, overflow);
            Expansion next = h.expand("unix", "fn g() {}");
            EXPECT_EQ(next.panic, overflow);
            EXPECT_TRUE(next.clean()) << next.report();
        }
    }
    EXPECT_GT(completed, 0);
    EXPECT_GT(overflowed, 10);

    symbols.set_id_base_for_tests(end - 3);
    sim::Host h;
    Expansion e = expand<intern_to_the_end>(h, "", "a");
    EXPECT_EQ(e.panic, overflow);
    ASSERT_EQ(g_given.size(), 3u);
    EXPECT_EQ(g_given.back().raw(), end - 1);
    e = expand<read_given>(h, "", "a");
    EXPECT_EQ(e.outcome, Expansion::Outcome::Stream) << e.panic;
    const std::string stale = host::messages::symbol_use_after_free;
    EXPECT_EQ(g_seen, (std::vector<std::string>{overflow, stale, stale, stale}));
    symbols.set_id_base_for_tests(before);
}

// The request economy of appending, as (streams appended, requests expected).
int g_append_case = 0;

// g_append_case picks the setup; case 5 matches no label and so appends an empty list of streams
// and then an empty list of trees. Streams that are not moved are released when the function
// returns.
TokenStream appends(TokenStream attr, TokenStream item) {
    TokenStream target;
    std::vector<TokenStream> v;
    switch (g_append_case) {
        case 0: break;                                   // nothing into empty
        case 1: v.emplace_back(); break;                 // an empty stream into empty
        case 2: v.push_back(std::move(item)); break;     // one into empty: moves
        case 3:                                          // two into empty
            v.push_back(std::move(item));
            v.push_back(std::move(attr));
            break;
        case 4:                                          // one into a non-empty target
            target = std::move(attr);
            v.push_back(std::move(item));
            break;
    }
    target.append_streams(std::move(v));
    if (g_append_case == 5) target.append_trees({});  // no trees: nothing
    return target;
}

TEST(Driver, AppendingCostsOneRequestOrNone) {
    struct Case {
        int which;
        std::uint32_t concat_streams;
        const char* text;
    };
    // Each row gives the case, the concat requests allowed and the resulting text. A single stream
    // put into an empty target just changes hands, so case 2 costs nothing. Cases 3 and 4 join the
    // same two streams with one request each, and the order shows which came first: "i a" and "a
    // i".
    for (Case c : {Case{0, 0, ""}, Case{1, 0, ""}, Case{2, 0, "i"}, Case{3, 1, "i a"}, Case{4, 1, "a i"},
                   Case{5, 0, ""}}) {
        g_append_case = c.which;
        sim::Host h;
        Expansion e = expand<appends>(h, "a", "i");
        SCOPED_TRACE(c.which);
        EXPECT_EQ(e.count(Method::ts_concat_streams), c.concat_streams);
        EXPECT_EQ(e.count(Method::ts_concat_trees), 0u);
        EXPECT_EQ(e.text(), c.text);
        EXPECT_TRUE(e.clean()) << e.report();
    }
}

// Takes every group apart and builds it again from its trees; trees at the top level that are not
// groups are left out of the result.
TokenStream rebuild_groups(TokenStream, TokenStream item) {
    std::vector<host::TokenTree> trees = std::move(item).into_trees();
    TokenStream out;
    for (host::TokenTree& t : trees) {
        if (auto* g = std::get_if<host::Group>(&t)) {
            std::vector<host::TokenTree> inner = std::move(g->stream).into_trees();
            TokenStream s;
            s.append_trees(std::move(inner));
            host::Group copy = host::Group::make(g->delimiter, std::move(s));
            // make() chooses spans of its own, so the original ones are copied over to show in the
            // output that they survived the trip.
            copy.span = g->span;
            std::vector<host::TokenTree> one;
            one.emplace_back(std::move(copy));
            out.append_trees(std::move(one));
        }
    }
    return out;
}

TEST(Driver, RustAnalyzerMode) {
    sim::Host h(sim::Options::analyzer());
    Expansion e = expand<rebuild_groups>(h, "", "() {x}");
    ASSERT_EQ(e.outcome, Expansion::Outcome::Stream) << e.panic << e.report();
    EXPECT_TRUE(e.clean()) << e.report();
    // The empty group came without a stream and cost no request to iterate;
    // entire = close spans come back as they went.
    EXPECT_EQ(e.count(Method::ts_into_trees), 2u);
    EXPECT_EQ(e.render(),
              "Group Parenthesis @14..15 open @13..14 close @14..15\nGroup Brace @18..19 open @16..17 close @18..19\n"
              "  Ident x @17..18\n");
}

TEST(Driver, TheLibrarysOwnDescriptor) {
    std::string why;
    EXPECT_NE(sim::Host::find_attr(*sim::Host::library_decls(), &why), nullptr) << why;
    sim::Host h;
    Expansion e = h.expand("unix", "struct S;");
    EXPECT_EQ(e.outcome, Expansion::Outcome::Panic);
    EXPECT_EQ(e.panic, "not implemented");
    EXPECT_TRUE(e.clean()) << e.report();
}

TokenStream panics(TokenStream, TokenStream) { host::panic("shown?"); }

// The first expansion after a reset fixes whether panics inside expansions are reported. The
// second runs with the opposite setting, which must change nothing.
TEST(Driver, OnlyTheFirstExpansionsForceShowPanicsCounts) {
    for (bool first : {true, false}) {
        SCOPED_TRACE(first);
        // Makes the next expansion count as the first again, whatever earlier tests or the other
        // pass did. The reporter is set before that expansion, because the hook wraps the reporter
        // it finds.
        host::testing::reset_panic_hook_installation();
        std::vector<std::string> seen;
        host::set_panic_reporter([&](const host::PanicReport& r) { seen.emplace_back(r.message.text()); });
        sim::Options o;
        o.force_show_panics = first;
        sim::Host h(o);
        Expansion e = expand<panics>(h, "", "a");
        EXPECT_EQ(e.panic, "shown?");
        h.options().force_show_panics = !first;
        e = expand<panics>(h, "", "a");
        EXPECT_EQ(e.panic, "shown?");
        // Either both expansions report their panic or neither does; a count of 1 would mean that
        // the second setting was obeyed.
        EXPECT_EQ(seen.size(), first ? 2u : 0u);
        // Outside an expansion a panic always reaches the reporter it replaced.
        try {
            host::panic("outside");
        } catch (const host::Panic&) {
        }
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), "outside");
    }
    // The reporter holds a reference to seen, which is gone after the loop, so both the hook and
    // the reporter are reset before another test can panic.
    host::testing::reset_panic_hook_installation();
    host::set_panic_reporter({});
}

TEST(Driver, CompileErrorsAreFoundWithTheirSpans) {
    sim::Host h;
    // echo returns these invocations as plain tokens, and compile_errors() has to find them in the
    // output. The first message contains escapes for a quote, a newline and a combining accent,
    // which must come back decoded.
    Expansion e = expand<echo>(h, "", "fn\n  ::core::compile_error!{\"bad \\\"x\\\"\\n\\u{301}\"} ::core::compile_error!{\"\"}");
    ASSERT_TRUE(e.clean()) << e.report();
    std::vector<sim::CompileError> errs = e.compile_errors();
    ASSERT_EQ(errs.size(), 2u) << e.render();
    EXPECT_EQ(errs[0].message, "bad \"x\"\n\u0301");
    EXPECT_EQ(errs[0].start_at, "18..19 (3:3)");
    EXPECT_EQ(errs[0].end_at, "40..62 (3:25)");
    EXPECT_EQ(errs[1].message, "");
}

}  // namespace
}  // namespace quarnel
