#include "portable/literal_text.h"

#include <cstddef>

namespace quarnel::portable {

using host::LitKind;

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// What may start a suffix after a number's point: a point followed by one
// of these belongs to the next token, so it is no part of the number. Any
// byte of a non-ASCII character counts, as a character that starts an
// identifier would.
bool may_start_ident(char c) {
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80;
}

LiteralParts whole_text(std::string_view text) {
    LiteralParts p;
    p.symbol = text;
    return p;
}

// `quote symbol quote suffix`, the opening quote at `open`. A suffix is an
// identifier, so the last quote of the text is the closing one.
LiteralParts quoted(std::string_view text, LitKind kind, std::size_t open) {
    const char quote = text[open];
    std::size_t close = text.rfind(quote);
    if (close == std::string_view::npos || close <= open) return whole_text(text);
    LiteralParts p;
    p.kind = kind;
    p.symbol = text.substr(open + 1, close - open - 1);
    p.suffix = text.substr(close + 1);
    return p;
}

// `#`×n `"` symbol `"` `#`×n suffix, from `at` (just after the `r`).
LiteralParts raw(std::string_view text, LitKind kind, std::size_t at) {
    std::size_t n = 0;
    while (at + n < text.size() && text[at + n] == '#') ++n;
    std::size_t open = at + n;
    if (n > 255 || open >= text.size() || text[open] != '"') return whole_text(text);
    std::size_t close = text.rfind('"');
    if (close <= open || text.size() - (close + 1) < n) return whole_text(text);
    if (text.substr(close + 1, n).find_first_not_of('#') != std::string_view::npos) return whole_text(text);
    LiteralParts p;
    p.kind = kind;
    p.hashes = static_cast<std::uint8_t>(n);
    p.symbol = text.substr(open + 1, close - open - 1);
    p.suffix = text.substr(close + 1 + n);
    return p;
}

// The lexer's number: `-`? digits (`0x` hex digits, `0o`/`0b` decimal
// digits: the wrong ones are refused later), then a point (not before a
// second point or an identifier) with optional digits, then an exponent
// `e`/`E` `+`/`-`? digits; what follows is the suffix.
LiteralParts number(std::string_view text) {
    const std::size_t n = text.size();
    std::size_t i = text[0] == '-' ? 1 : 0;
    if (i >= n || !is_digit(text[i])) return whole_text(text);
    auto eat_digits = [&](bool hex) {
        while (i < n && (text[i] == '_' || (hex ? is_hex_digit(text[i]) : is_digit(text[i])))) ++i;
    };
    auto eat_exponent = [&] {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        eat_digits(false);
    };
    bool is_float = false;
    if (text[i] == '0' && i + 1 < n && (text[i + 1] == 'x' || text[i + 1] == 'o' || text[i + 1] == 'b')) {
        const bool hex = text[i + 1] == 'x';
        i += 2;
        eat_digits(hex);
    } else {
        eat_digits(false);
    }
    if (i < n && text[i] == '.' && (i + 1 >= n || (text[i + 1] != '.' && !may_start_ident(text[i + 1])))) {
        is_float = true;
        ++i;
        if (i < n && is_digit(text[i])) {
            eat_digits(false);
            if (i < n && (text[i] == 'e' || text[i] == 'E')) eat_exponent();
        }
    } else if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        is_float = true;
        eat_exponent();
    }
    LiteralParts p;
    p.kind = is_float ? LitKind::Float : LitKind::Integer;
    p.symbol = text.substr(0, i);
    p.suffix = text.substr(i);
    return p;
}

}  // namespace

LiteralParts split_literal(std::string_view text) {
    if (text.empty()) return whole_text(text);
    const char second = text.size() > 1 ? text[1] : '\0';
    switch (text[0]) {
        case '"': return quoted(text, LitKind::Str, 0);
        case '\'': return quoted(text, LitKind::Char, 0);
        case 'r': return raw(text, LitKind::StrRaw, 1);
        case 'b':
            if (second == '\'') return quoted(text, LitKind::Byte, 1);
            if (second == '"') return quoted(text, LitKind::ByteStr, 1);
            if (second == 'r') return raw(text, LitKind::ByteStrRaw, 2);
            return whole_text(text);
        case 'c':
            if (second == '"') return quoted(text, LitKind::CStr, 1);
            if (second == 'r') return raw(text, LitKind::CStrRaw, 2);
            return whole_text(text);
        default: return number(text);
    }
}

}  // namespace quarnel::portable
