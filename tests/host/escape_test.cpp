// Debug-form escaping and string literal contents, and the Unicode table
// checked against the toolchain for every code point.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <stdio.h>
#include <unistd.h>

#include "host/escape.h"
#include "host/unicode_table.h"
#include "host/utf8.h"

namespace quarnel::host {
namespace {

using namespace std::literals;

TEST(Escape, StringContents) {
    struct Case {
        std::string_view text, escaped;
    };
    // The `sv` suffix on the row with an embedded NUL is needed: converting a plain literal to
    // string_view would stop at the NUL and test only "a".
    const Case cases[] = {
        {"plain text", "plain text"},
        {"\"", "\\\""},
        {"\\", "\\\\"},
        {"'", "'"},
        {"\n\t\r", "\\n\\t\\r"},
        {"a\0b"sv, "a\\0b"},
        {"\x01\x1f\x7f", "\\u{1}\\u{1f}\\u{7f}"},
        {"\xC2\x85", "\\u{85}"},                        // C1 control
        {"\xC2\xA0", "\\u{a0}"},                        // no-break space
        {"\xC3\xA9", "\xC3\xA9"},                       // é
        {"e\xCC\x81", "e\\u{301}"},                     // combining acute
        {"\xE2\x80\x8B", "\\u{200b}"},                  // zero width space
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},       // emoji
        {"\xF3\xA0\x80\x81", "\\u{e0001}"},             // language tag
        {"\xF4\x8F\xBF\xBF", "\\u{10ffff}"},
        {"\xFF", "\xEF\xBF\xBD"},                       // not UTF-8: U+FFFD
    };
    for (const Case& c : cases) EXPECT_EQ(escape_string_contents(c.text), c.escaped) << c.text;
}

// Each form escapes only its own delimiter: a string leaves the single quote alone and a character
// leaves the double quote alone.
TEST(Escape, DebugForms) {
    EXPECT_EQ(debug_str("a'b\"c"), "\"a'b\\\"c\"");
    EXPECT_EQ(debug_char('\''), "'\\''");
    EXPECT_EQ(debug_char('"'), "'\"'");
    EXPECT_EQ(debug_char(0x301), "'\\u{301}'");
    EXPECT_EQ(debug_char(0xE9), "'\xC3\xA9'");
}

TEST(UnicodeTable, SortedAndDisjoint) {
    // An empty table would pass the loop below without checking anything.
    ASSERT_GT(unicode::ESCAPED_RANGE_COUNT, 0u);
    for (std::size_t i = 0; i < unicode::ESCAPED_RANGE_COUNT; ++i) {
        EXPECT_LE(unicode::ESCAPED_RANGES[i].first, unicode::ESCAPED_RANGES[i].last);
        if (i > 0) {
            // Stricter than disjoint: neighbouring ranges must also be merged. After a range
            // ending at 0x1F, one starting at 0x20 fails and one starting at 0x21 passes.
            EXPECT_GT(unicode::ESCAPED_RANGES[i].first, unicode::ESCAPED_RANGES[i - 1].last + 1);
        }
    }
}

// Compiles a small Rust program that prints escape_debug's decision for every
// code point, and compares it with the library's table.
TEST(UnicodeTable, AgreesWithTheToolchainForEveryCodePoint) {
    // The comparison needs a Rust compiler, so a machine without one skips the test instead of
    // failing it.
    if (std::system("command -v rustc > /dev/null 2>&1") != 0) GTEST_SKIP() << "rustc is not on PATH";
    namespace fs = std::filesystem;
    // The process id keeps test processes running at the same time out of each other's directory.
    fs::path dir = fs::temp_directory_path() / ("quarnel-escape-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path exe = dir / "escape_decisions";
    // QUARNEL_HOST_TEST_DIR must be a string literal, since it is joined to its neighbours at
    // compile time. The single quotes let the shell accept paths with spaces.
    std::string compile = "rustc -O --edition 2021 '" QUARNEL_HOST_TEST_DIR "/escape_decisions.rs' -o '" +
                          exe.string() + "'";
    ASSERT_EQ(std::system(compile.c_str()), 0) << compile;
    std::string decisions;
    {
        FILE* p = ::popen(std::string("'").append(exe.string()).append("'").c_str(), "r");
        ASSERT_NE(p, nullptr);
        char chunk[65536];
        std::size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, p)) > 0) decisions.append(chunk, n);
        // A nonzero status means the program failed, so its output is not used.
        ASSERT_EQ(::pclose(p), 0);
    }
    fs::remove_all(dir);
    // One character per code point, surrogates included, so that the code point itself is the
    // index into the output.
    ASSERT_EQ(decisions.size(), 0x110000u);
    int mismatches = 0;
    std::size_t compared = 0;
    for (char32_t c = 0; c < 0x110000; ++c) {
        char d = decisions[c];
        // The program marks code points it gives no decision for with '-'; the count at the end
        // keeps this from hiding more than expected.
        if (d == '-') continue;
        ++compared;
        // The increment sits behind `&&`, so it runs for mismatches only. All of them are counted,
        // but just the first ten are printed.
        if (needs_unicode_escape(c) != (d == '1') && ++mismatches <= 10)
            ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(c) << ": toolchain says " << d;
    }
    EXPECT_EQ(mismatches, 0);
    // 0x800 is the size of the surrogate range, which a Rust char cannot hold. With seven more
    // left out, 1112057 code points must have been compared.
    EXPECT_EQ(compared, 0x110000u - 0x800u - 7u);
}

}  // namespace
}  // namespace quarnel::host
