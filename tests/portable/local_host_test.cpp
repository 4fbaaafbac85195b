// The portable path's local host, through its C entry, against a stand-in
// for the crate's Rust side (fake_rust.h): the same results as the direct
// path on every golden case, input streams handed back as they came, deep
// input, and every record the Rust side could get wrong refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/buffer.h"
#include "tests/host/fake_host.h"
#include "portable/local_host.h"
#include "tests/expand/case_file.h"
#include "tests/portable/fake_rust.h"
#include "tools/sim/host.h"

namespace quarnel::portable {
namespace {

using fake::FakeRust;

// The direct path's result and the portable path's, in one form.
std::string direct_result(std::string_view attr, std::string_view item) {
    sim::Host host;
    sim::Expansion e = host.expand(attr, item);
    switch (e.outcome) {
        case sim::Expansion::Outcome::Stream: return e.render();
        case sim::Expansion::Outcome::Empty: return "(empty)";
        case sim::Expansion::Outcome::Panic: return "panic: " + e.panic;
        case sim::Expansion::Outcome::PanicUnknown: return "panic without text";
        default: return "bad reply: " + e.report();
    }
}

std::string portable_result(FakeRust& rust, const FakeRust::Result& r) {
    switch (r.outcome.status) {
        case QUARNEL_EXPANDED: return r.outcome.output.slot == 0 ? "(empty)" : rust.render(r.output);
        case QUARNEL_FAILED: return "panic: " + r.message;
        default: return "panic without text";
    }
}

std::string errors_of(const FakeRust::Result& r) {
    std::string out;
    for (const std::string& e : r.errors) out += "\n  " + e;
    return out;
}

// Every golden case: the same tokens, spans, spacing, literals, errors and
// panics as the direct path, and no slot left behind.
TEST(PortableHost, GoldenCasesAsOnTheDirectPath) {
    int compared = 0;
    for (const auto& entry : std::filesystem::directory_iterator(QUARNEL_CASES_DIR)) {
        golden::CaseFile file;
        std::string error;
        ASSERT_TRUE(golden::read_case_file(entry.path().string(), &file, &error)) << error;
        for (const golden::Case& c : file.cases) {
            const std::string attr = c.get("arg"), item = c.get("item");
            FakeRust rust;
            FakeRust::Result r = rust.expand(attr, item);
            EXPECT_EQ(portable_result(rust, r), direct_result(attr, item)) << entry.path().filename() << ": " << c.name;
            EXPECT_TRUE(r.errors.empty()) << c.name << errors_of(r);
            ++compared;
        }
    }
    EXPECT_GT(compared, 400);
}

// Input streams go back as they came: a group the engine never opened with
// its stream's last handle (so the Rust side moves it, unread); an input
// group with its own spans as the group itself (only that keeps distinct
// delimiter spans: here a doc comment's); contents that go back unchanged
// after the engine read them through a clone as the input stream, which
// keeps a fragment's grouping.
TEST(PortableHost, InputStreamsGoBackAsTheyCame) {
    struct Case {
        const char* item;
        int unread = 0, originals = 0;
        const char* shows = "";  // in the rendering
    };
    const Case cases[] = {
        {"fn f() { m!(a b c); }", 1, 0},
        {"/// outer\nfn f() {}", 0, 1},
        {"fn f() -> i32 { \u27E6 1 + 2 \u27E7 * 3 }", 0, 0, "(input contents)"},
    };
    for (const Case& c : cases) {
        FakeRust rust;
        FakeRust::Result r = rust.expand("unix", c.item);
        ASSERT_EQ(r.outcome.status, QUARNEL_EXPANDED) << c.item << ": " << r.message;
        EXPECT_EQ(rust.render(r.output), direct_result("unix", c.item)) << c.item;
        EXPECT_EQ(rust.unread, c.unread) << c.item;
        EXPECT_EQ(rust.originals, c.originals) << c.item;
        EXPECT_NE(rust.render(r.output).find(c.shows), std::string::npos) << c.item;
        EXPECT_TRUE(r.errors.empty()) << c.item << errors_of(r);
    }
}

// Neither side recurses: the host reads and builds one level per call.
TEST(PortableHost, HundredThousandLevels) {
    constexpr int depth = 100'000;
    const std::string body = std::string(depth, '(') + "1" + std::string(depth, ')');
    FakeRust rust;
    FakeRust::Result r = rust.expand("unix", "fn f() { " + body + " }");
    ASSERT_EQ(r.outcome.status, QUARNEL_EXPANDED) << r.message;
    EXPECT_TRUE(r.errors.empty()) << errors_of(r);
    EXPECT_GT(rust.reads, depth);
    int nested = 0;
    std::vector<std::pair<const sim::Trees*, int>> pending{{&r.output, 0}};
    while (!pending.empty()) {
        auto [trees, d] = pending.back();
        pending.pop_back();
        nested = std::max(nested, d);
        for (const sim::Tree& t : *trees)
            if (t.kind == sim::Tree::Kind::Group) pending.push_back({&t.inner, d + 1});
    }
    EXPECT_GT(nested, depth);
}

// What the Rust side gets wrong ends the expansion with a failure, before a
// byte past its records is read.
TEST(PortableHost, BadRecordsAreRefused) {
    constexpr const char* malformed = "quarnel: the portable bridge received a malformed token record";
    struct Case {
        const char* name;
        std::function<void(std::vector<quarnel_tree>&, std::string&)> tamper;
    };
    auto first = [](std::uint8_t kind, auto change) {
        return [=](std::vector<quarnel_tree>& trees, std::string& text) {
            for (quarnel_tree& t : trees)
                if (t.kind == kind) return change(t, text);
        };
    };
    const Case cases[] = {
        {"text past the end",
         first(2, [](quarnel_tree& t, std::string& text) { t.text = static_cast<std::uint32_t>(text.size()); })},
        {"text range overflows", first(2, [](quarnel_tree& t, std::string&) { t.text_len = 0xFFFFFFFFu; })},
        {"slot out of sequence", first(0, [](quarnel_tree& t, std::string&) { t.stream += 7; })},
        {"slot reused", first(0, [](quarnel_tree& t, std::string&) { t.stream = 1; })},
        {"span zero", first(1, [](quarnel_tree& t, std::string&) { t.span = 0; })},
        {"group span zero", first(0, [](quarnel_tree& t, std::string&) { t.close = 0; })},
        {"unknown kind", first(2, [](quarnel_tree& t, std::string&) { t.kind = 9; })},
        {"unknown delimiter", first(0, [](quarnel_tree& t, std::string&) { t.detail = 4; })},
        {"flag not a boolean", first(1, [](quarnel_tree& t, std::string&) { t.flag = 2; })},
        {"punct not punctuation", first(1, [](quarnel_tree& t, std::string&) { t.detail = 'a'; })},
    };
    for (const Case& c : cases) {
        FakeRust rust;
        rust.tamper_read = c.tamper;
        FakeRust::Result r = rust.expand("unix", "pub fn f(x: u8) -> u8 { x }");
        EXPECT_EQ(r.outcome.status, QUARNEL_FAILED) << c.name;
        EXPECT_EQ(r.message, malformed) << c.name;
    }
    // No records at all (and no address for them) is an empty stream, not a fault.
    FakeRust rust;
    rust.tamper_read = [](std::vector<quarnel_tree>& trees, std::string&) { trees.clear(); trees.shrink_to_fit(); };
    FakeRust::Result r = rust.expand("unix", "fn f() {}");
    EXPECT_EQ(portable_result(rust, r), direct_result("", ""));
}

// A panic on the Rust side, or in the engine, ends the expansion with its
// message; a payload that is no text stays one.
TEST(PortableHost, PanicsKeepTheirMessage) {
    struct Case {
        const char* name;
        std::vector<FakeRust::StatusFault> faults;
        const char* item;
        std::uint32_t status;
        const char* message;
    };
    const Case cases[] = {
        {"engine", {}, "struct S;", QUARNEL_FAILED, "not implemented"},
        {"read", {{"read", 2, QUARNEL_PANICKED, "boom in read"}}, "fn f() { 1 }", QUARNEL_FAILED, "boom in read"},
        {"build", {{"build", 1, QUARNEL_PANICKED, "boom in build"}}, "fn f() {}", QUARNEL_FAILED, "boom in build"},
        {"release", {{"release", 1, QUARNEL_PANICKED, "boom in release"}}, "fn f() { g() }", QUARNEL_FAILED,
         "boom in release"},
        {"no text", {{"build", 1, QUARNEL_PANICKED_UNKNOWN, ""}}, "fn f() {}", QUARNEL_FAILED_UNKNOWN, ""},
        {"refused where nothing is", {{"read", 1, QUARNEL_REFUSED, "?"}}, "fn f() {}", QUARNEL_FAILED,
         "quarnel: the portable bridge received a malformed token record"},
    };
    for (const Case& c : cases) {
        FakeRust rust;
        rust.status_faults = c.faults;
        FakeRust::Result r = rust.expand("unix", c.item);
        EXPECT_EQ(r.outcome.status, c.status) << c.name;
        EXPECT_EQ(r.message, c.message) << c.name;
    }
}

// Every request of the bridge's table, written by hand (the engine sends
// only some of them today), and the reply the host gives, as rustc would.
TEST(PortableHost, ServesEveryRequest) {
    using host::fake::Bytes;
    using host::fake::hex;
    FakeRust rust;
    rust.with_inputs("unix", "fn f() { 1 }", [&](const quarnel_rust_side& side, const quarnel_expansion& in) {
        LocalHost local(side);
        const host::Handle attr = local.adopt(in.attr), item = local.adopt(in.item);
        local.set_call_site(in.call_site);
        auto ask = [&](const Bytes& request) {
            host::OwnedBuffer buf;
            buf.write_bytes(request.data(), request.size());
            host::OwnedBuffer reply(local.dispatch(buf.take()));
            return Bytes(reply.bytes());
        };
        auto handle_of = [](const Bytes& reply, std::size_t at) {
            host::Reader r(std::span<const std::uint8_t>(reply).subspan(at));
            return r.read_u32();
        };
        const auto ts_drop = [](host::Handle h) { return Bytes{5}.u32(h); };
        sim::Handle unix_span = 0;  // the argument's one token, bytes 10..14
        for (sim::Handle h = 1; h < rust.spans.next(); ++h)
            if (const sim::SpanInfo* i = rust.spans.find(h); i && i->lo == 10 && i->hi == 14) unix_span = h;

        EXPECT_EQ(hex(ask(Bytes{10}.u32(item))), hex(Bytes{0}.text("fn f() { 1 }"))) << "ts_to_string";
        EXPECT_EQ(hex(ask(Bytes{15}.u32(in.call_site))), hex(Bytes{0}.text("call_site"))) << "span_debug";
        EXPECT_EQ(hex(ask(Bytes{3}.text("-1"))), hex(Bytes{0, 0, 2}.text("-1").u8(1).u32(in.call_site)))
            << "literal_from_str, a negative number";
        EXPECT_EQ(hex(ask(Bytes{3}.text("r#\"x\"#suf"))),
                  hex(Bytes{0, 0, 5, 1}.text("x").u8(0).text("suf").u32(in.call_site)))
            << "literal_from_str, raw with a suffix";
        EXPECT_EQ(hex(ask(Bytes{3}.text("- 1"))), hex(Bytes{0, 1}.text("not a literal"))) << "literal_from_str refused";
        EXPECT_EQ(hex(ask(Bytes{31}.text("e\u0301t\u00E9"))), hex(Bytes{0, 0}.text("\u00E9t\u00E9")))
            << "symbol_normalize_and_validate_ident: NFC";
        EXPECT_EQ(hex(ask(Bytes{31}.text("a\u00E9-b"))), hex(Bytes{0, 1})) << "not an identifier";

        // ts_from_str, ts_concat_streams, ts_into_trees of the result.
        Bytes parsed = ask(Bytes{9}.text("a + 1"));
        ASSERT_EQ(parsed.size(), 6u);
        ASSERT_EQ(parsed[1], 0);
        Bytes refused = ask(Bytes{9}.text("a \"open"));
        EXPECT_EQ(refused[0], 0);
        EXPECT_EQ(refused[1], 1) << "ts_from_str refused: " << hex(refused);
        host::Handle attr_copy = handle_of(ask(Bytes{6}.u32(attr)), 1);  // ts_clone: no call into the Rust side
        EXPECT_EQ(rust.releases, 0);
        Bytes joined = ask(Bytes{13}.u8(1).u64(2).u32(handle_of(parsed, 2)).u32(attr_copy));
        ASSERT_EQ(joined.size(), 5u);
        Bytes trees = ask(Bytes{14}.u32(handle_of(joined, 1)));
        EXPECT_EQ(hex(trees), hex(Bytes{0}.u64(4)
                                      .u8(2).text("a").u8(0).u32(rust.call_site)
                                      .u8(1).u8('+').u8(0).u32(rust.call_site)
                                      .u8(3).u8(2).text("1").u8(1).u32(rust.call_site)
                                      .u8(2).text("unix").u8(0).u32(unix_span)))
            << "ts_into_trees of the joined stream";
        EXPECT_EQ(rust.joins, 1);

        // ts_from_token_tree and ts_concat_trees with a base.
        Bytes one = ask(Bytes{11}.u8(1).u8('#').u8(1).u32(in.call_site));
        ASSERT_EQ(one.size(), 5u);
        Bytes more = ask(Bytes{12}.u8(0).u32(handle_of(one, 1)).u64(1).u8(2).text("x").u8(1).u32(in.call_site));
        ASSERT_EQ(more.size(), 5u);
        EXPECT_EQ(hex(ask(Bytes{10}.u32(handle_of(more, 1)))), hex(Bytes{0}.text("#r#x")));

        // The last handle of a slot releases it; a handle given up is gone.
        EXPECT_EQ(hex(ask(ts_drop(attr))), hex(Bytes{0}));
        EXPECT_EQ(hex(ask(ts_drop(handle_of(more, 1)))), hex(Bytes{0}));
        EXPECT_EQ(rust.releases, 2);
        const Bytes gone = Bytes{1, 0}.text("use-after-free in `proc_macro` handle");
        EXPECT_EQ(hex(ask(ts_drop(attr))), hex(gone)) << "a handle given up";
        EXPECT_EQ(hex(ask(ts_drop(0))), hex(Bytes{1, 0}.text("called `Option::unwrap()` on a `None` value")));
        EXPECT_EQ(hex(ask(ts_drop(999))), hex(gone)) << "a handle never given out";
        EXPECT_EQ(hex(ask(Bytes{7})), hex(Bytes{1, 0}.text("internal error: entered unreachable code")))
            << "a method the library never sends";
        EXPECT_EQ(hex(ask(Bytes{5, 1})), hex(Bytes{1, 0}.text("range end index 4 out of range for slice of length 1")))
            << "a request cut short";
        EXPECT_EQ(hex(ask(ts_drop(item))), hex(Bytes{0}));
    });
}

}  // namespace
}  // namespace quarnel::portable
