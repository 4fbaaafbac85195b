/*
 * Decodes UTF-8 into code points, sorts them into identifier classes by range tables, and builds
 * composed or escaped text from them. The functions that take a whole string walk it with decode,
 * stepping by the length it reports, and append_utf8 turns code points back into bytes. They
 * differ on malformed input: valid_utf8 and is_identifier refuse it, nfc hands the text back as it
 * came, and escape_debug substitutes U+FFFD.
 */
#include "tools/sim/unicode.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace quarnel::sim::unicode {

// The lead byte fixes the length n and gives the top bits of the value, then each later byte adds
// six more. For E2 82 AC, v goes 0x2, 0x82, 0x20AC and len is 3. On failure neither cp nor len is
// written, so callers must not read them.
bool decode(std::string_view s, std::size_t pos, char32_t* cp, std::size_t* len) {
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    if (pos >= s.size()) return false;
    unsigned c0 = b(pos);
    std::size_t n;
    char32_t v;
    if (c0 < 0x80) {
        *cp = c0;
        *len = 1;
        return true;
    } else if ((c0 & 0xE0) == 0xC0) {
        n = 2;
        v = c0 & 0x1F;
    } else if ((c0 & 0xF0) == 0xE0) {
        n = 3;
        v = c0 & 0x0F;
    } else if ((c0 & 0xF8) == 0xF0) {
        n = 4;
        v = c0 & 0x07;
    } else {
        // Reached by a stray continuation byte (0x80 to 0xBF) and by 0xF8 and above; neither can
        // begin a sequence.
        return false;
    }
    // Must come before the loop, which reads up to n - 1 bytes past pos without checking the size.
    if (pos + n > s.size()) return false;
    for (std::size_t i = 1; i < n; ++i) {
        unsigned c = b(pos + i);
        if ((c & 0xC0) != 0x80) return false;
        v = (v << 6) | (c & 0x3F);
    }
    // Indexed by n; slots 0 and 1 are fillers, since one-byte sequences have already returned. A
    // value below the minimum was written with too many bytes: C1 BF decodes to 0x7F, under the
    // 0x80 needed for two bytes, and is refused.
    static constexpr char32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
    if (v < min_for_len[n] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
    *cp = v;
    *len = n;
    return true;
}

bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp;
        std::size_t n;
        if (!decode(s, i, &cp, &n)) return false;
        i += n;
    }
    return true;
}

// Expects a valid code point, as cp is not checked for surrogates or the upper limit. Callers here
// pass decoded values, kCompose results or U+FFFD. For example, 0xE9 gives 0xC0 | 3 and 0x80 |
// 0x29, that is C3 A9.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool is_whitespace(char32_t c) {
    return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ' || c == 0x85 ||
           c == 0x200E || c == 0x200F || c == 0x2028 || c == 0x2029;
}

namespace {

// Both ends are inclusive, so a single character has lo equal to hi.
struct Range {
    char32_t lo, hi;
};

bool in(const Range* begin, const Range* end, char32_t c) {
    return std::any_of(begin, end, [c](const Range& r) { return c >= r.lo && c <= r.hi; });
}

constexpr Range kLetters[] = {
    {0x00AA, 0x00AA}, {0x00B5, 0x00B5}, {0x00BA, 0x00BA}, {0x00C0, 0x00D6}, {0x00D8, 0x00F6},
    {0x00F8, 0x02C1}, {0x0370, 0x0374}, {0x0376, 0x037D}, {0x0386, 0x0386}, {0x0388, 0x03FF},
    {0x0400, 0x0481}, {0x048A, 0x052F}, {0x0531, 0x0556}, {0x0561, 0x0587}, {0x05D0, 0x05EA},
    {0x0620, 0x064A}, {0x0904, 0x0939}, {0x1E00, 0x1FBC}, {0x3041, 0x3096}, {0x30A1, 0x30FA},
    {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xAC00, 0xD7A3}, {0xF900, 0xFAFF}, {0xFB00, 0xFB06},
    {0x20000, 0x2FFFF},
};

constexpr Range kMarks[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x064B, 0x065F}, {0x0900, 0x0903},
    {0x093A, 0x094F}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x20D0, 0x20F0}, {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F},
};

// Allowed after the first character but not as the first. The last pair holds joining punctuation,
// not digits.
constexpr Range kDigits[] = {
    {0x0660, 0x0669}, {0x0966, 0x096F}, {0xFF10, 0xFF19}, {0x203F, 0x2040},
};

// Composition table: base letter, combining mark, composed letter.
struct Compose {
    char32_t base, mark, composed;
};

