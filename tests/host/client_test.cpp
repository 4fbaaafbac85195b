// The run entry's reply bytes in each outcome, and the descriptor table.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "host/client.h"
#include "host/descriptor.h"
#include "host/methods.h"
#include "tests/host/fake_host.h"

namespace quarnel::host {
namespace {

using fake::Bytes;
using fake::FakeHost;
using fake::hex;

using fake::ok;

// What the expansion under test does; Expand2 is a plain function pointer.
std::function<TokenStream(TokenStream, TokenStream)> behaviour;
// Forwards to the namespace-level `behaviour`, so a test must assign it before calling run_once.
// An empty std::function would throw std::bad_function_call here. A lambda that captures locals by
// reference may only run while those locals are alive, which is why each test installs its own.
TokenStream expand_under_test(TokenStream attr, TokenStream item) {
    return behaviour(std::move(attr), std::move(item));
}

// A copy of what one run produced, kept as plain values so it can be examined after the reply
// buffer is freed. `library_buffer` is true when the reply does not carry the fake host's
// callbacks.
struct Outcome {
    std::string reply;
    bool library_buffer;
    std::vector<Bytes> requests;
};

// Runs one expansion against a fresh fake host. The input is placed in a compiler buffer, whose
// capacity is raised to the input's size if the argument is smaller. `len_beyond` is then added to
// the length alone, so 20 bytes with capacity 20 and `len_beyond` 4 give a buffer claiming 24.
// `tamper` sees each reply the host sends, not the final reply of the run.
Outcome run_once(const Bytes& input, std::size_t capacity = 32, std::size_t len_beyond = 0,
                 std::function<void(Buffer&)> tamper = {}) {
    FakeHost host;
    host.respond = [](const Bytes& req) -> Bytes {
        // Tag 6 is the clone request; the new handle is 90, or 5A in hex. Other requests get an
        // empty success, which is enough for ts_drop.
        if (req[0] == 6) return ok(Bytes().u32(90));
        return ok({});
    };
    host.tamper = std::move(tamper);
    BridgeConfig config{fake::host_buffer(input, capacity), host.closure(), false};
    config.input.len += len_beyond;
    Buffer reply = run_client(config, expand_under_test);
    // The reply's bytes are turned into text before the drop below frees them.
    Outcome out{hex(reply), !fake::is_host_buffer(reply), host.requests};
    reply.drop(reply);
    // Holds after every run, failed ones included: a compiler buffer that was swapped out or
    // abandoned while unwinding would leave the count above zero.
    EXPECT_EQ(fake::live_host_buffers, 0);
    return out;
}

// The wire order is def_site, call_site, mixed_site, attr, item, each a 4-byte handle, 20 bytes in
// all.
Bytes input(Handle attr = 4, Handle item = 5) { return Bytes().u32(1).u32(2).u32(3).u32(attr).u32(item); }

TEST(RunClient, ReturnsTheOutputStreamInTheRequestBuffer) {
    behaviour = [](TokenStream attr, TokenStream item) {
        EXPECT_EQ(attr.handle(), 4u);
        EXPECT_EQ(item.handle(), 5u);
        EXPECT_EQ(Span::call_site().handle, 2u);
        EXPECT_EQ(Span::def_site().handle, 1u);
        EXPECT_EQ(Span::mixed_site().handle, 3u);
        // Gives up the handle without a ts_drop request. With `item` handed back as the result, no
        // request is sent at all, which the last check of this test relies on.
        attr.release();
        return item;
    };
    Outcome o = run_once(input().u8(0xEE));  // bytes after the 20 are ignored
    // Success, then 00 for a stream that is present, then handle 5 in little-endian order. An
    // empty output has 01 in the second place and no handle, as in the next test.
    EXPECT_EQ(o.reply, "00 00 05 00 00 00");
    EXPECT_FALSE(o.library_buffer);
    EXPECT_TRUE(o.requests.empty());
}

TEST(RunClient, EmptyOutputAndInputsReleased) {
    behaviour = [](TokenStream, TokenStream) { return TokenStream(); };
    Outcome o = run_once(input());
    EXPECT_EQ(o.reply, "00 01");
    // Both parameters are destroyed although the behaviour ignores them. Only the tag is compared,
    // so the test does not depend on which input goes first.
    ASSERT_EQ(o.requests.size(), 2u);  // ts_drop of both inputs
    EXPECT_EQ(o.requests[0][0], 5);
    EXPECT_EQ(o.requests[1][0], 5);
}

TEST(RunClient, PanicsBecomeFailureReplies) {
    // 01 marks failure and 00 a message with text; the length 0F is 15 in eight little-endian
    // bytes, followed by the 15 characters. A panic without text is just 01 01.
    const std::string not_implemented = "01 00 0F 00 00 00 00 00 00 00 6E 6F 74 20 69 6D 70 6C 65 6D 65 6E 74 65 64";
    behaviour = [](TokenStream, TokenStream) -> TokenStream { panic("not implemented"); };
    EXPECT_EQ(run_once(input()).reply, not_implemented);
    behaviour = [](TokenStream, TokenStream) -> TokenStream { panic(std::string("not implemented")); };
    EXPECT_EQ(run_once(input()).reply, not_implemented);
    behaviour = [](TokenStream, TokenStream) -> TokenStream { panic_unknown(); };
    EXPECT_EQ(run_once(input()).reply, "01 01");
    // An exception that is not a panic must not leave the run entry either; it is reported like a
    // panic with no text.
    behaviour = [](TokenStream, TokenStream) -> TokenStream { throw 42; };
    EXPECT_EQ(run_once(input()).reply, "01 01");
}

// After requests, the compiler's last buffer is freed while unwinding and the
// failure reply goes into a new library buffer.
TEST(RunClient, PanicAfterRequestsRepliesInALibraryBuffer) {
    behaviour = [](TokenStream attr, TokenStream) -> TokenStream {
        // The clone makes a round trip through the host before the panic, and the copy is a local,
        // so unwinding has to release it as well as both inputs.
        TokenStream copy = attr.clone();
        panic("late");
    };
    Outcome o = run_once(input());
    EXPECT_EQ(o.reply, "01 00 04 00 00 00 00 00 00 00 6C 61 74 65");
    EXPECT_TRUE(o.library_buffer);
    ASSERT_EQ(o.requests.size(), 4u);  // clone, then ts_drop of copy, attr, item while unwinding
    // Tag 5 followed by 90, the handle run_once's host gave to the clone, so the copy is the first
    // to be released.
    EXPECT_EQ(hex(o.requests[1]), "05 5A 00 00 00");
}

TEST(RunClient, BadRequestsFailTheExpansion) {
    behaviour = [](TokenStream, TokenStream) -> TokenStream {
        ADD_FAILURE() << "not reached";
        return TokenStream();
    };
    // Recovers the message from the hex text of a failure reply. Each byte takes three characters,
    // two digits and a space, so the 10 bytes before the message end at character 30. The last
    // byte has no space after it, and the loop still reads its two digits.
    auto message = [](const std::string& reply) {
        // Skip "01 00" and the 8 length bytes.
        EXPECT_EQ(reply.substr(0, 5), "01 00");
        std::string text;
        for (std::size_t i = 30; i + 1 < reply.size() + 1; i += 3)
            text += static_cast<char>(std::stoi(reply.substr(i, 2), nullptr, 16));
        return text;
    };
    // Handle 0 is rejected wherever it stands: as item, as attr, and below as the call_site span.
    EXPECT_EQ(message(run_once(input(4, 0)).reply), "called `Option::unwrap()` on a `None` value");
    EXPECT_EQ(message(run_once(input(0, 5)).reply), "called `Option::unwrap()` on a `None` value");
    EXPECT_EQ(message(run_once(Bytes().u32(1).u32(0).u32(3).u32(4).u32(5)).reply),
              "called `Option::unwrap()` on a `None` value");
    // Four handles use 16 of the 19 bytes, so the fifth read wants 4 bytes and finds 3.
    Bytes short_input = input();
    short_input.resize(19);
    EXPECT_EQ(message(run_once(short_input).reply), "range end index 4 out of range for slice of length 3");
    EXPECT_EQ(message(run_once(Bytes{}, 0).reply), "range end index 4 out of range for slice of length 0");
}

// A compiler buffer whose len exceeds its capacity is not read or written
// past its capacity: the expansion fails before anything is decoded from it.
TEST(RunClient, ABufferLongerThanItsCapacityFailsTheExpansion) {
    bool called = false;
    behaviour = [&](TokenStream, TokenStream) -> TokenStream {
        called = true;
        return TokenStream();
    };
    // The request: 20 bytes in a 20-byte buffer that claims 24.
    Outcome o = run_once(input(), 20, 4);
    EXPECT_FALSE(called);
    EXPECT_EQ(o.reply, hex(Bytes{1, 0}.text("range end index 24 out of range for slice of length 20")));
    EXPECT_TRUE(o.requests.empty());

    // A reply that claims more than its capacity.
    behaviour = [](TokenStream attr, TokenStream item) {
        // The tampered reply makes this call panic, so the lines after it must not run.
        TokenStream copy = attr.clone();
        ADD_FAILURE() << "the clone's reply was accepted";
        return item;
    };
    // Only the clone's reply matches: a zero tag and a 4-byte handle make 5 bytes, while the
    // ts_drop replies are a single byte and pass unchanged.
    o = run_once(input(), 32, 0, [](Buffer& b) {
        if (b.data[0] == 0 && b.len == 5) b.len = b.capacity + 1;
    });
    EXPECT_EQ(o.reply.substr(0, 5), "01 00");
    // The clone, then the inputs released while unwinding (their replies fine).
    EXPECT_EQ(o.requests.size(), 3u);
}

TEST(RunClient, NothingOfTheExpansionOutlivesIt) {
    // Static so that the symbol is still there after the run and the lambda can assign it without
    // a capture.
    static Symbol kept;
    behaviour = [](TokenStream attr, TokenStream item) {
        kept = Symbol::intern("kept");
        attr.release();
        return item;
    };
    run_once(input());
    EXPECT_FALSE(is_available());
    EXPECT_EQ(fake::panic_text([] { (void)kept.text(); }), "use-after-free of `proc_macro` symbol");
    EXPECT_EQ(fake::panic_text([] { Methods::ts_clone(5); }),
              "procedural macro API is used outside of a procedural macro");
}

TEST(Descriptor, OneAttrNamedAsmCfg) {
    EXPECT_EQ(quarnel_proc_macro_decls.data, quarnel_proc_macro_table);
    EXPECT_EQ(quarnel_proc_macro_decls.len, 1u);
    const ProcMacro& m = quarnel_proc_macro_table[0];
    unsigned char bytes[sizeof(ProcMacro)];
    std::memcpy(bytes, &m, sizeof bytes);
    // The records lie in memory in the machine's byte order (the compiler
    // reads them as its own); only the wire is little-endian everywhere.
    EXPECT_EQ(hex(std::span<const std::uint8_t>(bytes, 4)),
              std::endian::native == std::endian::little ? "01 00 00 00" : "00 00 00 01");
    EXPECT_EQ(m.kind, ProcMacroKind::Attr);
    EXPECT_EQ(std::string_view(m.body.attr.name.data, m.body.attr.name.len), "asm_cfg");
    EXPECT_EQ(m.body.attr.client.handle_counters, &COUNTERS);
    EXPECT_EQ(m.body.attr.client.run, &run);
    EXPECT_EQ(m.body.attr.unused[0], 0u);
    EXPECT_EQ(m.body.attr.unused[1], 0u);
    EXPECT_EQ(COUNTERS.token_stream.load(), 1u);
    EXPECT_EQ(COUNTERS.span.load(), 1u);
}

}  // namespace
}  // namespace quarnel::host
