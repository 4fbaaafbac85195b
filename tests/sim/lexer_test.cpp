// The simulator's lexer against what the compiler was seen to hand a macro.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tools/sim/lexer.h"
#include "tools/sim/host.h"

namespace quarnel::sim {
namespace {

// Lexes short pieces of Rust text and compares the result with an expected rendering, one tree per
// line with nested trees indented. lexed() turns both outcomes into one string, the rendered trees
// or "error: " and the message, so a single table covers valid and invalid input. The SpanTable
// that lex() fills must also be given to render_trees(), as the trees hold only handles to their
// positions. Two further tests cover text lexed under one given span and the printing of trees
// back to text.
std::string lexed(std::string_view src) {
    SpanTable spans;
    LexResult r = lex(src, spans);
    if (!r.ok) return "error: " + r.error;
    return render_trees(r.trees, spans);
}

struct Case {
    const char* name;  // the test's name: what the row shows
    const char* src;
    // The whole expected string, positions included. Text that must not lex has its "error: "
    // message here instead of trees.
    const char* tokens;
};

// gtest (and ctest's test list) show a row by its name.
[[maybe_unused]] void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Adds nothing to the gtest base; it gives the table below a suite name to attach to.
class LexerTable : public ::testing::TestWithParam<Case> {};

// One comparison per row, so a failing row shows the complete expected and actual trees together.
TEST_P(LexerTable, RendersAsTheCompilerHandsIt) { EXPECT_EQ(lexed(GetParam().src), GetParam().tokens); }

// Positions are byte offsets with the end left out: the opening mark of the invisible group takes
// three bytes, so the 1 after it and a blank is at 4..5. A number and its suffix form one literal,
// as in 1u8 at 0..3. The figure in StrRaw(1) counts the # marks. gtest builds test names from the
// first field, so names must be unique and consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Tokens, LexerTable,
    ::testing::Values(
        // Spacing: Joint only before adjacent punctuation.
        Case{"arrow_is_joint", "a->b", "Ident a @0..1\nPunct '-' Joint @1..2\nPunct '>' Alone @2..3\nIdent b @3..4\n"},
        Case{"leading_path_sep", "::x", "Punct ':' Joint @0..1\nPunct ':' Alone @1..2\nIdent x @2..3\n"},
        Case{"closing_shifts", "u8>>", "Ident u8 @0..2\nPunct '>' Joint @2..3\nPunct '>' Alone @3..4\n"},
        Case{"spacing_across_blanks_and_comments", "a+ =b+/**/=",
             "Ident a @0..1\nPunct '+' Alone @1..2\nPunct '=' Alone @3..4\nIdent b @4..5\n"
             "Punct '+' Alone @5..6\nPunct '=' Alone @10..11\n"},
        Case{"minus_before_number", "-1", "Punct '-' Alone @0..1\nLiteral Integer \"1\" @1..2\n"},
        // A lifetime: ' Joint and the name, one span; the punctuation before it stays Alone.
        Case{"lifetime_after_ampersand", "&'a u8",
             "Punct '&' Alone @0..1\nPunct ''' Joint @1..3\nIdent a @1..3\nIdent u8 @4..6\n"},
        Case{"static_lifetime", "'static", "Punct ''' Joint @0..7\nIdent static @0..7\n"},
        Case{"raw_identifiers", "r#type r#x", "Ident r#type @0..6\nIdent r#x @7..10\n"},
        // Groups, nested, with open/close/entire.
        Case{"nested_groups", "f(x, [y]) {}",
             "Ident f @0..1\nGroup Parenthesis @1..9\n  Ident x @2..3\n  Punct ',' Alone @3..4\n"
             "  Group Bracket @5..8\n    Ident y @6..7\nGroup Brace @10..12\n"},
        // Invisible groups of the fixture notation.
        Case{"invisible_group_notation", "\u27E6 1 + 2 \u27E7 * x",
             "Group None @0..13\n  Literal Integer \"1\" @4..5\n  Punct '+' Alone @6..7\n"
             "  Literal Integer \"2\" @8..9\nPunct '*' Alone @14..15\nIdent x @16..17\n"},
        // Numbers.
        Case{"number_suffixes_and_exponents", "1u8 0x1F_u32 1f32 1.0f32 1e5 1. 2.5E-3_f64",
             "Literal Integer \"1\" suffix \"u8\" @0..3\nLiteral Integer \"0x1F_\" suffix \"u32\" @4..12\n"
             "Literal Integer \"1\" suffix \"f32\" @13..17\nLiteral Float \"1.0\" suffix \"f32\" @18..24\n"
             "Literal Float \"1e5\" @25..28\nLiteral Float \"1.\" @29..31\n"
             "Literal Float \"2.5E-3_\" suffix \"f64\" @32..42\n"},
        Case{"tuple_index_float", "x.0.1", "Ident x @0..1\nPunct '.' Alone @1..2\nLiteral Float \"0.1\" @2..5\n"},
        Case{"range_and_method_on_integer", "1..2 1.foo",
             "Literal Integer \"1\" @0..1\nPunct '.' Joint @1..2\nPunct '.' Alone @2..3\n"
             "Literal Integer \"2\" @3..4\nLiteral Integer \"1\" @5..6\nPunct '.' Alone @6..7\n"
             "Ident foo @7..10\n"},
        Case{"binary_and_octal", "0b1010 0o17", "Literal Integer \"0b1010\" @0..6\nLiteral Integer \"0o17\" @7..11\n"},
        // Strings and characters: escapes kept as written, no quotes, prefixes or marks.
        Case{"strings_chars_bytes", R"("x\"y" 'a' '\'' b'x' b"by" c"cs")",
             "Literal Str \"x\\\"y\" @0..6\nLiteral Char \"a\" @7..10\nLiteral Char \"\\'\" @11..15\n"
             "Literal Byte \"x\" @16..20\nLiteral ByteStr \"by\" @21..26\nLiteral CStr \"cs\" @27..32\n"},
        Case{"raw_strings_and_suffix", R"##(r"a" r#"b"c"# br"d" cr##"e"## "s"suf)##",
             "Literal StrRaw(0) \"a\" @0..4\nLiteral StrRaw(1) \"b\"c\" @5..13\nLiteral ByteStrRaw(0) \"d\" @14..19\n"
             "Literal CStrRaw(2) \"e\" @20..29\nLiteral Str \"s\" suffix \"suf\" @30..36\n"},
        Case{"multi_line_string", "\"multi\nline\"", "Literal Str \"multi\nline\" @0..12\n"},
        // Doc comments: # (and !) and a bracket group, one span; text escaped.
        Case{"outer_line_doc", "/// say \"x\" \\ it's\tz\nfn",
             "Punct '#' Alone @0..20\nGroup Bracket @0..20\n  Ident doc @0..20\n  Punct '=' Alone @0..20\n"
             "  Literal Str \" say \\\"x\\\" \\\\ it\\'s\\tz\" @0..20\nIdent fn @21..23\n"},
        Case{"inner_line_doc", "//! inner",
             "Punct '#' Alone @0..9\nPunct '!' Alone @0..9\nGroup Bracket @0..9\n  Ident doc @0..9\n"
             "  Punct '=' Alone @0..9\n  Literal Str \" inner\" @0..9\n"},
        Case{"outer_block_doc", "/** a\n b */", "Punct '#' Alone @0..11\nGroup Bracket @0..11\n  Ident doc @0..11\n"
             "  Punct '=' Alone @0..11\n  Literal Str \" a\\n b \" @0..11\n"},
        Case{"inner_block_doc", "/*! i */",
             "Punct '#' Alone @0..8\nPunct '!' Alone @0..8\nGroup Bracket @0..8\n  Ident doc @0..8\n"
             "  Punct '=' Alone @0..8\n  Literal Str \" i \" @0..8\n"},
        // Plain comments vanish, block comments nest; //// and /*** are not doc comments.
        Case{"plain_and_nested_comments", "a /* x /* y */ z */ b // c\n//// d\n/*** e */ /**/ f",
             "Ident a @0..1\nIdent b @20..21\nIdent f @49..50\n"},
        // Identifiers are composed (NFC).
        Case{"identifiers_composed_nfc", "e\u0301t\u00E9", "Ident \u00E9t\u00E9 @0..6\n"},
        // Lex errors.
        Case{"mismatched_delimiter", "(a]", "error: mismatched closing delimiter: `]`"},
        Case{"unexpected_closing_delimiter", "a)", "error: unexpected closing delimiter: `)`"},
        Case{"unclosed_delimiter", "{a", "error: this file contains an unclosed delimiter"},
        Case{"unterminated_string", "\"open", "error: unterminated double quote string"},
        Case{"unterminated_block_comment", "/* open", "error: unterminated block comment"},
        Case{"unknown_token_start", "a ` b", "error: unknown start of token: `"},
        Case{"exponent_without_digits", "1e", "error: expected at least one digit in exponent"},
        Case{"empty_char_literal", "''", "error: empty character literal"},
        Case{"unknown_prefix", "foo\"x\"", "error: prefix `foo` is unknown"},
        Case{"raw_self", "r#self", "error: `self` cannot be a raw identifier"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(Lexer, TextOfTheMacroHasNoFixtureNotationAndTheGivenSpan) {
    SpanTable spans;
    // The span has to be in the same table that lex() and render_trees() use, because its handle
    // means nothing in another one.
    Handle cs = spans.add({SpanInfo::Kind::CallSite, 0, 0});
    // In text mode the opening mark is no group delimiter but an unknown character, so lexing
    // fails. With the fixture notation on, it would open an invisible group.
    LexResult r = lex("a\u27E6", spans, LexOptions::text(cs));
    EXPECT_FALSE(r.ok);
    // The same table and span serve the second run; the failed one does not get in its way.
    r = lex("f(x)", spans, LexOptions::text(cs));
    ASSERT_TRUE(r.ok);
    // Every token, the group and its content included, carries the given span instead of a
    // position in "f(x)".
    EXPECT_EQ(render_trees(r.trees, spans), "Ident f @call_site\nGroup Parenthesis @call_site\n  Ident x @call_site\n");
}

// Printing works from the trees, so the blanks come from the printer's own rules and not from the
// source.
TEST(Lexer, PrintsRustText) {
    SpanTable spans;
    LexResult r = lex("#[inline] pub fn f<'a>(x: &'a u8) -> Vec<Vec<u8>> { x.0; g(1, 2); }", spans);
    ASSERT_TRUE(r.ok);
    // Blanks surround most punctuation, so f<'a> becomes f < 'a >. Marks that were joint stay
    // together: the two closing angle brackets print as >> and the arrow as ->, and a lifetime
    // keeps its quote. A parenthesis follows a name directly, as in g(1, 2), but is set off after
    // punctuation, as in > (x.
    EXPECT_EQ(print_trees(r.trees), "#[inline] pub fn f < 'a > (x : & 'a u8) -> Vec < Vec < u8 >> { x.0; g(1, 2); }");
}

}  // namespace
}  // namespace quarnel::sim
