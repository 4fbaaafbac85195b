// The request cycle: argument and reply layouts of every method, handles
// handed over, failures re-raised, buffers kept with their own callbacks.
#include <gtest/gtest.h>

#include "host/methods.h"
#include "host/panic_hook.h"
#include "tests/host/fake_host.h"

namespace quarnel::host {
namespace {

using fake::Bytes;
using fake::FakeHost;
using fake::hex;
using fake::panic_text;
using fake::with_bridge;

using fake::ok;

// Each call is checked from both ends: the decoded reply, and the request bytes in hex. A request
// is a tag byte and the arguments, with handles as four little-endian bytes and text as an
// eight-byte length and its bytes.
TEST(Methods, ArgumentAndReplyLayouts) {
    FakeHost host;
    host.respond = [](const Bytes& req) -> Bytes {
        switch (req[0]) {
            // In order: 0 for success, kind 2 for Integer, the digits, 1 for no suffix, span 77.
            // An integer has no hash count after its kind.
            case 3: return ok(Bytes().u8(0).u8(2).text("-1").u8(1).u32(77));
            case 5: return ok({});
            case 6: return ok(Bytes().u32(40));
            case 9: return ok(Bytes().u8(0).u32(41));
            case 15: return ok(Bytes().text("#0 bytes(1..2)"));
            case 31: return ok(Bytes().u8(0).text("\xC3\xA9"));
            default: return ok({});
        }
    };
    with_bridge(host, [&] {
        LexError err;
        std::optional<Literal> lit = Methods::literal_from_str("-1", &err);
        ASSERT_TRUE(lit);
        EXPECT_EQ(lit->kind, LitKind::Integer);
        EXPECT_EQ(lit->symbol.text(), "-1");
        EXPECT_FALSE(lit->suffix);
        EXPECT_EQ(lit->span.handle, 77u);
        Methods::ts_drop(30);
        EXPECT_EQ(Methods::ts_clone(31), 40u);
        EXPECT_EQ(Methods::ts_from_str("x", &err), std::optional<Handle>(41));
        EXPECT_EQ(Methods::span_debug(Span{33}), "#0 bytes(1..2)");
        // An e with the combining accent U+0301 is three bytes; the reply is the single character
        // U+00E9, and the symbol must hold the reply.
        std::optional<Symbol> sym = Methods::symbol_normalize_and_validate_ident("e\xCC\x81");
        ASSERT_TRUE(sym);
        EXPECT_EQ(sym->text(), "\xC3\xA9");
    });
    // Six calls, six requests: no returned value costs another one when it goes out of scope.
    ASSERT_EQ(host.requests.size(), 6u);
    EXPECT_EQ(hex(host.requests[0]), "03 02 00 00 00 00 00 00 00 2D 31");
    EXPECT_EQ(hex(host.requests[1]), "05 1E 00 00 00");
    EXPECT_EQ(hex(host.requests[2]), "06 1F 00 00 00");
    EXPECT_EQ(hex(host.requests[3]), "09 01 00 00 00 00 00 00 00 78");
    EXPECT_EQ(hex(host.requests[4]), "0F 21 00 00 00");
    EXPECT_EQ(hex(host.requests[5]), "1F 03 00 00 00 00 00 00 00 65 CC 81");
}

// The outer result is a success and the value inside it is a refusal, so the methods return an
// empty optional and do not panic. The lexer's text lands in the LexError.
TEST(Methods, RefusalsInsideASuccessValue) {
    FakeHost host;
    host.respond = [](const Bytes& req) -> Bytes {
        if (req[0] == 31) return ok(Bytes{1});
        return ok(Bytes().u8(1).text("lex failure"));
    };
    with_bridge(host, [&] {
        LexError e1, e2;
        EXPECT_FALSE(Methods::literal_from_str("- 1", &e1));
        EXPECT_EQ(e1.text, "lex failure");
        EXPECT_FALSE(Methods::ts_from_str("\"", &e2));
        EXPECT_EQ(e2.text, "lex failure");
        EXPECT_FALSE(Methods::symbol_normalize_and_validate_ident("a\xC2\xA0"));
    });
}

// The tag 0C, no base (01), the count 3, then the three trees; the group's
// stream and the base are handed over, so no ts_drop follows.
TEST(Methods, ConcatTreesHandsOverEveryHandle) {
    Symbol::invalidate_all();
    FakeHost host;
    host.respond = [](const Bytes&) { return ok(Bytes().u32(50)); };
    with_bridge(host, [&] {
        Group g;
        g.delimiter = Delimiter::Parenthesis;
        g.stream = TokenStream(8);
        g.span = {Span{1}, Span{2}, Span{3}};
        std::vector<TokenTree> trees;
        trees.emplace_back(Punct{'!', false, Span{4}});
        trees.emplace_back(std::move(g));
        trees.emplace_back(Ident{Symbol::intern("a"), false, Span{5}});
        // An empty base goes out as 01. The second call, with base 60 and no trees, still makes a
        // request: 00, 3C, then a count of zero.
        EXPECT_EQ(Methods::ts_concat_trees(TokenStream(), std::move(trees)), 50u);
        EXPECT_EQ(Methods::ts_concat_trees(TokenStream(60), {}), 50u);
    });
    ASSERT_EQ(host.requests.size(), 2u);
    // The punct is 01, 21 for '!', 00 for not joint, span 4. The group is 00, 00 for Parenthesis,
    // 00 for a stream that is present, handle 8, then spans 1, 2, 3. The ident is 02, its length
    // and text, 00 for not raw, span 5.
    EXPECT_EQ(hex(host.requests[0]),
              "0C 01 03 00 00 00 00 00 00 00 "
              "01 21 00 04 00 00 00 "
              "00 00 00 08 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00 "
              "02 01 00 00 00 00 00 00 00 61 00 05 00 00 00");
    EXPECT_EQ(hex(host.requests[1]), "0C 00 3C 00 00 00 00 00 00 00 00 00 00 00");
}

TEST(Methods, ConcatStreamsAndFromTreeAndIntoTreesHandOver) {
    FakeHost host;
    host.respond = [](const Bytes& req) -> Bytes {
        // One tree: the count in eight bytes, kind 1 for a punct, its character, 0 for not joint,
        // span 9.
        if (req[0] == 14) return ok(Bytes().u64(1).u8(1).u8('.').u8(0).u32(9));
        return ok(Bytes().u32(70));
    };
    with_bridge(host, [&] {
        std::vector<TokenStream> streams;
        streams.emplace_back(11);
        streams.emplace_back(12);
        EXPECT_EQ(Methods::ts_concat_streams(TokenStream(10), std::move(streams)), 70u);
        Group g;
        g.stream = TokenStream(13);
        g.span = {Span{1}, Span{1}, Span{1}};
        EXPECT_EQ(Methods::ts_from_token_tree(std::move(g)), 70u);
        std::vector<TokenTree> trees = Methods::ts_into_trees(TokenStream(14));
        ASSERT_EQ(trees.size(), 1u);
        EXPECT_EQ(std::get<Punct>(trees[0]).ch, '.');
    });
    ASSERT_EQ(host.requests.size(), 3u);  // no ts_drop of any handle sent
    EXPECT_EQ(hex(host.requests[0]), "0D 00 0A 00 00 00 02 00 00 00 00 00 00 00 0B 00 00 00 0C 00 00 00");
    // The delimiter was left at its default, which is sent as 03. The 00 after it says that a
    // stream follows, here 0D for 13.
    EXPECT_EQ(hex(host.requests[1]), "0B 00 03 00 0D 00 00 00 01 00 00 00 01 00 00 00 01 00 00 00");
    EXPECT_EQ(hex(host.requests[2]), "0E 0E 00 00 00");
}

// A failure reply starts with 1, then a payload kind: 0 with a text, or 1 for an unknown payload
// without one. The method raises it again as that kind, and the reporter must stay silent.
TEST(Methods, CompilerFailureIsReRaisedWithoutTheReporter) {
    int reported = 0;
    // The reporter refers to the local counter, so the test ends by installing an empty one.
    // Otherwise a later panic would write to a variable that is gone.
    set_panic_reporter([&](const PanicReport&) { ++reported; });
    FakeHost host;
    host.respond = [](const Bytes& req) -> Bytes {
        if (req[0] == 6) return Bytes().u8(1).u8(0).text("use-after-free in `proc_macro` handle");
        return Bytes{1, 1};
    };
    with_bridge(host, [&] {
        PanicMessage text = fake::panic_message([] { Methods::ts_clone(5); });
        EXPECT_EQ(text.kind, PanicMessage::Kind::String);
        EXPECT_EQ(text.text(), "use-after-free in `proc_macro` handle");
        EXPECT_EQ(fake::panic_message([] { Methods::span_debug(Span{5}); }).kind, PanicMessage::Kind::Unknown);
        EXPECT_FALSE(BRIDGE_STATE->in_use) << "the Bridge is free again after a failure";
        EXPECT_TRUE(fake::is_host_buffer(BRIDGE_STATE->cached_buffer.raw())) << "the reply was kept";
    });
    EXPECT_EQ(reported, 0);
    set_panic_reporter([](const PanicReport&) {});
}

TEST(Methods, MalformedRepliesPanic) {
    struct Case {
        Bytes reply;
        const char* message;
    };
    // From the top: no result byte, a result byte that is neither 0 nor 1, a failure with an
    // unknown payload kind, a success with the handle zero, which is not a valid one, and a
    // success with one byte where a handle needs four.
    const Case cases[] = {
        {Bytes{}, "index out of bounds: the len is 0 but the index is 0"},
        {Bytes{2}, "internal error: entered unreachable code"},
        {Bytes{1, 2}, "internal error: entered unreachable code"},
        {Bytes().u8(0).u32(0), "called `Option::unwrap()` on a `None` value"},
        {Bytes().u8(0).u8(1), "range end index 4 out of range for slice of length 1"},
    };
    for (const Case& c : cases) {
        FakeHost host;
        host.respond = [&](const Bytes&) { return c.reply; };
        with_bridge(host, [&] {
            EXPECT_EQ(panic_text([] { Methods::ts_clone(5); }), c.message) << hex(c.reply);
            EXPECT_FALSE(BRIDGE_STATE->in_use);
        });
    }
    EXPECT_EQ(fake::live_host_buffers, 0) << "a reply that fails to decode is still freed";
}

// Trees read before a bad one are released with ts_drop once the Bridge is free.
TEST(Methods, StreamsOfAPartlyDecodedReplyAreReleased) {
    FakeHost host;
    host.respond = [](const Bytes& req) -> Bytes {
        // The second group's stream 22 has already been read when its close span turns out to be
        // zero. The library owns both streams at that point, so each of them needs a drop.
        if (req[0] == 14)
            return ok(Bytes().u64(2).u8(0).u8(0).u8(0).u32(21).u32(1).u32(1).u32(1)  // group, stream 21
                          .u8(0).u8(0).u8(0).u32(22).u32(1).u32(0));                   // stream 22, bad span
        return ok({});
    };
    with_bridge(host, [&] {
        EXPECT_EQ(panic_text([] { Methods::ts_into_trees(TokenStream(20)); }),
                  "called `Option::unwrap()` on a `None` value");
    });
    ASSERT_EQ(host.requests.size(), 3u);
    EXPECT_EQ(hex(host.requests[1]), "05 15 00 00 00");
    EXPECT_EQ(hex(host.requests[2]), "05 16 00 00 00");
}

TEST(Methods, BuffersKeepTheirOwnCallbacks) {
    for (bool reuse : {true, false}) {
        FakeHost host;
        host.reuse_request_buffer = reuse;
        host.respond = [](const Bytes&) { return ok(Bytes().text(std::string(100, 'x'))); };
        with_bridge(host, [&] {
            // A large argument grows the compiler's buffer through the compiler's reserve.
            int before = fake::host_reserve_calls;
            // The reply's buffer stays cached on the Bridge and carries the next request. With its
            // result byte and length this reply takes 109 bytes, while the next request needs 1 +
            // 8 + 200 = 209, so the buffer has to grow.
            EXPECT_EQ(Methods::span_debug(Span{1}).size(), 100u);
            LexError e;
            host.respond = [](const Bytes&) { return ok(Bytes().u8(0).u32(3)); };
            Methods::ts_from_str(std::string(200, 'y'), &e);
            EXPECT_GT(fake::host_reserve_calls, before);
            EXPECT_TRUE(fake::is_host_buffer(BRIDGE_STATE->cached_buffer.raw()));
        });
        for (bool library : host.request_was_library_buffer) EXPECT_FALSE(library);
    }
    // Counted after both hosts and their Bridges are gone, so a cached buffer left unfreed would
    // show here.
    EXPECT_EQ(fake::live_host_buffers, 0);
}

TEST(BridgeWith, OutsideAnExpansionAndWhileInUse) {
    EXPECT_FALSE(is_available());
    EXPECT_EQ(panic_text([] { Methods::ts_clone(1); }), "procedural macro API is used outside of a procedural macro");
    EXPECT_EQ(panic_text([] { Span::call_site(); }), "procedural macro API is used outside of a procedural macro");
    FakeHost host;
    with_bridge(host, [&] {
        EXPECT_TRUE(is_available());
        // The outer call marks the Bridge as in use, so the inner one is refused. The panic
        // unwinds through the outer call, which must clear the mark on that path too, or later
        // calls in the same expansion would be refused.
        EXPECT_EQ(panic_text([] { Bridge::with([](Bridge&) { Span::call_site(); }); }),
                  "procedural macro API is used while it's already in use");
        EXPECT_FALSE(BRIDGE_STATE->in_use);
        EXPECT_EQ(Span::call_site().handle, fake::call_site);
        EXPECT_EQ(Span::def_site().handle, fake::def_site);
        EXPECT_EQ(Span::mixed_site().handle, fake::mixed_site);
    });
    EXPECT_TRUE(host.requests.empty()) << "spans are served locally";
    EXPECT_FALSE(is_available());
}

TEST(BridgeState, NestedPublicationRestoresTheOuterBridge) {
    FakeHost outer, inner;
    with_bridge(outer, [&] {
        Bridge* mine = BRIDGE_STATE;
        // The panic leaves the inner with_bridge by unwinding and is caught inside the outer body.
        // The pointer must be back on the outer Bridge by then, or it would refer to one that no
        // longer exists.
        EXPECT_EQ(panic_text([&] { with_bridge(inner, [] { panic("inner"); }); }), "inner");
        EXPECT_EQ(BRIDGE_STATE, mine);
    });
    EXPECT_EQ(BRIDGE_STATE, nullptr);
}

}  // namespace
}  // namespace quarnel::host
