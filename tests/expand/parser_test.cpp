// The parser core on hand-built forests: what a speculation undoes, a
// lookahead that grows the forest, and indices that would not fit.
#include <gtest/gtest.h>

#include "expand/parser.h"
#include "host/panic.h"
#include "tokens/forest.h"

namespace quarnel::expand {
namespace {

using tokens::Delimiter;

Node ident(const char* text) {
    Node n;
    n.kind = Kind::Ident;
    n.sym = host::Symbol::intern(text);
    n.kw = tokens::classify(text);
    return n;
}

Node punct(char c, bool joint) {
    Node n;
    n.kind = Kind::Punct;
    n.ch = c;
    n.joint = joint;
    return n;
}

// `a :: b` with the first ':' Joint.
void path_forest(Forest& f) {
    tokens::ForestBuilder b(f);
    b.add(ident("a"));
    b.add(punct(':', true));
    b.add(punct(':', false));
    b.add(ident("b"));
    b.finish();
}

// Nodes of path_forest: root, a, ':', ':', b, End.
constexpr std::uint32_t kColon = 2;

TEST(Speculation, RollBackRestoresTheMarksItWrote) {
    tokens::StreamPool pool;
    Forest f(pool);
    path_forest(f);
    Parser p(f);
    ASSERT_TRUE(p.parse_ident());
    {
        Parser::Speculation outer(p);
        {
            Parser::Speculation inner(p);
            ASSERT_TRUE(p.eat_punct("::"));
            EXPECT_TRUE(f[kColon].out_joint);
            inner.commit();
        }
        EXPECT_TRUE(f[kColon].out_joint);  // the inner attempt was adopted...
    }
    EXPECT_FALSE(f[kColon].out_joint);  // ...but the outer one was not
    EXPECT_EQ(p.cursor().pos, kColon);

    // A verbatim mark written in a failed attempt goes too; an adopted one stays.
    {
        Parser::Speculation attempt(p);
        p.mark(kColon).verbatim = true;
    }
    EXPECT_FALSE(f[kColon].verbatim);
    {
        Parser::Speculation attempt(p);
        ASSERT_TRUE(p.eat_punct("::"));
        attempt.commit();
    }
    EXPECT_TRUE(f[kColon].out_joint);
    EXPECT_FALSE(f[kColon + 1].out_joint);
}

TEST(Parser, PeekSurvivesALookaheadThatReadsAnInvisibleGroup) {
    tokens::StreamPool pool;
    Forest f(pool);
    {
        tokens::ForestBuilder b(f);
        b.add(ident("a"));
        Node none;
        none.kind = Kind::Group;
        none.delim = Delimiter::None;  // known empty: read without a request
        b.add_unread_group(none);
        b.add(ident("b"));
        b.finish();
    }
    f.nodes().shrink_to_fit();  // the next node read moves the whole forest
    Parser p(f);
    const Node& a = p.peek();
    const Node& b = p.peek_nth(1);  // looks through the invisible group: reads it
    EXPECT_EQ(a.sym.text(), "a");
    EXPECT_EQ(b.sym.text(), "b");
}

TEST(Alternatives, EveryNameOnceInOrderAlsoPastTheInlineRoom) {
    tokens::StreamPool pool;
    Forest f(pool);
    path_forest(f);
    Parser p(f);
    Alternatives alts(p);
    const auto count = static_cast<unsigned>(TokenName::Count_);
    for (int round = 0; round < 2; ++round) {
        for (unsigned k = 0; k < count; ++k) alts.add(static_cast<TokenName>(k));
    }
    ASSERT_EQ(alts.names().size(), count);
    for (unsigned k = 0; k < count; ++k) EXPECT_EQ(alts.names()[k], static_cast<TokenName>(k)) << k;
}

TEST(Forest, TreesInCountsDirectChildrenOfBuiltGroups) {
    // `a ( b ( c ) ) d`: built groups have their children placed before them.
    tokens::StreamPool pool;
    Forest f(pool);
    tokens::ForestBuilder b(f);
    Node paren;
    paren.kind = Kind::Group;
    paren.delim = Delimiter::Parenthesis;
    b.add(ident("a"));
    b.open_group(paren);
    b.add(ident("b"));
    b.open_group(paren);
    b.add(ident("c"));
    b.close_group();
    b.close_group();
    b.add(ident("d"));
    b.finish();
    EXPECT_EQ(f.trees_in(0), 3u);
    std::uint32_t outer = f[0].first + 1;
    ASSERT_TRUE(f[outer].is_group(Delimiter::Parenthesis));
    EXPECT_EQ(f.trees_in(outer), 2u);
}

TEST(Forest, IndicesThatWouldNotFitPanic) {
    EXPECT_EQ(tokens::to_index(0), 0u);
    EXPECT_EQ(tokens::to_index(tokens::kNoIndex - 1), tokens::kNoIndex - 1);
    for (std::size_t n : {std::size_t{tokens::kNoIndex}, std::size_t{1} << 32, (std::size_t{1} << 32) + 5}) {
        try {
            tokens::to_index(n);
            ADD_FAILURE() << n << " became an index";
        } catch (const host::Panic& e) {
            EXPECT_EQ(e.message.text(), "capacity overflow") << n;
        }
    }
}

}  // namespace
}  // namespace quarnel::expand
