// The shapes of printed token text, and the expansions that rely on them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tokens/shape.h"
#include "tools/sim/host.h"
#include "tools/sim/lexer.h"

namespace quarnel {
namespace {

using tokens::ShapeKind;
using tokens::ShapeNode;

// A shape written compactly: groups with their delimiters (`?` after the
// opening one when the group held a plain comment), `i` an identifier, `l`
// a literal, punctuation as itself. "FAIL" when the text does not lex.
std::string shape_of(std::string_view text) {
    std::vector<ShapeNode> s;
    if (!tokens::lex_shape(text, s)) return "FAIL";
    std::string out;
    std::vector<std::uint32_t> ends;
    std::vector<char> closers;
    for (std::uint32_t i = 0; i <= s.size(); ++i) {
        while (!ends.empty() && ends.back() == i) {
            out += closers.back();
            ends.pop_back();
            closers.pop_back();
        }
        if (i == s.size()) break;
        const ShapeNode& n = s[i];
        switch (n.kind) {
        case ShapeKind::Group:
            out += "({[ "[static_cast<int>(n.delim)];
            if (n.opaque) out += '?';
            ends.push_back(n.end);
            closers.push_back(")}] "[static_cast<int>(n.delim)]);
            break;
        case ShapeKind::Punct: out += n.ch; break;
        case ShapeKind::Ident: out += 'i'; break;
        case ShapeKind::Literal: out += 'l'; break;
        }
    }
    return out;
}

TEST(Shape, LexesTokenText) {
    struct Case {
        const char* text;
        const char* shape;
    };
    const Case cases[] = {
        // Groups.
        {"", ""},
        {"() [] {}", "()[]{}"},
        {"f(a, b[c], { d })", "i(i,i[i],{i})"},
        {"  \n\t ", ""},
        // Delimiters inside literals are not delimiters.
        {R"x(("(", ")", '{', '}', b'[', b"]"))x", "(l,l,l,l,l,l)"},
        {R"x(r#")"# r##"a"#b"## br"}" br#"{"# cr#")"# c"(" r"\")x", "lllllll"},
        {R"x("a\"(" "\\" "x"suffix)x", "lll"},
        // Characters and lifetimes.
        {R"x('a' '\'' '\\' '\u{1F600}' '\n' 'é' ' ')x", "lllllll"},
        {"'a 'static 'r#a", "'i'i'i"},
        {"<'a>(x: &'a str)", "<'i>(i:&'ii)"},
        {"'outer: loop { break 'outer; }", "'i:i{i'i;}"},
        {"b'x' b'\\'' b'\\\\'", "lll"},
        // Numbers.
        {"1 1. 1.0 1e5 1E+5 1.5e-3f64 1_000u32 0x1F_u32 0b1010 0o7 2.5f32 1e_5", "llllllllllll"},
        {"1..2 1..=2", "l..ll..=l"},
        {"x.0.1", "i.l"},
        {"1.max(2)", "l.i(l)"},
        {"t.0 .1", "i.l.l"},
        // Identifiers.
        {"r#type r b c br cr _ é ﬁ x1", "iiiiiiiiii"},
        {"$crate", "$i"},
        // Comments: doc comments are the attributes they stand for.
        {"/// doc (\nfn", "#[i=l]i"},
        {"//! doc {", "#![i=l]"},
        {"/** doc ( */ x", "#[i=l]i"},
        {"/*! doc */", "#![i=l]"},
        {"/** a /* b */ c */", "#[i=l]"},
        {"//// plain (\nx", "i"},
        {"/*** plain */ /**/ x", "i"},
        {"( // plain\n)", "(?)"},
        {"[ /* a /* nested ) */ b */ ]", "[?]"},
        // Punctuation, one character each.
        {"a::b -> c => d += e", "i::i->i=>i+=i"},
        {"#![x] #[y] ?Sized ~ @ ^ % |", "#![i]#[i]?i~@^%|"},
        // Not token text.
        {"(", "FAIL"},
        {")", "FAIL"},
        {"(]", "FAIL"},
        {"\"open", "FAIL"},
        {"r#\"open\"", "FAIL"},
        {"/* open", "FAIL"},
        {"b'ab'", "FAIL"},
        {"`", "FAIL"},
        {"\\", "FAIL"},
    };
    for (const Case& c : cases) EXPECT_EQ(shape_of(c.text), std::string(c.shape)) << c.text;
}

// What rustc 1.95 printed for a stream of the groups of an item (a stream
// built from the groups themselves, as the library sends them).
TEST(Shape, LexesWhatRustcPrinted) {
    const char* printed = R"rs([doc = " doc \"quoted\" \\ back"] () () (s: &'a str) ()
{
    //! inner doc
    let _c =
    ('a', '\'', '\u{1F600}', b'[', "(", '{', r#")"#, br"]", c"x", cr#"}"#, 1.,
    1.0, 1e5, 0x1F_u32, 1..2); let t = ((1, (2, 3)), 4); let _ = t.0.1; let
    r#type = 1; let _ = r#type; let é = 2; let _ = é; 'outer: loop
    { break 'outer; } let _v: [u8; 0] = []; let _ = -1; let _ = - 1; let _ =
    x!{}; s.len(); ()
})rs";
    EXPECT_EQ(shape_of(printed),
              "[i=l]()()(i:&'ii)(){#![i=l]ii=(l,l,l,l,l,l,l,l,l,l,l,l,l,l,l..l);ii=((l,(l,l)),l);ii=i.l;ii=l;ii=i;"
              "ii=l;ii=i;'i:i{i'i;}ii:[i;l]=[];ii=-l;ii=-l;ii=i!{};i.i();()}");
}

// The token trees a shape should name: invisible groups are their bare
// contents, as they print.
std::string expected_shape(const sim::Trees& top) {
    std::string out;
    struct Level {
        const sim::Trees* trees;
        std::size_t next;
        char close;
    };
    std::vector<Level> stack{{&top, 0, 0}};
    while (!stack.empty()) {
        Level& l = stack.back();
        if (l.next == l.trees->size()) {
            if (l.close) out += l.close;
            stack.pop_back();
            continue;
        }
        const sim::Tree& t = (*l.trees)[l.next++];
        switch (t.kind) {
        case sim::Tree::Kind::Group: {
            int d = static_cast<int>(t.delimiter);
            if (t.delimiter != sim::Delimiter::None) out += "({["[d];
            stack.push_back({&t.inner, 0, t.delimiter == sim::Delimiter::None ? '\0' : ")}]"[d]});
            break;
        }
        case sim::Tree::Kind::Punct: out += t.ch; break;
        case sim::Tree::Kind::Ident: out += 'i'; break;
        case sim::Tree::Kind::Literal: out += 'l'; break;
        }
    }
    return out;
}

// Every file of the rustc fixtures, as the simulator lexes it and then
// prints it in either compiler's way, lexes back to the trees it came from.
TEST(Shape, AgreesWithTheTreesOfEveryFixtureFile) {
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(QUARNEL_FIXTURES_DIR)) {
        if (entry.path().extension() != ".rs") continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        sim::SpanTable spans;
        sim::LexResult lexed = sim::lex(text.str(), spans);
        ASSERT_TRUE(lexed.ok) << entry.path() << ": " << lexed.error;
        std::string want = expected_shape(lexed.trees);
        for (bool analyzer : {false, true}) {
            std::string printed = sim::print_stream(lexed.trees, analyzer);
            EXPECT_EQ(shape_of(printed), want) << entry.path() << (analyzer ? " (rust-analyzer)" : " (rustc)");
        }
        ++files;
    }
    EXPECT_GT(files, 10);
}

