// The portable path's local host, through its C entry, against a stand-in
// for the crate's Rust side (fake_rust.h): the same results as the direct
// path on every golden case, input streams handed back as they came, deep
// input, and every record the Rust side could get wrong refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/bridge.h"
#include "host/client.h"
#include "host/token_objects.h"
#include "portable/local_host.h"
#include "tests/expand/case_file.h"
#include "tests/portable/fake_rust.h"
#include "tests/sim/text_of.h"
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
        {"text past the end", first(2, [](quarnel_tree& t, std::string& text) { t.text = static_cast<std::uint32_t>(text.size()); })},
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

// The requests the engine sends today are a few of the methods; the host
// serves each of them (one expansion that sends every one, on run_client).
host::TokenStream every_method(host::TokenStream attr, host::TokenStream item) {
    std::string err;
    std::string text = test::text_of(item);
    host::TokenStream copy = item.clone();
    std::vector<host::TokenTree> trees = std::move(copy).into_trees();
    host::TokenStream out;
    out.append_trees(std::move(trees));
    std::optional<host::Literal> negative = host::Literal::from_str("-1", &err);
    std::optional<host::Literal> refused = host::Literal::from_str("- 1", &err);
    host::Ident normal = host::Ident::make("e\u0301t\u00E9", false, host::Span::call_site());
    std::optional<host::TokenStream> parsed = host::TokenStream::from_str("a + 1", &err);
    std::string debug = host::Span::call_site().debug();
    std::vector<host::TokenStream> streams;
    streams.push_back(std::move(*parsed));
    streams.push_back(std::move(attr));
    streams.push_back(host::TokenStream::from_tree(host::Literal::string(text + "|" + debug)));
    out.append_streams(std::move(streams));
    std::vector<host::TokenTree> more;
    more.emplace_back(std::move(*negative));
    more.emplace_back(normal);
    more.emplace_back(host::Literal::string(refused ? "accepted" : "refused"));
    out.append_trees(std::move(more));
    return out;
}

host::Buffer run_every_method(host::BridgeConfig config) { return host::run_client(config, every_method); }

TEST(PortableHost, ServesEveryMethod) {
    FakeRust rust;
    sim::Trees output;
    rust.with_inputs("unix", "fn f() { 1 }", [&](const quarnel_rust_side& side, const quarnel_expansion& in) {
        LocalHost local(side);
        host::Handle attr = local.adopt(in.attr), item = local.adopt(in.item);
        local.set_call_site(in.call_site);
        host::OwnedBuffer request;
        for (std::uint32_t v : {in.def_site, in.call_site, in.mixed_site, attr, item}) request.write_u32(v);
        host::OwnedBuffer reply(run_every_method(host::BridgeConfig{request.take(), local.closure(), false}));
        host::Reader r(reply.bytes());
        ASSERT_EQ(r.read_u8(), 0);
        auto out = host::wire::read_optional_handle(r);
        ASSERT_TRUE(out);
        quarnel_stream_ref ref = local.hand_over(*out);
        ASSERT_TRUE(ref.take);
        output = sim::Trees();
        quarnel_trees read{};
        quarnel_text text{};
        ASSERT_EQ(side.read(side.ctx, ref, &read, &text), QUARNEL_OK);
        ASSERT_EQ(read.count, 12u);
        auto at = [&](std::size_t i) {
            const quarnel_tree& t = read.trees[i];
            return std::string(reinterpret_cast<const char*>(read.text) + t.text, t.text_len);
        };
        EXPECT_EQ(at(0), "fn");
        EXPECT_EQ(at(4), "a");
        EXPECT_EQ(at(7), "unix");
        EXPECT_EQ(at(8), "\"fn f() { 1 }|call_site\"");
        EXPECT_EQ(at(9), "-1");
        EXPECT_EQ(at(10), "\u00E9t\u00E9");  // NFC
        EXPECT_EQ(at(11), "\"refused\"");
        EXPECT_EQ(side.release(side.ctx, ref.slot, &text), QUARNEL_OK);
    });
}

}  // namespace
}  // namespace quarnel::portable
