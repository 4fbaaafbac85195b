// The compiler token objects: which operations cost a request, which are
// local, and the checks and text forms served inside the library.
#include <gtest/gtest.h>

#include <climits>

#include "host/methods.h"
#include "host/token_objects.h"
#include "tests/host/fake_host.h"

namespace quarnel::host {
namespace {

using namespace std::literals;

using fake::Bytes;
using fake::FakeHost;
using fake::hex;
using fake::panic_text;
using fake::with_bridge;

using fake::ok;

// Answers every request that returns a stream with a fresh handle 100, 101, ...
struct StreamHost : FakeHost {
    Handle next = 100;
    Bytes trees_reply = Bytes().u64(0);
    // The lambda keeps a pointer to this object, so a StreamHost must stay where it was built. A
    // drop gets an empty reply and uses up no handle.
    StreamHost() {
        respond = [this](const Bytes& req) -> Bytes {
            switch (req[0]) {
                case 5: return ok({});
                case 14: return ok(trees_reply);
                default: return ok(Bytes().u32(next++));
            }
        };
    }
    std::vector<int> tags() const {
        std::vector<int> t;
        for (const Bytes& r : requests) t.push_back(r[0]);
        return t;
    }
};

TEST(TokenStream, EmptyStreamsCostNoRequest) {
    StreamHost host;
    with_bridge(host, [&] {
        TokenStream empty;
        EXPECT_TRUE(empty.clone().empty());
        EXPECT_TRUE(std::move(empty).into_trees().empty());
        TokenStream target;
        target.append_trees({});
        std::vector<TokenStream> none;
        // A list that holds nothing but empty streams counts as empty, so the append leaves the
        // target as it is.
        none.emplace_back();
        target.append_streams(std::move(none));
        EXPECT_TRUE(target.empty());
    });
    EXPECT_TRUE(host.requests.empty());
}

TEST(TokenStream, HandleOwnershipAcrossOperations) {
    StreamHost host;
    with_bridge(host, [&] {
        TokenStream s(7);
        TokenStream copy = s.clone();                           // 06, keeps 7
        EXPECT_EQ(copy.handle(), 100u);
        std::vector<TokenTree> trees = std::move(s).into_trees();  // 0E takes 7 over
        // into_trees leaves the source empty, so its destructor sends nothing. A drop of 7 would
        // release a handle that the host has already taken over.
        EXPECT_TRUE(s.empty());
        copy = TokenStream(8);                                  // drops 100
    });                                                         // drops 8
    EXPECT_EQ(host.tags(), (std::vector<int>{6, 14, 5, 5}));
    EXPECT_EQ(hex(host.requests[2]), "05 64 00 00 00");
    EXPECT_EQ(hex(host.requests[3]), "05 08 00 00 00");
}

TEST(TokenStream, AppendingStreams) {
    StreamHost host;
    with_bridge(host, [&] {
        // One non-empty stream into an empty one: moved, no request.
        TokenStream target;
        std::vector<TokenStream> one;
        // Empty streams do not count. This list comes down to the one handle 9, which is moved
        // into the target as it stands.
        one.emplace_back();
        one.emplace_back(9);
        target.append_streams(std::move(one));
        EXPECT_EQ(target.handle(), 9u);
        EXPECT_TRUE(host.requests.empty());
        // Into a non-empty one: a request with the base.
        std::vector<TokenStream> more;
        more.emplace_back(10);
        target.append_streams(std::move(more));
        // The request took handle 9 over as its base, so the target must hold the handle from the
        // reply and forget the old one without a drop.
        EXPECT_EQ(target.handle(), 100u);
        // Two into an empty one: a request without a base.
        TokenStream fresh;
        std::vector<TokenStream> two;
        two.emplace_back(11);
        two.emplace_back(12);
        fresh.append_streams(std::move(two));
        EXPECT_EQ(fresh.handle(), 101u);
        // release gives up the handle without a drop, which keeps the request list at the two
        // compared below.
        target.release();
        fresh.release();
    });
    ASSERT_EQ(host.requests.size(), 2u);
    // 00 says that a base follows, here 09, then come the count 1 and 0A. Without a base the
    // request goes from 01 straight to the count.
    EXPECT_EQ(hex(host.requests[0]), "0D 00 09 00 00 00 01 00 00 00 00 00 00 00 0A 00 00 00");
    EXPECT_EQ(hex(host.requests[1]), "0D 01 02 00 00 00 00 00 00 00 0B 00 00 00 0C 00 00 00");
}

TEST(TokenStream, AppendingTreesAndFromTree) {
    StreamHost host;
    with_bridge(host, [&] {
        TokenStream s;
        std::vector<TokenTree> trees;
        trees.emplace_back(Punct::make(';', false));
        s.append_trees(std::move(trees));
        EXPECT_EQ(s.handle(), 100u);
        TokenStream t = TokenStream::from_tree(Group::make(Delimiter::Brace, std::move(s)));
        EXPECT_TRUE(s.empty());
        EXPECT_EQ(t.handle(), 101u);
        t.release();
    });
    ASSERT_EQ(host.requests.size(), 2u);
    EXPECT_EQ(hex(host.requests[0]), "0C 01 01 00 00 00 00 00 00 00 01 3B 00 66 00 00 00");
    // The group takes stream 100, written as 64, and leaves s empty. The three 66 values are the
    // call-site span for open, close and entire, not stream handles.
    EXPECT_EQ(hex(host.requests[1]), "0B 00 01 00 64 00 00 00 66 00 00 00 66 00 00 00 66 00 00 00");
}

TEST(TokenStream, FromStrReportsTheCompilersText) {
    FakeHost host;
    host.respond = [](const Bytes& req) -> Bytes {
        // Byte 9 is the first character of the source: one tag byte and eight length bytes come
        // before it.
        if (req[9] == 'b') return ok(Bytes().u8(1).text("unterminated double quote string"));
        return ok(Bytes().u8(0).u32(5));
    };
    with_bridge(host, [&] {
        std::string error;
        std::optional<TokenStream> good = TokenStream::from_str("a", &error);
        ASSERT_TRUE(good);
        EXPECT_EQ(good->handle(), 5u);
        // Without the release the destructor would send a drop, which is 5 bytes long, and the
        // lambda above would read byte 9 of it.
        good->release();
        EXPECT_FALSE(TokenStream::from_str("b", &error));
        EXPECT_EQ(error, "unterminated double quote string");
    });
}

// Trees left in a list from ts_into_trees release their group streams.
TEST(TokenStream, UnconsumedTreesReleaseTheirGroupStreams) {
    StreamHost host;
    // Each group reads as 0, the delimiter, then 0 and a handle or 1 for no stream, then the open,
    // close and entire spans. The second group is thus four bytes shorter than its neighbours.
    host.trees_reply = Bytes()
                           .u64(3)
                           .u8(0).u8(1).u8(0).u32(31).u32(1).u32(2).u32(3)  // group, stream 31
                           .u8(0).u8(3).u8(1).u32(1).u32(2).u32(3)          // group, no stream
                           .u8(0).u8(2).u8(0).u32(32).u32(1).u32(2).u32(3);
    with_bridge(host, [&] {
        std::vector<TokenTree> trees = TokenStream(30).into_trees();
        ASSERT_EQ(trees.size(), 3u);
        const Group& g = std::get<Group>(trees[0]);
        EXPECT_EQ(g.delimiter, Delimiter::Brace);
        EXPECT_EQ(g.span.open.handle, 1u);
        EXPECT_EQ(g.span.close.handle, 2u);
        EXPECT_EQ(g.span.entire.handle, 3u);
        EXPECT_TRUE(std::get<Group>(trees[1]).stream.empty());
        // Take one group's stream; the others go with the list.
        TokenStream kept = std::move(std::get<Group>(trees[2]).stream);
        // Moving stream 32 out left its group empty, and release gives the handle up, so
        // destroying the list drops 31 alone.
        kept.release();
    });
    EXPECT_EQ(host.tags(), (std::vector<int>{14, 5}));
    EXPECT_EQ(hex(host.requests[1]), "05 1F 00 00 00");
}

TEST(Trees, MadeWithTheCallSiteSpan) {
    FakeHost host;
    with_bridge(host, [&] {
        Group g = Group::make(Delimiter::Parenthesis, TokenStream());
        EXPECT_EQ(g.span.open.handle, fake::call_site);
        EXPECT_EQ(g.span.close.handle, fake::call_site);
        EXPECT_EQ(g.span.entire.handle, fake::call_site);
        g.set_span(Span{5});
        EXPECT_EQ(g.span.open.handle, 5u);
        EXPECT_EQ(g.span.entire.handle, 5u);
        EXPECT_EQ(Punct::make('#', true).span.handle, fake::call_site);
        EXPECT_EQ(Literal::string("x").span.handle, fake::call_site);
        EXPECT_EQ(Literal::i64_unsuffixed(1).span.handle, fake::call_site);
        EXPECT_EQ(Ident::make("x", false, Span{9}).span.handle, 9u);
    });
    EXPECT_TRUE(host.requests.empty());
    // '#' is an allowed character, so this panic comes from asking for the call-site span while no
    // Bridge is published.
    EXPECT_EQ(panic_text([] { Punct::make('#', false); }),
              "procedural macro API is used outside of a procedural macro");
}

TEST(Punct, AcceptsExactlyThe22Characters) {
    FakeHost host;
    with_bridge(host, [&] {
        const std::string_view allowed = "!#$%&'*+,-./:;<=>?@^|~";
        // The counter is an int because a char could not reach 256 and the loop would not end. The
        // values from 128 up are bytes of non-ASCII text, which must be refused too.
        for (int c = 0; c < 256; ++c) {
            char ch = static_cast<char>(c);
            if (allowed.find(ch) != std::string_view::npos) {
                EXPECT_EQ(Punct::make(ch, false).ch, ch);
            } else {
                EXPECT_TRUE(panic_text([&] { Punct::make(ch, false); }).starts_with("unsupported character `"))
                    << c;
            }
        }
        struct Case {
            char ch;
            const char* message;
        };
        const Case cases[] = {
            {'(', "unsupported character `'('`"},
            {'"', "unsupported character `'\"'`"},
            {'\\', "unsupported character `'\\\\'`"},
            {'\n', "unsupported character `'\\n'`"},
            {'\0', "unsupported character `'\\0'`"},
            {'\x01', "unsupported character `'\\u{1}'`"},
            {'\x7f', "unsupported character `'\\u{7f}'`"},
            {'a', "unsupported character `'a'`"},
        };
        for (const Case& c : cases) EXPECT_EQ(panic_text([&] { Punct::make(c.ch, true); }), c.message);
    });
}

TEST(Ident, AsciiNamesAreLocalAndChecked) {
    FakeHost host;
    with_bridge(host, [&] {
        // A leading dollar sign is accepted for $crate as a whole name; $crat is among the refused
        // names below.
        for (const char* ok : {"fn", "self", "_", "_x1", "Abc", "$crate", "r"}) {
            Ident i = Ident::make(ok, false, Span{1});
            EXPECT_EQ(i.sym.text(), ok);
            EXPECT_FALSE(i.is_raw);
        }
        Ident raw = Ident::make("fn", true, Span{1});
        EXPECT_EQ(raw.sym.text(), "fn");
        EXPECT_TRUE(raw.is_raw);
        // These pass as plain names but have no raw form. The keyword fn does have one, so being a
        // keyword does not decide it.
        for (const char* no_raw : {"_", "self", "Self", "super", "crate", "$crate"}) {
            EXPECT_EQ(panic_text([&] { Ident::make(no_raw, true, Span{1}); }),
                      std::string("`") + no_raw + "` cannot be a raw identifier");
        }
        struct Case {
            const char* text;
            const char* message;
        };
        // Each text is tried plain and raw and must give the same message, so a bad name is
        // reported as such before the raw form matters. The name is shown in quoted debug form,
        // with quotes and control characters escaped.
        const Case invalid[] = {
            {"1x", "`\"1x\"` is not a valid identifier"},
            {"a-b", "`\"a-b\"` is not a valid identifier"},
            {"", "`\"\"` is not a valid identifier"},
            {"$crat", "`\"$crat\"` is not a valid identifier"},
            {"a\"b\n", "`\"a\\\"b\\n\"` is not a valid identifier"},
            {"x\x01", "`\"x\\u{1}\"` is not a valid identifier"},
        };
        for (const Case& c : invalid) {
            EXPECT_EQ(panic_text([&] { Ident::make(c.text, false, Span{1}); }), c.message);
            EXPECT_EQ(panic_text([&] { Ident::make(c.text, true, Span{1}); }), c.message);
        }
    });
    EXPECT_TRUE(host.requests.empty());
}

TEST(Ident, NonAsciiNamesAskTheCompiler) {
    FakeHost host;
    host.respond = [](const Bytes& req) -> Bytes {
        // The size is tested first, since a request with an empty name ends after 9 bytes and has
        // no byte 9.
        if (req.size() > 9 && req[9] == 'b') return ok(Bytes{1});
        return ok(Bytes().u8(0).text("\xC3\xA9"));  // normalised
    };
    with_bridge(host, [&] {
        EXPECT_EQ(Ident::make("e\xCC\x81", false, Span{1}).sym.text(), "\xC3\xA9");
        // The message shows the name as it was passed in. U+00E9 is printable and stays, while the
        // combining accent after it is written as an escape.
        EXPECT_EQ(panic_text([] { Ident::make("b\xC3\xA9\xCC\x81-", false, Span{1}); }),
                  "`\"b\xC3\xA9\\u{301}-\"` is not a valid identifier");
        // Not UTF-8: refused here, never sent.
        EXPECT_EQ(panic_text([] { Ident::make("x\xFF", false, Span{1}); }),
                  "`\"x\xEF\xBF\xBD\"` is not a valid identifier");
    });
    ASSERT_EQ(host.requests.size(), 2u);
    EXPECT_EQ(hex(host.requests[0]), "1F 03 00 00 00 00 00 00 00 65 CC 81");
}

TEST(Literal, StringEscapesAndIntegers) {
    FakeHost host;
    with_bridge(host, [&] {
        // The sv suffix carries the length, so the text goes on past the NUL; read as a plain C
        // string it would end there.
        Literal s = Literal::string("say \"x\" \\ y\n'z'\t\r\x00" "\x7f\xCC\x81\xC3\xA9\xE2\x80\x8B"sv);
        EXPECT_EQ(s.kind, LitKind::Str);
        EXPECT_FALSE(s.suffix);
        // The single quotes and U+00E9 stay as they are. The combining accent and the invisible
        // U+200B become hex escapes.
        EXPECT_EQ(s.symbol.text(), "say \\\"x\\\" \\\\ y\\n'z'\\t\\r\\0\\u{7f}\\u{301}\xC3\xA9\\u{200b}");
        EXPECT_EQ(s.to_string(), std::string("\"").append(s.symbol.text()) + "\"");
        Literal n = Literal::i64_unsuffixed(-5);
        EXPECT_EQ(n.kind, LitKind::Integer);
        EXPECT_EQ(n.symbol.text(), "-5");
        EXPECT_FALSE(n.suffix);
        // The smallest value has no positive counterpart in 64 bits, so forming the text by
        // negating it first would overflow.
        EXPECT_EQ(Literal::i64_unsuffixed(INT64_MIN).symbol.text(), "-9223372036854775808");
    });
}

TEST(Literal, TextFormByKind) {
    Symbol::invalidate_all();
    Symbol sym = Symbol::intern("v");
    Symbol suffix = Symbol::intern("u8");
    struct Case {
        LitKind kind;
        std::uint8_t hashes;
        const char* text;
    };
    const Case cases[] = {
        {LitKind::Byte, 0, "b'v'"},      {LitKind::Char, 0, "'v'"},
        {LitKind::Integer, 0, "v"},      {LitKind::Float, 0, "v"},
        {LitKind::ErrWithGuar, 0, "v"},  {LitKind::Str, 0, "\"v\""},
        {LitKind::StrRaw, 2, "r##\"v\"##"}, {LitKind::StrRaw, 0, "r\"v\""},
        {LitKind::ByteStr, 0, "b\"v\""}, {LitKind::ByteStrRaw, 1, "br#\"v\"#"},
        {LitKind::CStr, 0, "c\"v\""},    {LitKind::CStrRaw, 3, "cr###\"v\"###"},
    };
    // No Bridge is published here: the text form is built from the literal alone. Raw kinds repeat
    // the hash sign on both sides, 2 giving r## and ##, and a suffix follows the closing mark.
    for (const Case& c : cases) {
        Literal lit{c.kind, c.hashes, sym, Symbol(), Span{1}};
        EXPECT_EQ(lit.to_string(), c.text);
        lit.suffix = suffix;
        EXPECT_EQ(lit.to_string(), std::string(c.text) + "u8");
    }
}

TEST(Literal, FromStr) {
    FakeHost host;
    host.respond = [](const Bytes& req) -> Bytes {
        // Bytes 9 and 10 are the first two characters of the source, so "- 1" is refused here and
        // the raw C string gets the reply below.
        if (req[9] == '-' && req[10] == ' ') return ok(Bytes().u8(1).text("comment or whitespace after minus"));
        // Kind 9 is a raw C string and carries its hash count, 1, right after the kind. The
        // symbol, 0 for a suffix that is present, the suffix and span 4 follow.
        return ok(Bytes().u8(0).u8(9).u8(1).text("x").u8(0).text("s").u32(4));
    };
    with_bridge(host, [&] {
        std::string error;
        std::optional<Literal> lit = Literal::from_str("cr#\"x\"#s", &error);
        ASSERT_TRUE(lit);
        EXPECT_EQ(lit->to_string(), "cr#\"x\"#s");
        EXPECT_FALSE(Literal::from_str("- 1", &error));
        EXPECT_EQ(error, "comment or whitespace after minus");
    });
}

}  // namespace
}  // namespace quarnel::host
