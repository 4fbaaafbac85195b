// Buffers: the library's grow and free callbacks, making room through a
// buffer's own reserve, and the checked reader with its exact panics.
#include <gtest/gtest.h>

#include <limits>

#include "host/buffer.h"
#include "host/utf8.h"
#include "tests/host/fake_host.h"

namespace quarnel::host {
namespace {

using fake::Bytes;
using fake::hex;
using fake::panic_text;

TEST(LibraryBuffer, EmptyBufferHasPlaceholderAndFreesNothing) {
    Buffer b = empty_buffer();
    EXPECT_NE(b.data, nullptr);
    EXPECT_EQ(b.len, 0u);
    EXPECT_EQ(b.capacity, 0u);
    EXPECT_EQ(b.reserve, &quarnel_buffer_reserve);
    EXPECT_EQ(b.drop, &quarnel_buffer_drop);
    b.drop(b);  // a free of the placeholder would crash here (and under ASan)
}

std::uint8_t g_stingy_storage[4];
extern "C" Buffer stingy_reserve(Buffer b, std::size_t) { return b; }  // gives no room
extern "C" void stingy_drop(Buffer) {}

// A compiler reserve that gives less room than asked for: the write is
// refused with a panic instead of running past the buffer.
TEST(CompilerBuffer, AReserveThatGivesTooLittleRoomIsAPanic) {
    OwnedBuffer b(Buffer{g_stingy_storage, 2, sizeof g_stingy_storage, stingy_reserve, stingy_drop});
    b.write_u8(7);  // fits
    EXPECT_EQ(panic_text([&] { b.write_u32(1); }), "range end index 7 out of range for slice of length 4");
    EXPECT_EQ(b.len(), 3u);
}

TEST(LibraryBuffer, ReserveGrowsToTheLargestOfNeedDoubleAndEight) {
    struct Case {
        std::size_t len, capacity, additional, expected;
    };
    const Case cases[] = {
        {0, 0, 1, 8},     // first byte: 8
        {0, 0, 20, 20},   // need beats 8
        {8, 8, 1, 16},    // doubling
        {8, 8, 30, 38},   // need beats doubling
        {3, 8, 5, 8},     // fits: unchanged
        {3, 8, 6, 16},
    };
    for (const Case& c : cases) {
        OwnedBuffer b;
        for (std::size_t i = 0; i < c.capacity; ++i) b.write_u8(0);  // grows to exactly 8 from 0
        ASSERT_EQ(b.capacity(), c.capacity == 0 ? 0u : 8u);
        Buffer raw = b.take();
        raw.len = c.len;
        const std::uint8_t* before = raw.data;
        Buffer grown = quarnel_buffer_reserve(raw, c.additional);
        EXPECT_EQ(grown.capacity, c.expected) << c.len << "/" << c.capacity << "+" << c.additional;
        EXPECT_EQ(grown.len, c.len);
        if (c.expected == c.capacity) {
            EXPECT_EQ(grown.data, before);
        }
        grown.drop(grown);
    }
}

TEST(LibraryBuffer, GrowthKeepsContents) {
    OwnedBuffer b;
    for (int i = 0; i < 100; ++i) b.write_u8(static_cast<std::uint8_t>(i));
    ASSERT_EQ(b.len(), 100u);
    EXPECT_EQ(b.capacity(), 128u);  // 8, 16, 32, 64, 128
    for (int i = 0; i < 100; ++i) EXPECT_EQ(b.bytes()[i], i);
}

// Writes into a compiler buffer with `free_bytes` of room and counts the
// compiler's reserve calls.
int reserves_for_handle(std::size_t free_bytes) {
    Bytes content = Bytes().u32(7);
    OwnedBuffer b(fake::host_buffer(content, content.size() + free_bytes));
    int before = fake::host_reserve_calls;
    b.write_u32(0xAABBCCDD);
    EXPECT_EQ(hex(b.bytes()), "07 00 00 00 DD CC BB AA");
    EXPECT_TRUE(fake::is_host_buffer(b.raw())) << "a compiler buffer keeps the compiler's callbacks";
    return fake::host_reserve_calls - before;
}

TEST(OwnedBuffer, HandleGrowsOnlyWhenRoomIsShort) {
    EXPECT_EQ(reserves_for_handle(3), 1);
    EXPECT_EQ(reserves_for_handle(4), 0);
    EXPECT_EQ(fake::live_host_buffers, 0);
}

TEST(OwnedBuffer, FreesThroughTheBuffersOwnDrop) {
    int live = fake::live_host_buffers;
    {
        OwnedBuffer b(fake::host_buffer(Bytes{1, 2, 3}, 16));
        EXPECT_EQ(fake::live_host_buffers, live + 1);
        b.replace(fake::host_buffer(Bytes{4}, 4));  // frees the first
        EXPECT_EQ(fake::live_host_buffers, live + 1);
        OwnedBuffer moved = std::move(b);
        Buffer taken = moved.take();
        EXPECT_EQ(moved.capacity(), 0u);  // left with the placeholder
        EXPECT_EQ(fake::live_host_buffers, live + 1);
        taken.drop(taken);
    }
    EXPECT_EQ(fake::live_host_buffers, live);
}

TEST(OwnedBuffer, WritesLittleEndianValuesAndTexts) {
    OwnedBuffer b;
    b.write_u8(0x01);
    b.write_u32(0x04030201);
    b.write_u64(0x0807060504030201);
    b.write_text("");
    b.write_text("ab");
    EXPECT_EQ(hex(b.bytes()),
              "01 01 02 03 04 01 02 03 04 05 06 07 08 "
              "00 00 00 00 00 00 00 00 "
              "02 00 00 00 00 00 00 00 61 62");
}

// A builder's stack of encoded trees gives a large group's room back once
// the group is sent: what stays must be the bytes before it, unchanged.
TEST(OwnedBuffer, TruncateAndTrimKeepsThePrefixAndGivesRoomBack) {
    OwnedBuffer b;
    for (int i = 0; i < 5000; ++i) b.write_u8(static_cast<std::uint8_t>(i));
    const std::size_t big = b.capacity();
    b.truncate_and_trim(3000, 1024);  // what stays needs the room: nothing moves
    EXPECT_EQ(b.len(), 3000u);
    EXPECT_EQ(b.capacity(), big);
    b.truncate_and_trim(300, 1024);
    EXPECT_EQ(b.len(), 300u);
    EXPECT_LT(b.capacity(), big);
    for (std::size_t i = 0; i < b.len(); ++i) ASSERT_EQ(b.bytes()[i], static_cast<std::uint8_t>(i)) << i;
    b.write_u8(9);  // still a buffer that grows
    EXPECT_EQ(b.bytes()[300], 9);
}

TEST(Reader, ReadsValuesFromTheFront) {
    Bytes b = Bytes().u8(9).u32(0x01020304).u64(1ull << 40).u8(1).text("hé");
    Reader r(b);
    EXPECT_EQ(r.read_u8(), 9);
    EXPECT_EQ(r.read_u32(), 0x01020304u);
    EXPECT_EQ(r.read_u64(), 1ull << 40);
    EXPECT_TRUE(r.read_bool());
    EXPECT_EQ(r.read_text(), "hé");
    EXPECT_EQ(r.remaining(), 0u);
}

TEST(Reader, ShortInputPanicsWithRustsIndexMessages) {
    Bytes two{1, 2};
    EXPECT_EQ(panic_text([] { Reader(Bytes{}).read_u8(); }), "index out of bounds: the len is 0 but the index is 0");
    EXPECT_EQ(panic_text([&] { Reader(two).read_u32(); }), "range end index 4 out of range for slice of length 2");
    EXPECT_EQ(panic_text([&] { Reader(two).read_u64(); }), "range end index 8 out of range for slice of length 2");
    Bytes text = Bytes().u64(5).raw("abc");
    EXPECT_EQ(panic_text([&] { Reader(text).read_text(); }), "range end index 5 out of range for slice of length 3");
    Bytes huge = Bytes().u64(std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(panic_text([&] { Reader(huge).read_text(); }),
              "range end index 18446744073709551615 out of range for slice of length 0");
}

TEST(Reader, BooleanOutOfRangeIsUnreachable) {
    EXPECT_EQ(panic_text([] { Reader(Bytes{2}).read_bool(); }), "internal error: entered unreachable code");
}

TEST(Reader, BadUtf8PanicsWithTheDecodingErrorInDebugForm) {
    struct Case {
        Bytes text;
        const char* error;
    };
    const Case cases[] = {
        {Bytes{'a', 0xFF}, "Utf8Error { valid_up_to: 1, error_len: Some(1) }"},
        {Bytes{0x80}, "Utf8Error { valid_up_to: 0, error_len: Some(1) }"},
        {Bytes{'a', 'b', 0xE2, 0x82}, "Utf8Error { valid_up_to: 2, error_len: None }"},  // cut short
        {Bytes{0xE2, 0x82, 'x'}, "Utf8Error { valid_up_to: 0, error_len: Some(2) }"},
        {Bytes{0xF0, 0x9F, 0x98, 'x'}, "Utf8Error { valid_up_to: 0, error_len: Some(3) }"},
        {Bytes{0xE0, 0x80, 0x80}, "Utf8Error { valid_up_to: 0, error_len: Some(1) }"},   // overlong
        {Bytes{0xED, 0xA0, 0x80}, "Utf8Error { valid_up_to: 0, error_len: Some(1) }"},   // surrogate
        {Bytes{0xF4, 0x90, 0x80, 0x80}, "Utf8Error { valid_up_to: 0, error_len: Some(1) }"},  // > U+10FFFF
        {Bytes{0xC0, 0xAF}, "Utf8Error { valid_up_to: 0, error_len: Some(1) }"},
        {Bytes{0xE0, 0x80}, "Utf8Error { valid_up_to: 0, error_len: Some(1) }"},  // bad before the end
        {Bytes{0xE0, 0xA0}, "Utf8Error { valid_up_to: 0, error_len: None }"},
    };
    for (const Case& c : cases) {
        Bytes wire = Bytes().text(std::string_view(reinterpret_cast<const char*>(c.text.data()), c.text.size()));
        EXPECT_EQ(panic_text([&] { Reader(wire).read_text(); }),
                  std::string("called `Result::unwrap()` on an `Err` value: ") + c.error)
            << hex(c.text);
    }
    EXPECT_FALSE(utf8::validate(std::string_view("\xF0\x9F\x98\x80 \xC3\xA9 \xEF\xBF\xBF")));
}

}  // namespace
}  // namespace quarnel::host
