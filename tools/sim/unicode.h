// The few Unicode facts the simulated compiler needs: UTF-8 decoding, which
// characters may form identifiers, and composition of the common combining
// sequences. The identifier classes approximate XID_Start / XID_Continue with
// the scripts that tests are likely to use (Latin, Greek, Cyrillic, Armenian,
// Hebrew, Arabic, Devanagari, kana, CJK, Hangul); symbols, punctuation, spaces
// and emoji are refused.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quarnel::sim::unicode {

// Decodes one code point at `pos`; returns false on a malformed sequence.
bool decode(std::string_view s, std::size_t pos, char32_t* cp, std::size_t* len);
bool valid_utf8(std::string_view s);
void append_utf8(std::string& out, char32_t cp);

bool is_whitespace(char32_t cp);  // Rust's Pattern_White_Space
bool is_ident_start(char32_t cp);
bool is_ident_continue(char32_t cp);
bool is_grapheme_extend(char32_t cp);

// Canonical composition of a base letter followed by a combining mark, for the
// Latin letters with acute, grave, circumflex, tilde, diaeresis, ring,
// cedilla and caron. Compatibility forms (such as U+FB01) are left unchanged.
std::string nfc(std::string_view s);

// A valid identifier: non-empty, an identifier start or "_" first, then
// identifier continues.
bool is_identifier(std::string_view s);

// Rust's char::escape_debug over every character of `s`.
std::string escape_debug(std::string_view s);

}  // namespace quarnel::sim::unicode