// Every base is ASCII and no composed letter is itself a base, so a second mark on the same letter
// finds no entry and stays separate.
constexpr Compose kCompose[] = {
    // grave
    {'A', 0x300, 0xC0}, {'E', 0x300, 0xC8}, {'I', 0x300, 0xCC}, {'O', 0x300, 0xD2}, {'U', 0x300, 0xD9},
    {'a', 0x300, 0xE0}, {'e', 0x300, 0xE8}, {'i', 0x300, 0xEC}, {'o', 0x300, 0xF2}, {'u', 0x300, 0xF9},
    // acute
    {'A', 0x301, 0xC1}, {'E', 0x301, 0xC9}, {'I', 0x301, 0xCD}, {'O', 0x301, 0xD3}, {'U', 0x301, 0xDA},
    {'Y', 0x301, 0xDD}, {'a', 0x301, 0xE1}, {'e', 0x301, 0xE9}, {'i', 0x301, 0xED}, {'o', 0x301, 0xF3},
    {'u', 0x301, 0xFA}, {'y', 0x301, 0xFD}, {'C', 0x301, 0x106}, {'c', 0x301, 0x107}, {'N', 0x301, 0x143},
    {'n', 0x301, 0x144}, {'S', 0x301, 0x15A}, {'s', 0x301, 0x15B}, {'Z', 0x301, 0x179}, {'z', 0x301, 0x17A},
    // circumflex
    {'A', 0x302, 0xC2}, {'E', 0x302, 0xCA}, {'I', 0x302, 0xCE}, {'O', 0x302, 0xD4}, {'U', 0x302, 0xDB},
    {'a', 0x302, 0xE2}, {'e', 0x302, 0xEA}, {'i', 0x302, 0xEE}, {'o', 0x302, 0xF4}, {'u', 0x302, 0xFB},
    // tilde
    {'A', 0x303, 0xC3}, {'N', 0x303, 0xD1}, {'O', 0x303, 0xD5}, {'a', 0x303, 0xE3}, {'n', 0x303, 0xF1},
    {'o', 0x303, 0xF5},
    // diaeresis
    {'A', 0x308, 0xC4}, {'E', 0x308, 0xCB}, {'I', 0x308, 0xCF}, {'O', 0x308, 0xD6}, {'U', 0x308, 0xDC},
    {'a', 0x308, 0xE4}, {'e', 0x308, 0xEB}, {'i', 0x308, 0xEF}, {'o', 0x308, 0xF6}, {'u', 0x308, 0xFC},
    {'y', 0x308, 0xFF}, {'Y', 0x308, 0x178},
    // ring above
    {'A', 0x30A, 0xC5}, {'a', 0x30A, 0xE5}, {'U', 0x30A, 0x16E}, {'u', 0x30A, 0x16F},
    // caron
    {'C', 0x30C, 0x10C}, {'c', 0x30C, 0x10D}, {'E', 0x30C, 0x11A}, {'e', 0x30C, 0x11B}, {'N', 0x30C, 0x147},
    {'n', 0x30C, 0x148}, {'R', 0x30C, 0x158}, {'r', 0x30C, 0x159}, {'S', 0x30C, 0x160}, {'s', 0x30C, 0x161},
    {'Z', 0x30C, 0x17D}, {'z', 0x30C, 0x17E},
    // cedilla
    {'C', 0x327, 0xC7}, {'c', 0x327, 0xE7},
};

}  // namespace

bool is_grapheme_extend(char32_t c) { return in(std::begin(kMarks), std::end(kMarks), c); }

bool is_ident_start(char32_t c) {
    // ASCII is settled here because kLetters begins at 0xAA. The underscore is refused;
    // is_identifier admits it on its own.
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return in(std::begin(kLetters), std::end(kLetters), c);
}

bool is_ident_continue(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    return is_ident_start(c) || is_grapheme_extend(c) || in(std::begin(kDigits), std::end(kDigits), c);
}

std::string nfc(std::string_view s) {
    std::u32string cps;
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp;
        std::size_t n;
        if (!decode(s, i, &cp, &n)) return std::string(s);
        cps.push_back(cp);
        i += n;
    }
    std::u32string out;
    for (char32_t cp : cps) {
        if (!out.empty()) {
            // Compares with the last code point already written, so a mark composes only with its
            // direct predecessor: 'e' then 0x301 turns the 'e' into 0xE9.
            auto it = std::find_if(std::begin(kCompose), std::end(kCompose),
                                   [&](const Compose& c) { return c.base == out.back() && c.mark == cp; });
            if (it != std::end(kCompose)) {
                out.back() = it->composed;
                continue;
            }
        }
        out.push_back(cp);
    }
    std::string r;
    for (char32_t cp : out) append_utf8(r, cp);
    return r;
}

bool is_identifier(std::string_view s) {
    if (s.empty()) return false;
    bool first = true;
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp;
        std::size_t n;
        if (!decode(s, i, &cp, &n)) return false;
        if (first ? !(is_ident_start(cp) || cp == '_') : !is_ident_continue(cp)) return false;
        first = false;
        i += n;
    }
    return true;
}

std::string escape_debug(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp;
        std::size_t n;
        // A bad byte is consumed alone, so decoding resumes at the next byte and one broken
        // sequence may give several U+FFFD.
        if (!decode(s, i, &cp, &n)) {
            cp = 0xFFFD;
            n = 1;
        }
        i += n;
        switch (cp) {
            case 0: out += "\\0"; continue;
            case '\t': out += "\\t"; continue;
            case '\r': out += "\\r"; continue;
            case '\n': out += "\\n"; continue;
            case '\'': out += "\\'"; continue;
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            default: break;
        }
        bool printable = cp >= 0x20 && cp != 0x7F && !(cp >= 0x80 && cp < 0xA0) && cp != 0xAD &&
                         !(cp >= 0x200B && cp <= 0x200F) && cp != 0x2028 && cp != 0x2029 && cp != 0xFEFF;
        if (!printable || is_grapheme_extend(cp)) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
            out += buf;
        } else {
            append_utf8(out, cp);
        }
    }
    return out;
}

}  // namespace quarnel::sim::unicode
