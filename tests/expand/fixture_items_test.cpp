// Every annotated item of the rustc fixtures, expanded through the simulator
// with the rewrite's checked mode on: the direct print and the reference
// path (build, re-parse, build, re-parse) must agree on each one. The real
// compiler runs the fixtures with the plug-in, which takes the direct path
// only; this is where those same items are read back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/messages.h"
#include "tools/sim/host.h"
#include "tools/sim/lexer.h"

namespace quarnel {
namespace {

struct Annotated {
    std::string arg, item;
};

std::string slice(const std::string& src, const sim::SpanTable& spans, sim::Handle first, sim::Handle last) {
    const sim::SpanInfo* a = spans.find(first);
    const sim::SpanInfo* b = spans.find(last);
    if (!a || !b || b->hi < a->lo) return "";
    return src.substr(a->lo, b->hi - a->lo);
}

sim::Handle first_span(const sim::Tree& t) { return t.kind == sim::Tree::Kind::Group ? t.entire : t.span; }

// `#[asm_cfg(ARG)]` at any depth, and the item after it: up to its first
// brace group or `;` at the same level.
void collect(const std::string& src, const sim::SpanTable& spans, const sim::Trees& trees,
             std::vector<Annotated>* out) {
    std::vector<const sim::Trees*> pending{&trees};
    while (!pending.empty()) {
        const sim::Trees& ts = *pending.back();
        pending.pop_back();
        for (std::size_t i = 0; i < ts.size(); ++i) {
            const sim::Tree& t = ts[i];
            if (t.kind == sim::Tree::Kind::Group) pending.push_back(&t.inner);
            if (!(t.kind == sim::Tree::Kind::Punct && t.ch == '#') || i + 2 >= ts.size()) continue;
            const sim::Tree& attr = ts[i + 1];
            if (attr.kind != sim::Tree::Kind::Group || attr.delimiter != sim::Delimiter::Bracket ||
                attr.inner.size() != 2 || attr.inner[0].text != "asm_cfg" ||
                attr.inner[1].kind != sim::Tree::Kind::Group)
                continue;
            const sim::Tree& list = attr.inner[1];
            std::string arg = list.inner.empty()
                                  ? ""
                                  : slice(src, spans, first_span(list.inner.front()), first_span(list.inner.back()));
            std::size_t end = i + 2;
            while (end < ts.size()) {
                const sim::Tree& x = ts[end];
                if ((x.kind == sim::Tree::Kind::Group && x.delimiter == sim::Delimiter::Brace) ||
                    (x.kind == sim::Tree::Kind::Punct && x.ch == ';'))
                    break;
                ++end;
            }
            if (end == ts.size()) --end;
            std::string item = slice(src, spans, first_span(ts[i + 2]), first_span(ts[end]));
            // Items of macro_rules! bodies hold fragments ($x): not items yet.
            if (item.find('$') != std::string::npos || arg.find('$') != std::string::npos) continue;
            out->push_back({arg, item});
        }
    }
}

TEST(FixtureItems, EveryAnnotatedItemReadsBackTheSame) {
    std::size_t rewritten = 0;
    for (const auto& entry : std::filesystem::directory_iterator(QUARNEL_FIXTURES_DIR)) {
        if (entry.path().extension() != ".rs") continue;
        std::ifstream in(entry.path());
        std::stringstream ss;
        ss << in.rdbuf();
        std::string src = ss.str();
        sim::SpanTable spans;
        sim::LexOptions options;
        options.fixture_notation = false;
        sim::LexResult lexed = sim::lex(src, spans, options);
        if (!lexed.ok) continue;  // a fixture of the compiler's own lexer errors
        std::vector<Annotated> found;
        collect(src, spans, lexed.trees, &found);
        for (const Annotated& a : found) {
            sim::Host host;
            sim::Expansion e = host.expand(a.arg, a.item);
            std::string where = entry.path().filename().string() + ": #[asm_cfg(" + a.arg + ")] " +
                                a.item.substr(0, 80);
            EXPECT_TRUE(e.outcome != sim::Expansion::Outcome::Panic || e.panic != host::messages::unreachable)
                << where;
            EXPECT_TRUE(e.clean()) << where << "\n" << e.report();
            if (e.outcome == sim::Expansion::Outcome::Stream && e.compile_errors().empty()) ++rewritten;
        }
    }
    EXPECT_GT(rewritten, 100u);  // the extraction found the fixtures' functions
}

}  // namespace
}  // namespace quarnel
