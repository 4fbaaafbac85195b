// The printer on hand-built forests: the marks the parser leaves (operator
// spacing, verbatim groups, split floats, joined negative literals) and the
// handling of invisible groups, without a compiler behind it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expand/printer.h"
#include "tokens/forest.h"

namespace quarnel::expand {
namespace {

using tokens::Delimiter;
using tokens::LitKind;

host::Span sp(std::uint32_t h) { return host::Span{h}; }

Node punct(char c, bool joint, bool out_joint, std::uint32_t span) {
    Node n;
    n.kind = Kind::Punct;
    n.ch = c;
    n.joint = joint;
    n.out_joint = out_joint;
    n.span = sp(span);
    return n;
}

Node ident(const char* text, std::uint32_t span) {
    Node n;
    n.kind = Kind::Ident;
    n.sym = host::Symbol::intern(text);
    n.kw = tokens::classify(text);
    n.span = sp(span);
    return n;
}

Node literal(LitKind k, const char* sym, std::uint32_t span) {
    Node n;
    n.kind = Kind::Literal;
    n.lit = k;
    n.sym = host::Symbol::intern(sym);
    n.span = sp(span);
    return n;
}

Node group(Delimiter d, std::uint32_t open, std::uint32_t close, std::uint32_t entire, bool verbatim = false) {
    Node n;
    n.kind = Kind::Group;
    n.delim = d;
    n.open = sp(open);
    n.close = sp(close);
    n.span = sp(entire);
    n.verbatim = verbatim;
    return n;
}

// A compact rendering of a forest: `:J@5` punctuation with spacing, `a@3`
// identifiers, `Integer"1"@4` literals, groups as `(@o,c,e ... )` with the
// three spans, `⟦ ... ⟧` for invisible ones, `(unread@e)` for an unread group.
std::string show(const Forest& f) {
    std::string out;
    struct Frame {
        std::uint32_t next;
        char close;
    };
    std::vector<Frame> stack{{f[0].first, 0}};
    while (!stack.empty()) {
        Frame& top = stack.back();
        const Node& n = f[top.next];
        if (n.kind == Kind::End) {
            if (top.close) out += std::string(1, top.close) + " ";
            stack.pop_back();
            continue;
        }
        top.next++;
        auto span = [](host::Span s) { return std::to_string(s.handle); };
        switch (n.kind) {
        case Kind::Group: {
            static const char* open[] = {"(", "{", "[", "<<"};
            static const char close[] = {')', '}', ']', '>'};
            auto d = static_cast<int>(n.delim);
            std::string spans = std::string("@").append(span(n.open)) + "," + span(n.close) + "," + span(n.span);
            if (!n.loaded) {
                out += std::string(open[d]) + "unread" + spans + close[d] + " ";
            } else {
                out += std::string(open[d]) + spans + " ";
                stack.push_back(Frame{n.first, close[d]});
            }
            break;
        }
        case Kind::Punct:
            out += std::string(1, n.ch) + (n.joint ? "J" : "A") + "@" + span(n.span) + " ";
            break;
        case Kind::Ident:
            out += std::string(n.sym.text()) + "@" + span(n.span) + " ";
            break;
        case Kind::Literal:
            out += (n.lit == LitKind::Integer ? "Integer\"" : n.lit == LitKind::Float ? "Float\"" : "Lit\"") +
                   std::string(n.sym.text()) + "\"@" + span(n.span) + " ";
            break;
        case Kind::End:
            break;
        }
    }
    if (!out.empty()) out.pop_back();
    return out;
}

// Node indices in source order (groups before their contents, no End
// sentinels), with the delimited group each lies in.
struct Place {
    std::uint32_t node, scope;
};
std::vector<Place> in_order(const Forest& f) {
    std::vector<Place> out;
    struct Frame {
        std::uint32_t next, scope;
    };
    std::vector<Frame> stack{{f[0].first, 0}};
    while (!stack.empty()) {
        Frame& top = stack.back();
        std::uint32_t i = top.next;
        if (f[i].kind == Kind::End) {
            stack.pop_back();
            continue;
        }
        top.next++;
        out.push_back({i, top.scope});
        if (f[i].kind == Kind::Group && f[i].loaded) {
            std::uint32_t scope = f[i].delim == Delimiter::None ? top.scope : i;
            stack.push_back(Frame{f[i].first, scope});
        }
    }
    return out;
}

// The cursor at the k-th node in source order, or at the end of the whole
// stream for k == size.
Cursor cursor_at(const Forest& f, std::size_t k) {
    std::vector<Place> all = in_order(f);
    if (k >= all.size()) return Cursor{f[0].end, 0};
    return Cursor{all[k].node, all[k].scope};
}

std::string print_all(Forest& src) {
    tokens::StreamPool pool;
    Forest out(pool);
    ForestBuilder b(out);
    print_range(src, Range{Cursor{src[0].first, 0}, Cursor{src[0].end, 0}}, b);
    b.finish();
    return show(out);
}

std::string print_part(Forest& src, std::size_t from, std::size_t to) {
    tokens::StreamPool pool;
    Forest out(pool);
    ForestBuilder b(out);
    print_range(src, Range{cursor_at(src, from), cursor_at(src, to)}, b);
    b.finish();
    return show(out);
}

TEST(Printer, PunctuationTakesTheSpacingTheParserMarked) {
    tokens::StreamPool pool;
    Forest src(pool);
    ForestBuilder b(src);
    b.add(punct('#', true, false, 1));   // `#` that came Joint leaves Alone
    b.add(punct(':', true, true, 2));    // `::` read as one operator
    b.add(punct(':', false, false, 3));
    b.add(punct('>', true, false, 4));   // `>>` closing two generic lists: two operators
    b.add(punct('>', false, false, 5));
    b.finish();
    EXPECT_EQ(print_all(src), "#A@1 :J@2 :A@3 >A@4 >A@5");
}

TEST(Printer, GroupsTakeTheirWholeSpanExceptInsideVerbatimGroups) {
    tokens::StreamPool pool;
    Forest src(pool);
    ForestBuilder b(src);
    b.add(ident("m", 1));
    b.open_group(group(Delimiter::Parenthesis, 10, 11, 12));
    b.add(ident("x", 13));
    b.close_group();
    // A macro's arguments: spacing as it came, nested groups keep their own
    // open and close spans; only the outer delimiter is re-created.
    b.open_group(group(Delimiter::Bracket, 20, 21, 22, /*verbatim=*/true));
    b.add(punct(':', true, false, 23));
    b.add(punct(':', false, true, 24));
    b.open_group(group(Delimiter::Brace, 25, 26, 27));
    b.add(punct('-', false, true, 28));
    b.close_group();
    b.close_group();
    b.finish();
    EXPECT_EQ(print_all(src), "m@1 (@12,12,12 x@13 ) [@22,22,22 :J@23 :A@24 {@25,26,27 -A@28 } ]");
}

TEST(Printer, SplitFloatAndJoinedNegativeLiteral) {
    tokens::StreamPool pool;
    Forest src(pool);
    ForestBuilder b(src);
    // `x.0.1`: the float `0.1` was read as two tuple members.
    b.add(ident("x", 1));
    b.add(punct('.', false, false, 2));
    Node f = literal(LitKind::Float, "0.1", 3);
    f.split_float = true;
    b.add(f);
    // `= -1` in a meta item: the `-` holds the literal the compiler made.
    b.add(punct('=', false, false, 4));
    Node minus = punct('-', false, false, 5);
    minus.neg_literal = true;
    minus.lit = LitKind::Integer;
    minus.sym = host::Symbol::intern("-1");
    b.add(minus);
    b.add(literal(LitKind::Integer, "1", 6));
    // An ordinary float stays one literal.
    b.add(literal(LitKind::Float, "2.5", 7));
    b.finish();
    EXPECT_EQ(print_all(src),
              "x@1 .A@2 Integer\"0\"@3 .A@3 Integer\"1\"@3 =A@4 Integer\"-1\"@5 Float\"2.5\"@7");
}

TEST(Printer, InvisibleGroupsKeptWhenWholeFlattenedWhenCut) {
    tokens::StreamPool pool;
    Forest src(pool);
    ForestBuilder b(src);
    // a ⟦ b c ⟧ d ⟦ e ⟧
    b.add(ident("a", 1));                                  // 0
    b.open_group(group(Delimiter::None, 2, 3, 4));         // 1
    b.add(ident("b", 5));                                  // 2
    b.add(ident("c", 6));                                  // 3
    b.close_group();
    b.add(ident("d", 7));                                  // 4
    b.open_group(group(Delimiter::None, 8, 9, 10));        // 5
    b.add(ident("e", 11));                                 // 6
    b.close_group();
    b.finish();

    struct Row {
        std::size_t from, to;
        const char* printed;
    } rows[] = {
        {0, 7, "a@1 <<@4,4,4 b@5 c@6 > d@7 <<@10,10,10 e@11 >"},  // everything: groups kept
        {2, 5, "b@5 c@6 d@7"},                                     // starts inside the first group
        {0, 3, "a@1 b@5"},                                         // ends inside the first group
        {3, 4, "c@6"},                                             // wholly inside it
        {4, 7, "d@7 <<@10,10,10 e@11 >"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(print_part(src, r.from, r.to), r.printed) << "range " << r.from << ".." << r.to;
    }
}

TEST(Printer, UnreadGroupsLeaveUnread) {
    tokens::StreamPool pool;
    Forest src(pool);
    ForestBuilder b(src);
    b.add(ident("m", 1));
    b.add(punct('!', false, false, 2));
    b.add_unread_group(group(Delimiter::Parenthesis, 3, 4, 5));
    b.finish();
    EXPECT_EQ(print_all(src), "m@1 !A@2 (unread@5,5,5)");
}

// The rewrite prints a group, keeps it, and adds it again: the copy must be
// what printing the group a second time gives, nested and unread groups
// included, and the original must stay intact.
TEST(Printer, AKeptGroupAddedAgainIsTheGroupPrintedTwice) {
    tokens::StreamPool pool;
    std::uint32_t entry = pool.add(host::TokenStream(9));
    auto build = [&](Forest& f, bool keep) {
        ForestBuilder b(f);
        auto print_p = [&] {
            b.open_group(group(Delimiter::Parenthesis, 1, 1, 1));
            b.add(ident("all", 2));
            b.open_group(group(Delimiter::Bracket, 3, 3, 3));
            b.add(punct(',', false, false, 4));
            b.open_group(group(Delimiter::Brace, 5, 5, 5));
            b.close_group();
            b.close_group();
            Node unread = group(Delimiter::Parenthesis, 6, 7, 8);
            unread.stream = entry;
            b.add_unread_group(unread);
            b.add(ident("x", 9));
        };
        print_p();
        keep ? b.close_group_kept() : b.close_group();
        b.add(ident("not", 10));
        if (keep) {
            b.add_kept_group();
        } else {
            print_p();
            b.close_group();
        }
        b.finish();
    };
    Forest kept(pool), twice(pool);
    build(kept, true);
    build(twice, false);
    EXPECT_EQ(show(kept), show(twice));
    EXPECT_EQ(show(kept),
              "(@1,1,1 all@2 [@3,3,3 ,A@4 {@5,5,5 } ] (unread@6,7,8) x@9 ) not@10 "
              "(@1,1,1 all@2 [@3,3,3 ,A@4 {@5,5,5 } ] (unread@6,7,8) x@9 )");
    EXPECT_EQ(tokens::first_difference(kept, twice), "");
}

TEST(Printer, DeepNestingIsPrintedWithoutRecursion) {
    constexpr int kDepth = 100'000;
    tokens::StreamPool pool;
    Forest src(pool);
    {
        ForestBuilder b(src);
        for (int i = 0; i < kDepth; ++i) b.open_group(group(Delimiter::Parenthesis, 1, 2, 3));
        b.add(literal(LitKind::Integer, "1", 4));
        for (int i = 0; i < kDepth; ++i) b.close_group();
        b.finish();
    }
    Forest out(pool);
    ForestBuilder b(out);
    print_range(src, Range{Cursor{src[0].first, 0}, Cursor{src[0].end, 0}}, b);
    b.finish();

    int depth = 0;
    std::uint32_t i = out[0].first;
    while (out[i].kind == Kind::Group) {
        EXPECT_EQ(out[i].open, sp(3));
        ++depth;
        i = out[i].first;
    }
    EXPECT_EQ(depth, kDepth);
    EXPECT_EQ(out[i].kind, Kind::Literal);
}

}  // namespace
}  // namespace quarnel::expand