// Items where predictions are made, checked and dropped: the compiler's mode
// (empty groups with streams, printed text) must give exactly what
// rust-analyzer's mode gives, where no group is ever printed.
TEST(EmptyGroups, PredictionsChangeNoOutput) {
    const char* calls = "a(); b(); c(); d();";  // found empty, then the rest printed
    struct Case {
        const char* name;
        std::string item;
    };
    const Case cases[] = {
        {"delimiters in literals",
         std::string("fn f() { ") + calls + R"rs( let _ = ("(", ")", '{', r#"}"#, b'[', b"]", '\'', '\\');
             g([], {}, ()); })rs"},
        {"doc comments", std::string("/// (\nfn f() {\n") + calls + "\n    //! {\n    /// [\n    let x = { () };\n}"},
        {"lifetimes and labels",
         std::string("fn f<'a>(x: &'a ()) { ") + calls + " 'l: loop { break 'l; } let _: &'a () = x; h(()); }"},
        {"numbers", std::string("fn f() { ") + calls + " let _ = (x.0.1, 1..2, 1., 0x1F_u32, 1e5, r#type); g(); }"},
        // A group holding only an empty invisible group prints as empty.
        {"empty invisible groups", std::string("fn f() { ") + calls + " g(⟦⟧); let _ = [⟦⟧]; {⟦⟧} }"},
        // An invisible group prints as its contents: the shape of the group
        // around it does not match, and what is inside is read.
        {"invisible groups", std::string("fn f() { ") + calls + " let _ = (⟦3 + 4⟧) * 2; let _ = [⟦()⟧, ⟦{ () }⟧]; }"},
        {"invisible block", std::string("fn f() { ") + calls + " ⟦{ (); [] }⟧ }"},
        // Errors after the groups were printed, inside groups read and
        // inside groups known to be empty.
        {"error in a printed group", std::string("fn f() { ") + calls + " g(1 +); }"},
        {"error after an empty group", std::string("fn f() { ") + calls + " let x = () (); }"},
        {"empty group where something is needed", std::string("fn f() { ") + calls + " if () {} else ( ) }"},
        {"error in the signature", "fn f(a: (), b: [(); 0]) -> () where () : { a(); b(); c(); }"},
        // The unread groups printed with the group read next; or alone
        // when that one is invisible.
        {"printed with the next group", "fn f(x: u8) { m(); f(x); g(x, ()); h([x]); k({ x }); if x == 0 { l(); } }"},
        {"printed with the next group, empty", "fn f(x: u8) { m(); n(); g(x, ()); h([x]); k({ x }); }"},
        {"printed before an invisible group", "fn f(x: u8) { m(); ⟦f(x, ())⟧; g(x, ()); h([x]); k({ x }); l(x); }"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Host rustc;
        sim::Host analyzer(sim::Options::analyzer());
        sim::Expansion r = rustc.expand("unix", c.item);
        sim::Expansion a = analyzer.expand("unix", c.item);
        EXPECT_TRUE(r.clean()) << r.report();
        EXPECT_TRUE(a.clean()) << a.report();
        EXPECT_GT(r.count(sim::Method::ts_to_string), 0u) << r.report();
        ASSERT_EQ(r.outcome, a.outcome) << r.panic << " / " << a.panic;
        EXPECT_EQ(r.text(), a.text());
        auto re = r.compile_errors(), ae = a.compile_errors();
        ASSERT_EQ(re.size(), ae.size()) << r.text();
        for (std::size_t i = 0; i < re.size(); ++i) {
            EXPECT_EQ(re[i].message, ae[i].message);
            EXPECT_EQ(re[i].start_at, ae[i].start_at);
        }
    }
}

}  // namespace
}  // namespace quarnel
