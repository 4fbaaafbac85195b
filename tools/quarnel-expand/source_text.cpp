/*
 * Checks that a source is well-formed UTF-8, finds where its tokens begin, and turns byte offsets
 * into lines and columns for messages. The functions share no state and work on bytes; a byte
 * whose top two bits are 10 continues a character and starts none. Where a position is looked up,
 * an offset past the end counts as the end.
 */
#include "tools/quarnel-expand/source_text.h"

namespace quarnel::preview {

std::optional<std::size_t> first_invalid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t n;
        char32_t cp, min;
        if ((b & 0xE0) == 0xC0) {
            n = 2, cp = b & 0x1F, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            n = 3, cp = b & 0x0F, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            n = 4, cp = b & 0x07, min = 0x10000;
        } else {
            return i;
        }
        if (i + n > s.size()) return i;
        for (std::size_t k = 1; k < n; ++k) {
            auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) return i;
            cp = (cp << 6) | (c & 0x3F);
        }
        // `min` catches overlong forms: C0 80 decodes to 0, below 0x80. ED A0 80 decodes to
        // 0xD800, a surrogate.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return i;
        i += n;
    }
    return std::nullopt;
}

std::size_t skipped_prefix(std::string_view s) {
    std::size_t at = s.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    if (s.substr(at, 2) != "#!") return at;
    // `#![attr]` is code, even with spaces or a line break before the bracket.
    std::size_t k = at + 2;
    while (k < s.size() && (s[k] == ' ' || s[k] == '\t' || s[k] == '\n' || s[k] == '\r')) ++k;
    if (k < s.size() && s[k] == '[') return at;
    std::size_t nl = s.find('\n', at);
    // Stops at the newline, not past it: 9 for a first line `#!/bin/sh`, or 12 with a byte-order
    // mark before it.
    return nl == std::string_view::npos ? s.size() : nl;
}

LineColumn line_column(std::string_view text, std::size_t offset) {
    LineColumn lc;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            ++lc.line;
            lc.column = 1;
        } else if ((c & 0xC0) != 0x80) {
            ++lc.column;
        }
    }
    return lc;
}

std::string_view line_at(std::string_view text, std::size_t offset) {
    if (offset > text.size()) offset = text.size();
    std::size_t start = 0;
    if (offset > 0) {
        // Searching back from offset - 1 makes an offset on a newline belong to the line which
        // that newline ends.
        std::size_t nl = text.rfind('\n', offset - 1);
        if (nl != std::string_view::npos) start = nl + 1;
    }
    std::size_t end = text.find('\n', offset);
    if (end == std::string_view::npos) end = text.size();
    if (end > start && text[end - 1] == '\r') --end;
    return text.substr(start, end - start);
}

std::string printable(std::string_view s) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        // Bytes from 0x80 up pass unchanged, so multi-byte characters stay whole.
        if (c >= 0x20 && c != 0x7F) {
            out += ch;
            continue;
        }
        out += "\\u{";
        if (c >= 16) out += digits[c >> 4];
        out += digits[c & 0xF];
        out += '}';
    }
    return out;
}

}  // namespace quarnel::preview
