// Wire encodings of values and token trees, and the decoding panics.
#include <gtest/gtest.h>

#include "host/wire.h"
#include "tests/host/fake_host.h"

namespace quarnel::host {
namespace {

using fake::Bytes;
using fake::hex;
using fake::panic_text;

// Checks the byte format of handles, panic messages, token trees and expansion globals, in both
// directions. The encoding tests pass a writer to encoded(), which runs it on a new OwnedBuffer
// and returns the bytes as hex text, so each expected string shows the wire form itself. The
// decoding tests build input with Bytes, read it through a Reader, and compare either the decoded
// fields or the text of the panic. In the forms shown, integers are little-endian, and an optional
// value starts with tag 00 when present and 01 when absent.
std::string encoded(const std::function<void(OwnedBuffer&)>& write) {
    OwnedBuffer b;
    write(b);
    return hex(b.bytes());
}

TEST(WireEncoding, OptionalHandleAndPanicMessage) {
    // The low byte goes first, so 0x0A0B0C0D becomes 0D 0C 0B 0A after the tag. Handle 0 means no
    // value: the next case writes the tag 01 alone, with no handle bytes.
    EXPECT_EQ(encoded([](OwnedBuffer& b) { wire::write_optional_handle(b, 0x0A0B0C0D); }), "00 0D 0C 0B 0A");
    EXPECT_EQ(encoded([](OwnedBuffer& b) { wire::write_optional_handle(b, 0); }), "01");
    PanicMessage unknown;
    EXPECT_EQ(encoded([&](OwnedBuffer& b) { wire::write_panic_message(b, unknown); }), "01");
    PanicMessage owned{PanicMessage::Kind::String, {}, "ab"};
    PanicMessage fixed{PanicMessage::Kind::StaticStr, "ab", {}};
    // Tag 00, the length 2 in eight bytes, then "ab" as 61 62. Owned and static texts must give
    // the same bytes, so a reader cannot tell which kind was sent.
    std::string expected = "00 02 00 00 00 00 00 00 00 61 62";
    EXPECT_EQ(encoded([&](OwnedBuffer& b) { wire::write_panic_message(b, owned); }), expected);
    EXPECT_EQ(encoded([&](OwnedBuffer& b) { wire::write_panic_message(b, fixed); }), expected);
}

TEST(WireEncoding, EveryTreeKind) {
    Symbol::invalidate_all();
    Group empty_group;
    empty_group.delimiter = Delimiter::Bracket;
    empty_group.span = {Span{1}, Span{2}, Span{3}};
    EXPECT_EQ(encoded([&](OwnedBuffer& b) { wire::write_tree(b, TokenTree(std::move(empty_group))); }),
              "00 02 01 01 00 00 00 02 00 00 00 03 00 00 00");  // 01: no stream

    Group with_stream;
    with_stream.delimiter = Delimiter::None;
    // No real stream stands behind handle 9. The encoder writes just the number, so the tag 00 is
    // followed by 09 00 00 00 and then the three spans.
    with_stream.stream = TokenStream(9);
    with_stream.span = {Span{1}, Span{2}, Span{3}};
    TokenTree g(std::move(with_stream));
    EXPECT_EQ(encoded([&](OwnedBuffer& b) { wire::write_tree(b, g); }),
              "00 03 00 09 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00");
    std::get<Group>(g).stream.release();  // no Bridge here to drop it with

    Punct p{'#', true, Span{5}};
    // Kind 01, the character '#' as 23, the joint flag, then span 5 in four bytes.
    EXPECT_EQ(encoded([&](OwnedBuffer& b) { wire::write_tree(b, p); }), "01 23 01 05 00 00 00");

    Ident i{Symbol::intern("fn"), true, Span{6}};
    // The text goes inline as a length and its bytes (66 6E), not as a symbol number, and the flag
    // follows the text.
    EXPECT_EQ(encoded([&](OwnedBuffer& b) { wire::write_tree(b, i); }),
              "02 02 00 00 00 00 00 00 00 66 6E 01 06 00 00 00");

    // Kind 03, LitKind 02, the text "1", the suffix "u8" behind its tag 00, then the span. An
    // Integer has no byte for marks between its LitKind and its text.
    Literal plain{LitKind::Integer, 0, Symbol::intern("1"), Symbol::intern("u8"), Span{7}};
    EXPECT_EQ(encoded([&](OwnedBuffer& b) { wire::write_tree(b, plain); }),
              "03 02 01 00 00 00 00 00 00 00 31 00 02 00 00 00 00 00 00 00 75 38 07 00 00 00");
    // An empty text still takes its eight length bytes, while the absent suffix takes only the tag
    // 01.
    Literal raw{LitKind::ByteStrRaw, 3, Symbol::intern(""), Symbol(), Span{7}};
    EXPECT_EQ(encoded([&](OwnedBuffer& b) { wire::write_tree(b, raw); }),
              "03 07 03 00 00 00 00 00 00 00 00 01 07 00 00 00");  // extra byte: 3 marks
}

TEST(WireDecoding, TreesRoundTheirFields) {
    Symbol::invalidate_all();
    // A list starts with its number of trees in eight bytes; the trees follow without separators,
    // so one field read too wide or too narrow would shift everything after it.
    Bytes b = Bytes()
                  .u64(3)
                  .u8(1).u8('\'').u8(1).u32(4)                                  // Punct
                  .u8(2).text("r#x").u8(0).u32(5)                               // Ident (text as sent)
                  .u8(3).u8(5).u8(2).text("raw").u8(1).u32(6);                  // Literal StrRaw ##
    Reader r(b);
    std::vector<TokenTree> trees;
    wire::read_trees(r, trees);
    ASSERT_EQ(trees.size(), 3u);
    const auto& p = std::get<Punct>(trees[0]);
    EXPECT_EQ(p.ch, '\'');
    EXPECT_TRUE(p.joint);
    EXPECT_EQ(p.span.handle, 4u);
    EXPECT_EQ(std::get<Ident>(trees[1]).sym.text(), "r#x");
    const auto& l = std::get<Literal>(trees[2]);
    EXPECT_EQ(l.kind, LitKind::StrRaw);
    EXPECT_EQ(l.n_hashes, 2);
    EXPECT_EQ(l.symbol.text(), "raw");
    EXPECT_FALSE(l.suffix);
    // Nothing may be left over: this catches a decoder that gets the fields right but stops short
    // of the end.
    EXPECT_EQ(r.remaining(), 0u);
}

TEST(WireDecoding, OutOfRangeTagsAndZeroHandles) {
    const char* unreachable = "internal error: entered unreachable code";
    const char* none = "called `Option::unwrap()` on a `None` value";
    struct Case {
        Bytes tree;
        const char* message;
    };
    // Each input ends right after the byte or handle that must be refused, so a decoder that
    // accepted it and read on would fail with an out-of-bounds text instead. The last row is the
    // reverse: all its bytes are valid, but the four bytes of the span are missing.
    const Case cases[] = {
        {Bytes{4}, unreachable},                                          // tree kind
        {Bytes().u8(0).u8(4), unreachable},                               // delimiter
        {Bytes().u8(0).u8(0).u8(2), unreachable},                         // optional tag
        {Bytes().u8(1).u8('+').u8(2).u32(1), unreachable},                // joint
        {Bytes().u8(3).u8(11), unreachable},                              // LitKind
        {Bytes().u8(1).u8('+').u8(0).u32(0), none},                       // span 0
        {Bytes().u8(0).u8(1).u8(0).u32(0), none},                         // stream 0
        {Bytes().u8(2).text("x").u8(0), "range end index 4 out of range for slice of length 0"},
    };
    for (const Case& c : cases) {
        // read_trees expects a list, so the single broken tree gets a count of 1 in front.
        Bytes list = Bytes().u64(1).bytes(c.tree);
        std::vector<TokenTree> out;
        EXPECT_EQ(panic_text([&] {
                      Reader r(list);
                      wire::read_trees(r, out);
                  }),
                  c.message)
            << hex(c.tree);
    }
}

TEST(WireDecoding, ListCountsBeyondAnyAllocationOverflowCapacity) {
    // 2^62 trees of more than a few bytes each exceed any address space, so the count itself is
    // refused before a tree is read.
    Bytes b = Bytes().u64(1ull << 62);
    std::vector<TokenTree> out;
    EXPECT_EQ(panic_text([&] {
                  Reader r(b);
                  wire::read_trees(r, out);
              }),
              "capacity overflow");
    // A count that fits but that the bytes do not back runs out of bytes, not memory.
    Bytes lying = Bytes().u64(1ull << 40);
    // The length 0 in the message is that of the unread rest, not of the eight-byte list: once the
    // count is consumed, reading the first tree's kind byte finds nothing.
    EXPECT_EQ(panic_text([&] {
                  Reader r(lying);
                  wire::read_trees(r, out);
              }),
              "index out of bounds: the len is 0 but the index is 0");
}

TEST(WireDecoding, PanicMessageAndGlobals) {
    Bytes text = Bytes().u8(0).text("boom");
    Reader r1(text);
    PanicMessage m = wire::read_panic_message(r1);
    // Decoded text has kind String even if the sender wrote a StaticStr, since the bytes do not
    // carry that difference.
    EXPECT_EQ(m.kind, PanicMessage::Kind::String);
    EXPECT_EQ(m.text(), "boom");
    Bytes absent{1};
    Reader r2(absent);
    EXPECT_EQ(wire::read_panic_message(r2).kind, PanicMessage::Kind::Unknown);

    // Three bare span handles without tags, so only their order tells them apart: definition site,
    // call site, mixed site.
    Bytes g = Bytes().u32(1).u32(2).u32(3);
    Reader r3(g);
    ExpnGlobals globals = wire::read_globals(r3);
    EXPECT_EQ(globals.def_site.handle, 1u);
    EXPECT_EQ(globals.call_site.handle, 2u);
    EXPECT_EQ(globals.mixed_site.handle, 3u);
}

}  // namespace
}  // namespace quarnel::host
