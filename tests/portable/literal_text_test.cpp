// A literal's parts recovered from its text, the only form the public
// interface gives: the table below holds what the compiler's lexer makes of
// each text, and joining the parts must give the text back.
#include <gtest/gtest.h>

#include <string>

#include "portable/literal_text.h"

namespace quarnel::portable {
namespace {

using host::LitKind;

struct Row {
    const char* text;
    LitKind kind;
    int hashes;
    const char* symbol;
    const char* suffix;
};

constexpr Row kRows[] = {
    {"1", LitKind::Integer, 0, "1", ""},
    {"1u8", LitKind::Integer, 0, "1", "u8"},
    {"1_000_i64", LitKind::Integer, 0, "1_000_", "i64"},
    {"0x1F_u32", LitKind::Integer, 0, "0x1F_", "u32"},
    {"0xABCDEF", LitKind::Integer, 0, "0xABCDEF", ""},
    {"0b1010_u8", LitKind::Integer, 0, "0b1010_", "u8"},
    {"0o777", LitKind::Integer, 0, "0o777", ""},
    // A float suffix on an integer is the parser's business, not the lexer's.
    {"1f32", LitKind::Integer, 0, "1", "f32"},
    {"1.5", LitKind::Float, 0, "1.5", ""},
    {"1.", LitKind::Float, 0, "1.", ""},
    {"0.1", LitKind::Float, 0, "0.1", ""},
    {"1e10", LitKind::Float, 0, "1e10", ""},
    {"1.5E-3f64", LitKind::Float, 0, "1.5E-3", "f64"},
    {"2.5e+7_f32", LitKind::Float, 0, "2.5e+7_", "f32"},
    {"1e_5", LitKind::Float, 0, "1e_5", ""},
    // What the compiler makes of "-1": one literal, the minus in its symbol.
    {"-1", LitKind::Integer, 0, "-1", ""},
    {"-1.5e3f32", LitKind::Float, 0, "-1.5e3", "f32"},
    {"'a'", LitKind::Char, 0, "a", ""},
    {"'\\''", LitKind::Char, 0, "\\'", ""},
    {"'\\u{1F600}'", LitKind::Char, 0, "\\u{1F600}", ""},
    {"b'x'", LitKind::Byte, 0, "x", ""},
    {"\"\"", LitKind::Str, 0, "", ""},
    {"\"x\\\"y\"", LitKind::Str, 0, "x\\\"y", ""},
    {"\" say \\\"x\\\" \\\\ y\"", LitKind::Str, 0, " say \\\"x\\\" \\\\ y", ""},
    {"\"a\"suffix", LitKind::Str, 0, "a", "suffix"},
    {"\"é ⟦\"", LitKind::Str, 0, "é ⟦", ""},
    {"b\"bytes\"", LitKind::ByteStr, 0, "bytes", ""},
    {"c\"text\"", LitKind::CStr, 0, "text", ""},
    {"r\"raw\"", LitKind::StrRaw, 0, "raw", ""},
    {"r#\"a \"quoted\" b\"#", LitKind::StrRaw, 1, "a \"quoted\" b", ""},
    {"r##\"x\"#y\"##", LitKind::StrRaw, 2, "x\"#y", ""},
    {"br#\"b\"#", LitKind::ByteStrRaw, 1, "b", ""},
    {"cr###\"c\"###", LitKind::CStrRaw, 3, "c", ""},
    {"r#\"s\"#_x", LitKind::StrRaw, 1, "s", "_x"},
};

TEST(LiteralText, PartsAsTheLexerSplitsThem) {
    for (const Row& row : kRows) {
        LiteralParts p = split_literal(row.text);
        EXPECT_EQ(p.kind, row.kind) << row.text;
        EXPECT_EQ(p.hashes, row.hashes) << row.text;
        EXPECT_EQ(p.symbol, row.symbol) << row.text;
        EXPECT_EQ(p.suffix, row.suffix) << row.text;
        std::string joined;
        host::append_literal_text(joined, p.kind, p.hashes, p.symbol, p.suffix);
        EXPECT_EQ(joined, row.text);
    }
}

// Text that is no literal (a broken record, a token the lexer refused) is
// kept whole, so that it goes back unchanged.
TEST(LiteralText, AnythingElseStaysWhole) {
    for (const char* text : {"", "-", "x", "b", "c", "bx", "r", "r#", "r#x", "'", "\"open", "r#\"a\""}) {
        LiteralParts p = split_literal(text);
        EXPECT_EQ(p.kind, LitKind::ErrWithGuar) << text;
        EXPECT_EQ(p.symbol, text);
        std::string joined;
        host::append_literal_text(joined, p.kind, p.hashes, p.symbol, p.suffix);
        EXPECT_EQ(joined, text);
    }
}

}  // namespace
}  // namespace quarnel::portable
