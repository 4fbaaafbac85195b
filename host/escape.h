// Rust's debug-form escaping of characters and strings, and the escaping of
// string literal contents, which is the same rule without the quotes.
#pragma once

#include <string>
#include <string_view>

namespace quarnel::host {

// True for a character written as \u{...}: not printable, or extending a grapheme.
bool needs_unicode_escape(char32_t c);

// Appends `c` escaped: \0 \t \n \r \\ by name, \' and \" when asked,
// \u{hex} (lowercase, no leading zeros) per needs_unicode_escape, else itself.
void append_escaped(std::string& out, char32_t c, bool escape_single_quote, bool escape_double_quote);

// The text between double quotes with escapes, as Rust's `{:?}` on a str.
// Bytes that are not UTF-8 show as U+FFFD.
std::string debug_str(std::string_view text);
// The character between single quotes with escapes, as Rust's `{:?}` on a char.
std::string debug_char(char32_t c);

// The contents of a string literal for `text`: `"` and `\` escaped, `'` kept.
std::string escape_string_contents(std::string_view text);

}  // namespace quarnel::host
