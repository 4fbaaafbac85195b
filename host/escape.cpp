/*
 * Escapes text one code point at a time. The two string functions share a loop that copies plain
 * ASCII directly and sends the rest to append_escaped, which debug_char calls itself. Named
 * escapes are tried first, then the range table decides between the character itself and its hex
 * form.
 */
#include "host/escape.h"

#include <algorithm>

#include "host/unicode_table.h"
#include "host/utf8.h"

namespace quarnel::host {

bool needs_unicode_escape(char32_t c) {
    if (c >= 0x20 && c < 0x7F) return false;
    // The binary search needs the ranges in ascending order without overlap. The range it finds
    // ends at or after c, so c lies inside exactly when that range also starts at or before c.
    const auto* begin = unicode::ESCAPED_RANGES;
    const auto* end = begin + unicode::ESCAPED_RANGE_COUNT;
    // The first range whose end is not below c.
    const auto* it = std::lower_bound(begin, end, c, [](const unicode::CodePointRange& r, char32_t v) {
        return r.last < v;
    });
    return it != end && it->first <= c;
}

void append_escaped(std::string& out, char32_t c, bool escape_single_quote, bool escape_double_quote) {
    switch (c) {
        case U'\0': out += "\\0"; return;
        case U'\t': out += "\\t"; return;
        case U'\n': out += "\\n"; return;
        case U'\r': out += "\\r"; return;
        case U'\\': out += "\\\\"; return;
        case U'\'':
            out += escape_single_quote ? "\\'" : "'";
            return;
        case U'"':
            out += escape_double_quote ? "\\\"" : "\"";
            return;
        default: break;
    }
    if (!needs_unicode_escape(c)) {
        utf8::append(out, c);
        return;
    }
    static constexpr char hex[] = "0123456789abcdef";
    char digits[8];
    int n = 0;
    char32_t v = c;
    // Digits come out lowest first and are read back in reverse: 0x1B stores b, then 1, and is
    // written as 1b. Eight slots hold any 32-bit value.
    do {
        digits[n++] = hex[v & 0xF];
        v >>= 4;
    } while (v != 0);
    out += "\\u{";
    while (n > 0) out += digits[--n];
    out += '}';
}

namespace {
void append_escaped_text(std::string& out, std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        auto b = static_cast<unsigned char>(text[pos]);
        // Printable ASCII other than the named escapes is by far the common case.
        if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
            out += static_cast<char>(b);
            ++pos;
            continue;
        }
        // The decoding has to move pos forward, as nothing else advances the loop on this path.
        append_escaped(out, utf8::next(text, pos), false, true);
    }
}
}  // namespace

std::string debug_str(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    append_escaped_text(out, text);
    out += '"';
    return out;
}

std::string debug_char(char32_t c) {
    std::string out = "'";
    append_escaped(out, c, true, false);
    out += '\'';
    return out;
}

std::string escape_string_contents(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_escaped_text(out, text);
    return out;
}

}  // namespace quarnel::host
