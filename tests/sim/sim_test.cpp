// The simulator alone, driven by a scripted stand-in for the library that
// writes requests byte by byte: handle tables, consumption rules, replies,
// faults, buffers and the rust-analyzer mode.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tools/sim/buffers.h"
#include "tools/sim/host.h"

namespace quarnel::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds a request, or a reply to compare with, field by field in wire order: each method appends
// and returns the same object, so calls can be chained.
struct Msg {
    Bytes b;
    Msg& u8(std::uint8_t v) {
        b.push_back(v);
        return *this;
    }
    Msg& u32(std::uint32_t v) {
        // Integers go lowest byte first, and the cast keeps only the low eight bits of each shift:
        // 999 is 0x3E7 and becomes E7 03 00 00.
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    Msg& u64(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    Msg& text(std::string_view s) {
        // A text is its byte length as 64 bits, then the bytes without a terminator: "ab" takes 8
        // + 2 = 10 bytes.
        u64(s.size());
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
};

// Reads back what Msg::u32 writes, from the highest byte down. A reply shorter than at + 4 bytes
// makes at() throw instead of reading past the end.
std::uint32_t get_u32(const Bytes& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | b.at(at + static_cast<std::size_t>(i));
    return v;
}

// The scripted library: holds the compiler's buffer like the real driver does.
struct Lib {
    abi::BridgeConfig cfg;
    abi::Buffer buf;
    // The five handles in the order the input carries them: three spans, then the two input
    // streams, which a script must consume or drop.
    std::uint32_t def, call, mixed, attr, item;
    Bytes reply_bytes = {0, 1};  // the expansion's reply: empty stream by default

    // The input is copied out first, because every later request and reply reuses the same buffer.
    explicit Lib(abi::BridgeConfig c) : cfg(c), buf(c.input) {
        Bytes in(buf.data, buf.data + buf.len);
        in.resize(20);  // a short input reads as zeros here
        def = get_u32(in, 0), call = get_u32(in, 4), mixed = get_u32(in, 8), attr = get_u32(in, 12);
        item = get_u32(in, 16);
    }
    // One round trip. The length is reset but the allocation stays, and buf must be replaced by
    // what dispatch returns, since the reply may sit in another allocation. The returned copy
    // outlives the next send.
    Bytes send(const Msg& m) {
        buf.len = 0;
        buffers::append(buf, m.b.data(), m.b.size());  // through the buffer's own reserve
        buf = cfg.dispatch.call(cfg.dispatch.env, buf);
        return Bytes(buf.data, buf.data + buf.len);
    }
    void drop(std::uint32_t h) { send(Msg().u8(5).u32(h)); }
    // Only notes the final reply (status 0, stream present, handle); finish() writes it once the
    // script is over. Handing the stream over this way also counts as consuming it.
    void returns(std::uint32_t h) { reply_bytes = Msg().u8(0).u8(0).u32(h).b; }
    // Writes into whatever buf is by then, so a script can swap the buffer or its callbacks and
    // have that reach the host.
    abi::Buffer finish() {
        buf.len = 0;
        buffers::append(buf, reply_bytes.data(), reply_bytes.size());
        return buf;
    }
};

// scripted_run receives nothing but the config, so the script reaches it through this pointer. It
// must therefore run on the thread that called run().
thread_local std::function<void(Lib&)>* t_script = nullptr;

// A buffer of another allocator, as the library's own would be.
extern "C" abi::Buffer foreign_reserve(abi::Buffer b, std::size_t additional);
extern "C" void foreign_drop(abi::Buffer b) { std::free(b.data); }
extern "C" abi::Buffer foreign_reserve(abi::Buffer b, std::size_t additional) {
    // Written as a subtraction because len never exceeds capacity here, while len + additional
    // could wrap. Growth is exact: two bytes into an empty buffer give capacity 2.
    if (additional > b.capacity - b.len) {
        b.capacity = b.len + additional;
        b.data = static_cast<std::uint8_t*>(std::realloc(b.data, b.capacity));
    }
    return b;
}
// Starts without memory: realloc of a null pointer allocates, and free of one does nothing, so
// both callbacks accept this state.
abi::Buffer foreign_buffer() { return abi::Buffer{nullptr, 0, 0, foreign_reserve, foreign_drop}; }

extern "C" abi::Buffer scripted_run(abi::BridgeConfig cfg) {
    Lib lib(cfg);
    (*t_script)(lib);
    return lib.finish();
}

// The previous script is put back afterwards, so a script may itself call run(). The pointer stays
// valid because the parameter lives until expand returns.
Expansion run(Host& host, std::string_view attr, std::string_view item, std::function<void(Lib&)> script) {
    auto* saved = t_script;
    t_script = &script;
    Expansion e = host.expand(attr, item, scripted_run);
    t_script = saved;
    return e;
}

// Matches a part of any one error and says nothing about the others; tests that allow no further
// errors also check the size of the list.
bool has_error(const Expansion& e, std::string_view part) {
    for (const auto& m : e.errors)
        if (m.find(part) != std::string::npos) return true;
    return false;
}

TEST(SimInput, TwentyBytesOfDistinctNonZeroHandlesInARoomierBuffer) {
    Host host;
    std::uint64_t len = 0, cap = 0;
    Expansion e = run(host, "a", "fn f() {}", [&](Lib& l) {
        len = l.buf.len;
        cap = l.buf.capacity;
        EXPECT_TRUE(l.def && l.call && l.mixed && l.attr && l.item);
        EXPECT_NE(l.def, l.call);
        EXPECT_NE(l.attr, l.item);
        // Both streams have to be released even in a test about the input, or the clean() check
        // below would report them as leaks.
        l.drop(l.attr);
        l.drop(l.item);
    });
    EXPECT_EQ(len, 20u);
    EXPECT_EQ(cap, 32u);
    EXPECT_EQ(e.outcome, Expansion::Outcome::Empty);
    EXPECT_TRUE(e.clean()) << e.report();
    EXPECT_EQ(e.count(Method::ts_drop), 2u);

    // Changed options apply to the next expansion of the same host. This second script drops
    // nothing, so only the capacity is looked at.
    host.options().input_capacity = 20;
    e = run(host, "a", "b", [&](Lib& l) { cap = l.buf.capacity; });
    EXPECT_EQ(cap, 20u);
}

TEST(SimInput, InputsNeitherConsumedNorDroppedAreLeaks) {
    Host host;
    Expansion e = run(host, "a", "b", [](Lib& l) { l.drop(l.attr); });
    // Exactly one error: the attribute was dropped, so the item alone is left over.
    ASSERT_EQ(e.errors.size(), 1u) << e.report();
    EXPECT_TRUE(has_error(e, "leak: stream handle")) << e.report();
}

// A broken input ends the expansion before the library has a Bridge: neither
// input stream can be released, so neither is counted as its leak.
TEST(SimInput, ABrokenInputTakesBothStreamsOutOfTheAccounting) {
    Host host;
    // Fields count from 0 in the order Lib reads them (def, call, mixed, attr, item), so 4 is the
    // item. It starts out as 1 below, so that a 0 shows the script really ran.
    host.options().input.zero_field = 4;
    std::uint32_t item = 1;
    Expansion e = run(host, "a", "b", [&](Lib& l) { item = l.item; });
    EXPECT_EQ(item, 0u);
    EXPECT_TRUE(e.clean()) << e.report();

    // This fault delivers an input of length and capacity 0. Lib pads it to zeros, and the script
    // again drops nothing.
    host.options().input = InputFault{std::nullopt, 0};
    std::uint64_t len = 1, cap = 1;
    e = run(host, "a", "b", [&](Lib& l) {
        len = l.buf.len;
        cap = l.buf.capacity;
    });
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(cap, 0u);
    EXPECT_TRUE(e.clean()) << e.report();
}

// The compiler never has source that is not UTF-8: such a fixture is
// refused before anything runs, instead of having the library refuse a text
// of a reply whose other handles the simulator already counted.
TEST(SimInput, FixtureTextThatIsNotUtf8IsRefused) {
    // One bad attribute and two bad items: FF occurs nowhere in UTF-8, C3 announces a continuation
    // byte but a quote follows, and ED A0 80 would encode the surrogate U+D800.
    for (auto [attr, item] : {std::pair<std::string_view, std::string_view>{"a\xFF", "fn f() {}"},
                              {"unix", "fn f() { let s = \"\xC3\"; }"},
                              {"unix", "fn \xED\xA0\x80() {}"}}) {
        Host host;
        Expansion e = host.expand(attr, item);
        EXPECT_EQ(e.outcome, Expansion::Outcome::NotRun);
        ASSERT_EQ(e.errors.size(), 1u) << e.report();
        EXPECT_NE(e.errors[0].find("not valid UTF-8"), std::string::npos) << e.errors[0];
        EXPECT_EQ(e.total_requests(), 0u);
    }
}

TEST(SimMethods, IntoTreesEncodesGroupsWithAStreamAndConsumesItsArgument) {
    Host host;
    Bytes r;
    Expansion e = run(host, "", "(x)", [&](Lib& l) {
        l.drop(l.attr);
        r = l.send(Msg().u8(14).u32(l.item));
        // status, count 1, Group, Parenthesis, present stream, open, close, entire
        ASSERT_EQ(r.size(), 1u + 8 + 1 + 1 + 1 + 4 + 12);
        EXPECT_EQ(r[0], 0);
        EXPECT_EQ(r[1], 1);
        EXPECT_EQ(r[9], 0);
        EXPECT_EQ(r[10], 0);
        EXPECT_EQ(r[11], 0);
        // The handle follows status (1), count (8), tag, delimiter and the present byte, so it
        // starts at 12. The spans start at 16: open at 16, close at 20, entire at 24.
        std::uint32_t inner = get_u32(r, 12);
        EXPECT_NE(get_u32(r, 16 + 8), get_u32(r, 16 + 4));  // entire differs from close
        // The consumed argument is gone: a second use fails and is recorded.
        Bytes again = l.send(Msg().u8(14).u32(l.item));
        // A failed request answers status 1, then 0 for a message that is present, then its text.
        Bytes expected = Msg().u8(1).u8(0).text("use-after-free in `proc_macro` handle").b;
        EXPECT_EQ(again, expected);
        l.returns(inner);
    });
    EXPECT_EQ(e.outcome, Expansion::Outcome::Stream);
    // With an empty attribute the item's text starts at offset 13, so the parenthesis is 13..14
    // and x is 14..15.
    EXPECT_EQ(e.render(), "Ident x @14..15\n");
    ASSERT_EQ(e.errors.size(), 1u) << e.report();
    EXPECT_TRUE(has_error(e, "use of a consumed, dropped or unknown handle"));
}

TEST(SimMethods, EmptyGroupsCarryAStreamForRustcButNotForRustAnalyzer) {
    for (bool ra : {false, true}) {
        Host host(ra ? Options::analyzer() : Options());
        Expansion e = run(host, "", "{}", [&](Lib& l) {
            l.drop(l.attr);
            Bytes r = l.send(Msg().u8(14).u32(l.item));
            // A failed ASSERT leaves only this lambda; the expansion then goes on to its reply.
            ASSERT_GE(r.size(), 12u);
            EXPECT_EQ(r[11], ra ? 1 : 0);
            if (!ra) {
                // Even the stream of an empty group is a handle of its own, and would be a leak if
                // it were not dropped.
                l.drop(get_u32(r, 12));
                EXPECT_NE(get_u32(r, 16 + 8), get_u32(r, 16 + 4));
            } else {
                // Byte 11 is 1 for no stream, so no handle follows and the spans start at 12
                // instead of 16.
                EXPECT_EQ(get_u32(r, 12 + 8), get_u32(r, 12 + 4));  // entire = close
            }
        });
        EXPECT_TRUE(e.clean()) << e.report();
    }
}

TEST(SimMethods, CloneAndToStringKeepConcatConsumes) {
    Host host;
    Expansion e = run(host, "a", "b + c", [&](Lib& l) {
        Bytes c = l.send(Msg().u8(6).u32(l.item));
        std::uint32_t copy = get_u32(c, 1);
        // Printing leaves the item alive, which is why it can still be the base of the
        // concatenation below.
        Bytes s = l.send(Msg().u8(10).u32(l.item));
        EXPECT_EQ(s, Msg().u8(0).text("b + c").b);
        // base + [attr, copy]: all three consumed
        Bytes cat = l.send(Msg().u8(13).u8(0).u32(l.item).u64(2).u32(l.attr).u32(copy));
        ASSERT_EQ(cat.size(), 5u);
        l.returns(get_u32(cat, 1));
    });
    EXPECT_TRUE(e.clean()) << e.report();
    EXPECT_EQ(e.text(), "b + c a b + c");
}

TEST(SimMethods, RustAnalyzerPrintsWithOtherSpacing) {
    Host host(Options::analyzer());
    Expansion e = run(host, "", "f(x, y)::z", [&](Lib& l) {
        EXPECT_EQ(l.send(Msg().u8(10).u32(l.item)), Msg().u8(0).text("f (x , y) :: z").b);
        l.drop(l.attr);
        l.drop(l.item);
    });
    EXPECT_TRUE(e.clean()) << e.report();
}

TEST(SimMethods, TreesSentByTheLibraryHandTheirGroupStreamsOver) {
    Host host;
    Expansion e = run(host, "", "x", [&](Lib& l) {
        l.drop(l.attr);
        // ts_concat_trees(none, [Punct '#' Joint @call, Group Bracket(item) @call, Ident r#fn, Literal])
        Msg m;
        // Here the byte after the tag is 1: no base stream, and four trees follow.
        m.u8(12).u8(1).u64(4);
        m.u8(1).u8('#').u8(1).u32(l.call);
        // Tag 0 is a group: delimiter 2 (bracket), 0 for a stream that is present, its handle,
        // then the open, close and entire spans. The item goes along with it, so the script does
        // not drop it.
        m.u8(0).u8(2).u8(0).u32(l.item).u32(l.call).u32(l.call).u32(l.call);
        m.u8(2).text("fn").u8(1).u32(l.def);
        // Tag 3 is a literal: kind 5 with 2 hashes, the symbol, 0 for a suffix that is present,
        // its text and the span. It prints as r##"s"##x.
        m.u8(3).u8(5).u8(2).text("s").u8(0).text("x").u32(l.mixed);
        Bytes r = l.send(m);
        ASSERT_EQ(r.size(), 5u);
        l.returns(get_u32(r, 1));
    });
    EXPECT_TRUE(e.clean()) << e.report();
    EXPECT_EQ(e.render(),
              "Punct '#' Joint @call_site\nGroup Bracket @call_site\n  Ident x @13..14\nIdent r#fn @def_site\n"
              "Literal StrRaw(2) \"s\" suffix \"x\" @mixed_site\n");
    EXPECT_EQ(e.text(), "#[x] r#fn r##\"s\"##x");
}

TEST(SimMethods, HandlesReadBeforeAFailureInTheSameRequestAreConsumed) {
    Host host;
    Expansion e = run(host, "", "x", [&](Lib& l) {
        // A group holding the item, then an unknown span: the item was handed over.
        Msg m;
        // The attribute is handed over as the base, ahead of the tree that fails.
        m.u8(12).u8(0).u32(l.attr).u64(1);
        m.u8(0).u8(1).u8(0).u32(l.item).u32(999).u32(l.call).u32(l.call);
        Bytes r = l.send(m);
        EXPECT_EQ(r, Msg().u8(1).u8(0).text("use-after-free in `proc_macro` handle").b);
    });
    // The script drops neither stream, so a single error means that both the base and the group's
    // stream counted as consumed although the request failed.
    ASSERT_EQ(e.errors.size(), 1u) << e.report();
    EXPECT_TRUE(has_error(e, "span handle 999")) << e.report();
}

TEST(SimMethods, InvalidTreesFromTheLibraryAreRecorded) {
    Host host;
    Expansion e = run(host, "", "", [&](Lib& l) {
        l.drop(l.attr);
        l.drop(l.item);
        Msg m;
        // Two bad trees share one request, and both are expected among the errors, so checking
        // goes on after the first: '(' is character 40, and a-b is no identifier.
        m.u8(12).u8(1).u64(2);
        m.u8(1).u8('(').u8(0).u32(l.call);
        m.u8(2).text("a-b").u8(0).u32(l.call);
        Bytes r = l.send(m);
        l.drop(get_u32(r, 1));
        // Unlike the bad trees above, a byte that is neither 0 nor 1 where a boolean belongs makes
        // the request itself fail with status 1.
        Bytes bad = l.send(Msg().u8(11).u8(1).u8('+').u8(2).u32(l.call));  // boolean 2
        EXPECT_EQ(bad[0], 1);
        l.send(Msg().u8(16).u32(l.call));  // a tag the library never sends
    });
    EXPECT_TRUE(has_error(e, "punctuation character 40")) << e.report();
    EXPECT_TRUE(has_error(e, "invalid identifier `a-b`")) << e.report();
    EXPECT_TRUE(has_error(e, "boolean byte 2")) << e.report();
    EXPECT_TRUE(has_error(e, "tag 16, which the library never sends")) << e.report();
}

TEST(SimMethods, LiteralFromStr) {
    struct Case {
        bool ra;
        const char* src;
        Bytes reply;
    };
    // The expected success: outer status 0, inner result 0, kind, symbol, an optional suffix (0
    // and a text, or 1 for none) and the span.
    auto lit = [](std::uint8_t kind, std::string_view sym, const char* suffix, std::uint32_t span) {
        Msg m;
        m.u8(0).u8(0).u8(kind).text(sym);
        if (suffix) {
            m.u8(0).text(suffix);
        } else {
            m.u8(1);
        }
        return m.u32(span).b;
    };
    // A text that does not parse is still an answered request: the outer status stays 0 and the
    // inner result is 1. That is why the expansion ends without errors.
    auto err = [](std::string_view text) { return Msg().u8(0).u8(1).text(text).b; };
    for (bool ra : {false, true}) {
        Host host(ra ? Options::analyzer() : Options());
        Expansion e = run(host, "", "", [&](Lib& l) {
            l.drop(l.attr);
            l.drop(l.item);
            auto ask = [&](std::string_view s) { return l.send(Msg().u8(3).text(s)); };
            // The two modes split a negative number differently: rustc keeps "-1" as the symbol,
            // while rust-analyzer gives the symbol "-" and the suffix "1".
            EXPECT_EQ(ask("-1"), ra ? lit(2, "-", "1", l.call) : lit(2, "-1", nullptr, l.call));
            EXPECT_EQ(ask("1.5f32"), lit(3, "1.5", "f32", l.call));
            EXPECT_EQ(ask("- 1"), err("comment or whitespace after minus"));
            EXPECT_EQ(ask("x"), err("not a literal"));
            EXPECT_EQ(ask("-\"s\""), err("only numeric literals can be negated"));
        });
        EXPECT_TRUE(e.clean()) << e.report();
    }
}

TEST(SimMethods, FromStrLexesWithTheCallSiteAndReportsLexErrorsInsideSuccess) {
    Host host;
    Expansion e = run(host, "", "", [&](Lib& l) {
        l.drop(l.attr);
        l.drop(l.item);
        Bytes bad = l.send(Msg().u8(9).text("(a"));
        EXPECT_EQ(bad, Msg().u8(0).u8(1).text("this file contains an unclosed delimiter").b);
        Bytes ok = l.send(Msg().u8(9).text("x.0"));
        // Six bytes: status, inner result and a four-byte handle, which therefore starts at 2 and
        // not at 1 as in a clone's reply.
        ASSERT_EQ(ok.size(), 6u);
        EXPECT_EQ(ok[1], 0);
        l.returns(get_u32(ok, 2));
    });
    EXPECT_TRUE(e.clean()) << e.report();
    EXPECT_EQ(e.render(), "Ident x @call_site\nPunct '.' Alone @call_site\nLiteral Integer \"0\" @call_site\n");
}

TEST(SimMethods, SpanDebugAndIdentifierCheck) {
    for (bool ra : {false, true}) {
        Host host(ra ? Options::analyzer() : Options());
        Expansion e = run(host, "", "ab", [&](Lib& l) {
            l.drop(l.attr);
            Bytes t = l.send(Msg().u8(14).u32(l.item));
            // The item is one identifier, and a tree ends with its span, so the span is the last
            // four bytes of the reply.
            std::uint32_t span = get_u32(t, t.size() - 4);
            Bytes d = l.send(Msg().u8(15).u32(span));
            EXPECT_EQ(d, Msg().u8(0).text(ra ? std::to_string(span) : "#0 bytes(13..15)").b);
            auto ident = [&](std::string_view s) { return l.send(Msg().u8(31).text(s)); };
            // The rustc mode composes e and U+0301 into U+00E9 (NFC); the rust-analyzer mode
            // returns the text as it came. The ligature U+FB01 stays whole in both, as NFC does
            // not split it.
            EXPECT_EQ(ident("e\u0301"), Msg().u8(0).u8(0).text(ra ? "e\u0301" : "\u00E9").b);
            EXPECT_EQ(ident("\uFB01"), Msg().u8(0).u8(0).text("\uFB01").b);
            // Only the rustc mode refuses these, with an inner 1 and no text; the rust-analyzer
            // mode echoes them.
            for (const char* bad : {"1x", "a-b", "a b"})
                EXPECT_EQ(ident(bad), ra ? Msg().u8(0).u8(0).text(bad).b : Msg().u8(0).u8(1).b) << bad;
        });
        EXPECT_TRUE(e.clean()) << e.report();
    }
}

TEST(SimFaults, RepliesAreCorruptedWhereAsked) {
    struct Case {
        Fault fault;
        Bytes expected;  // the reply to ts_clone of the item
    };
    // The first argument is the number of the request to corrupt, counted from 1. An empty
    // expectation means that only a part of the reply is checked below.
    std::vector<Case> cases = {
        {Fault::fail(1, "boom"), Msg().u8(1).u8(0).text("boom").b},
        {Fault::fail_no_text(1), Msg().u8(1).u8(1).b},
        {Fault::bad_byte(1, Mark::Status, 2), {}},
        {Fault::zero_handle(1), Msg().u8(0).u32(0).b},
        {Fault::truncate(1, 3), {}},
    };
    for (const Case& c : cases) {
        Host host(Options::with(c.fault));
        Bytes got;
        Expansion e = run(host, "", "", [&](Lib& l) {
            // The clone has to go out before the drops, since the faults are aimed at request 1.
            got = l.send(Msg().u8(6).u32(l.item));
            l.drop(l.attr);
            l.drop(l.item);
        });
        if (!c.expected.empty()) {
            EXPECT_EQ(got, c.expected);
        }
        if (c.fault.kind == Fault::Kind::BadByte) {
            EXPECT_EQ(got.at(0), 2);
        }
        if (c.fault.kind == Fault::Kind::Truncate) {
            // The whole reply would be 5 bytes, a status and a handle, so the cut falls inside the
            // handle.
            EXPECT_EQ(got.size(), 3u);
        }
        // The clone never reached the library, so it is not its leak.
        EXPECT_TRUE(e.clean()) << e.report();
        ASSERT_FALSE(e.requests.empty());
        EXPECT_TRUE(e.requests[0].failed);
    }
}

TEST(SimFaults, HandlesBeforeACorruptedByteStayTheLibrarysOwn) {
    // (a)(b): corrupt the second group's delimiter; the first group's stream
    // was delivered and must still be dropped, the second's was not.
    Host host(Options::with(Fault::bad_byte(1, Mark::Delimiter, 9).on(Method::ts_into_trees)));
    Expansion e = run(host, "", "(a)(b)", [&](Lib& l) {
        l.drop(l.attr);
        Bytes r = l.send(Msg().u8(14).u32(l.item));
        // Index 10 is behind the status (1), the count (8) and the group's tag (1).
        EXPECT_EQ(r.at(10), 9);  // the first group's delimiter is the first one marked
    });
    // The script drops no inner stream and yet nothing leaks: both handles come after the
    // corrupted byte.
    ASSERT_EQ(e.errors.size(), 0u) << e.report();

    // The drop of the attribute is request 1, so the fault hits ts_into_trees.
    Host host2(Options::with(Fault::bad_utf8(2)));
    e = run(host2, "", "ab", [&](Lib& l) {
        l.drop(l.attr);
        Bytes r = l.send(Msg().u8(14).u32(l.item));
        // Status, count, tag and text length take 18 bytes, so this is the first byte of the
        // identifier's text.
        EXPECT_EQ(r.at(1 + 8 + 1 + 8), 0xFF);
    });
    EXPECT_TRUE(e.clean()) << e.report();
}

TEST(SimFaults, AFaultThatDoesNotFitTheReplyIsReported) {
    Host host(Options::with(Fault::bad_utf8(1)));
    Expansion e = run(host, "", "", [&](Lib& l) {
        // Request 1 is this drop, whose reply holds no text to corrupt. The misplaced fault is
        // reported, so that a test cannot pass without its fault.
        l.drop(l.attr);
        l.drop(l.item);
    });
    EXPECT_TRUE(has_error(e, "does not fit its reply")) << e.report();
}

TEST(SimBuffers, ReserveGrowsLikeTheCompilersAndMovesTheData) {
    // 777 is the owner under which the live count and the errors below are kept.
    abi::Buffer b = buffers::make(777, 4);
    const std::uint8_t x[3] = {1, 2, 3};
    buffers::append(b, x, 3);
    std::uint8_t* old = b.data;
    b = b.reserve(b, 2);  // 1 free: grows to max(8, 5)
    EXPECT_EQ(b.capacity, 8u);
    EXPECT_NE(b.data, old);
    EXPECT_EQ(std::memcmp(b.data, x, 3), 0);
    b = b.reserve(b, 20);  // max(16, 23)
    EXPECT_EQ(b.capacity, 23u);
    // 23 - 3 leaves 20 bytes free, so nothing has to grow.
    b = b.reserve(b, 1);  // room enough: unchanged
    EXPECT_EQ(b.capacity, 23u);
    // Two moves have happened and one allocation is alive: each growth released the block it left.
    EXPECT_EQ(buffers::live_count(777), 1u);
    b.drop(b);
    EXPECT_EQ(buffers::live_count(777), 0u);
    EXPECT_TRUE(buffers::take_errors(777).empty());
}

TEST(SimBuffers, MisuseIsDetected) {
    Host host;
    // A request buffer freed by the library and then sent anyway.
    Expansion e = run(host, "", "", [&](Lib& l) {
        l.drop(l.attr);
        l.drop(l.item);
        // A copy of the struct still points at the memory that the next line releases.
        abi::Buffer stale = l.buf;
        l.buf.drop(l.buf);
        l.buf = l.cfg.dispatch.call(l.cfg.dispatch.env, stale);  // answered in a new buffer
    });
    EXPECT_TRUE(has_error(e, "not a live simulator allocation")) << e.report();

    // Callbacks of two different sides on one buffer.
    e = run(host, "", "", [&](Lib& l) {
        l.drop(l.attr);
        l.drop(l.item);
        // Only drop is replaced; reserve is still the simulator's, so the two no longer belong
        // together.
        l.buf.drop = +[](abi::Buffer) {};
    });
    EXPECT_TRUE(has_error(e, "one simulator callback and one foreign callback")) << e.report();

    // The library keeps the compiler's buffer and replies in one of its own:
    // the compiler's is never released.
    e = run(host, "", "", [&](Lib& l) {
        l.drop(l.attr);
        l.drop(l.item);
        // Overwrites the only reference to the simulator's buffer. finish() then writes the reply
        // through foreign_reserve.
        l.buf = foreign_buffer();
    });
    EXPECT_TRUE(e.reply_in_library_buffer);
    EXPECT_TRUE(has_error(e, "leak: simulator buffer of capacity")) << e.report();
}

TEST(SimLog, RequestsAreLoggedAndCounted) {
    Host host;
    Expansion e = run(host, "", "a", [&](Lib& l) {
        l.drop(l.attr);
        // The item as base with zero trees: it is consumed all the same, and the stream that comes
        // back is the one to return.
        Bytes r = l.send(Msg().u8(12).u8(0).u32(l.item).u64(0));
        l.returns(get_u32(r, 1));
    });
    ASSERT_EQ(e.requests.size(), 2u);
    // The index counts requests from 1, so the second entry of the list has index 2.
    EXPECT_EQ(e.requests[1].index, 2u);
    EXPECT_EQ(e.requests[1].tag, 12);
    // The handle's number is left open; only the text around it is compared.
    EXPECT_TRUE(e.requests[1].call.starts_with("ts_concat_trees(base #")) << e.requests[1].call;
    EXPECT_TRUE(e.requests[1].call.ends_with(", 0 trees)")) << e.requests[1].call;
    EXPECT_EQ(e.count(Method::ts_drop), 1u);
    EXPECT_EQ(e.count(Method::ts_concat_trees), 1u);
    EXPECT_EQ(e.total_requests(), 2u);
}

}  // namespace
}  // namespace quarnel::sim
