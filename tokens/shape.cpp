#include "tokens/shape.h"

#include <array>
#include <cstddef>

#include "tokens/forest.h"

namespace quarnel::tokens {
namespace {

// Character classes, looked up once per byte.
enum : std::uint8_t { kSpace = 1, kIdentStart = 2, kIdentContinue = 4, kPunct = 8, kDigit = 16 };

// Anything past ASCII counts as part of an identifier: outside literals and
// comments the compiler prints nothing else that is not ASCII. Should it ever
// print something else there, the token it makes only turns a prediction into
// "not empty", which costs a read.
constexpr std::array<std::uint8_t, 256> kClass = [] {
    std::array<std::uint8_t, 256> t{};
    for (unsigned c : {' ', '\t', '\n', '\r', '\v', '\f'}) t[c] = kSpace;
    for (unsigned c = 'a'; c <= 'z'; ++c) t[c] = kIdentStart | kIdentContinue;
    for (unsigned c = 'A'; c <= 'Z'; ++c) t[c] = kIdentStart | kIdentContinue;
    for (unsigned c = 0x80; c < 256; ++c) t[c] = kIdentStart | kIdentContinue;
    t['_'] = kIdentStart | kIdentContinue;
    for (unsigned c = '0'; c <= '9'; ++c) t[c] = kIdentContinue | kDigit;
    for (char c : std::string_view("=<>!~+-*/%^&|@.,;:#$?'")) t[static_cast<unsigned char>(c)] = kPunct;
    return t;
}();

bool is_digit(unsigned char c) { return kClass[c] & kDigit; }
bool ident_start(unsigned char c) { return kClass[c] & kIdentStart; }
bool ident_continue(unsigned char c) { return kClass[c] & kIdentContinue; }
bool is_punct(unsigned char c) { return kClass[c] & kPunct; }
std::size_t utf8_len(unsigned char c) {
    if (c < 0x80) return 1;
    if ((c >> 5) == 0x6) return 2;
    if ((c >> 4) == 0xE) return 3;
    if ((c >> 3) == 0x1E) return 4;
    return 1;
}

class ShapeLexer {
public:
    ShapeLexer(std::string_view s, std::vector<ShapeNode>& out) : s_(s), out_(out) {}

    bool run() {
        for (;;) {
            if (!skip_trivia()) return false;
            if (i_ == s_.size()) return open_.empty();
            if (!token()) return false;
        }
    }

private:
    unsigned char at(std::size_t j) const { return j < s_.size() ? static_cast<unsigned char>(s_[j]) : 0; }
    bool starts(std::string_view w) const { return s_.substr(i_, w.size()) == w; }

    void leaf(ShapeKind k, char ch = 0) {
        ShapeNode n;
        n.kind = k;
        n.ch = ch;
        out_.push_back(n);
    }
    void open(host::Delimiter d) {
        ShapeNode n;
        n.kind = ShapeKind::Group;
        n.delim = d;
        open_.push_back(to_index(out_.size()));
        out_.push_back(n);
    }
    bool close(host::Delimiter d) {
        if (open_.empty() || out_[open_.back()].delim != d) return false;
        out_[open_.back()].end = to_index(out_.size());
        open_.pop_back();
        return true;
    }

    // Whitespace and comments. A doc comment is a token and stops here; a
    // plain comment is never printed by the compiler, so the group it sits
    // in is marked as not described (never taken as empty, its trees not
    // predicted).
    bool skip_trivia() {
        for (;;) {
            while (i_ < s_.size() && (kClass[at(i_)] & kSpace)) ++i_;
            if (at(i_) != '/' || (at(i_ + 1) != '/' && at(i_ + 1) != '*')) return true;
            if (starts("//")) {
                if ((starts("///") && !starts("////")) || starts("//!")) return true;
                while (i_ < s_.size() && s_[i_] != '\n') ++i_;
                mark_opaque();
                continue;
            }
            if (starts("/*")) {
                if ((starts("/**") && !starts("/***") && !starts("/**/")) || starts("/*!")) return true;
                if (!block_comment()) return false;
                mark_opaque();
                continue;
            }
            return true;
        }
    }
    void mark_opaque() {
        if (open_.empty()) {
            top_opaque_ = true;
        } else {
            out_[open_.back()].opaque = true;
        }
    }
    // From "/*" to its matching "*/", nested comments included.
    bool block_comment() {
        std::size_t depth = 0;
        while (i_ < s_.size()) {
            if (starts("/*")) {
                ++depth;
                i_ += 2;
            } else if (starts("*/")) {
                i_ += 2;
                if (--depth == 0) return true;
            } else {
                ++i_;
            }
        }
        return false;
    }
    // `#`, `!` for an inner one, then `[doc = "..."]`.
    bool doc_comment() {
        bool inner = at(i_ + 2) == '!';
        if (s_[i_ + 1] == '/') {
            while (i_ < s_.size() && s_[i_] != '\n') ++i_;
        } else if (!block_comment()) {
            return false;
        }
        leaf(ShapeKind::Punct, '#');
        if (inner) leaf(ShapeKind::Punct, '!');
        open(host::Delimiter::Bracket);
        leaf(ShapeKind::Ident);
        leaf(ShapeKind::Punct, '=');
        leaf(ShapeKind::Literal);
        return close(host::Delimiter::Bracket);
    }

    bool token() {
        unsigned char c = at(i_);
        switch (c) {
        case '(': ++i_; open(host::Delimiter::Parenthesis); return true;
        case '[': ++i_; open(host::Delimiter::Bracket); return true;
        case '{': ++i_; open(host::Delimiter::Brace); return true;
        case ')': ++i_; return close(host::Delimiter::Parenthesis);
        case ']': ++i_; return close(host::Delimiter::Bracket);
        case '}': ++i_; return close(host::Delimiter::Brace);
        case '"': return quoted('"', i_ + 1);
        case '\'': return apostrophe();
        case '/':
            if (starts("///") || starts("//!") || starts("/**") || starts("/*!")) return doc_comment();
            break;
        default: break;
        }
        if (is_digit(c)) return number();
        if (ident_start(c)) return word();
        if (is_punct(c)) {
            leaf(ShapeKind::Punct, static_cast<char>(c));
            ++i_;
            return true;
        }
        return false;
    }

    // A literal's suffix: an identifier straight after it.
    void suffix() {
        if (ident_start(at(i_)))
            while (i_ < s_.size() && ident_continue(at(i_))) ++i_;
    }

    // A string or character literal whose opening quote is at `from` - 1:
    // up to the unescaped closing quote.
    bool quoted(char quote, std::size_t from) {
        for (std::size_t j = from; j < s_.size(); ++j) {
            if (s_[j] == '\\') {
                ++j;
                continue;
            }
            if (s_[j] == quote) {
                i_ = j + 1;
                suffix();
                leaf(ShapeKind::Literal);
                return true;
            }
        }
        return false;
    }

    // `r"…"`, `r#"…"#`, …: `from` is just past the `r`. False when no raw
    // string starts there (the caller lexes an identifier instead); an
    // unterminated one fails the whole text.
    bool raw_string(std::size_t from, bool* failed) {
        std::size_t hashes = 0;
        while (at(from + hashes) == '#') ++hashes;
        if (at(from + hashes) != '"') return false;
        for (std::size_t j = from + hashes + 1; j < s_.size(); ++j) {
            if (s_[j] != '"') continue;
            std::size_t k = 0;
            while (k < hashes && at(j + 1 + k) == '#') ++k;
            if (k == hashes) {
                i_ = j + 1 + hashes;
                suffix();
                leaf(ShapeKind::Literal);
                return true;
            }
        }
        *failed = true;
        return false;
    }

    // `'x'`, `'\n'`, `'\u{1F600}'` are characters; `'a` and `'r#a` are a
    // lifetime: `'` then an identifier.
    bool apostrophe() {
        if (at(i_ + 1) == '\\') return quoted('\'', i_ + 1);
        std::size_t after = i_ + 1 + utf8_len(at(i_ + 1));
        if (i_ + 1 < s_.size() && at(after) == '\'') {
            i_ = after + 1;
            suffix();
            leaf(ShapeKind::Literal);
            return true;
        }
        leaf(ShapeKind::Punct, '\'');
        ++i_;
        return true;
    }

    // Identifiers, raw identifiers, and the literals that start with a
    // letter: b'x', b"…", br"…", c"…", cr"…", r"…".
    bool word() {
        unsigned char c = at(i_);
        if (c != 'b' && c != 'c' && c != 'r') {
            while (i_ < s_.size() && ident_continue(at(i_))) ++i_;
            leaf(ShapeKind::Ident);
            return true;
        }
        bool failed = false;
        if (c == 'b' && at(i_ + 1) == '\'') {
            if (at(i_ + 2) == '\\') return quoted('\'', i_ + 2);
            std::size_t after = i_ + 2 + utf8_len(at(i_ + 2));
            if (at(after) != '\'') return false;
            i_ = after + 1;
            suffix();
            leaf(ShapeKind::Literal);
            return true;
        }
        if ((c == 'b' || c == 'c') && at(i_ + 1) == '"') return quoted('"', i_ + 2);
        if ((c == 'b' || c == 'c') && at(i_ + 1) == 'r') {
            if (raw_string(i_ + 2, &failed)) return true;
            if (failed) return false;
        }
        if (c == 'r') {
            if (raw_string(i_ + 1, &failed)) return true;
            if (failed) return false;
            if (at(i_ + 1) == '#' && ident_start(at(i_ + 2))) i_ += 2;  // r#ident
        }
        while (i_ < s_.size() && ident_continue(at(i_))) ++i_;
        leaf(ShapeKind::Ident);
        return true;
    }

    // `1`, `1.`, `1.0`, `1e5`, `1.5E-3f64`, `0x1F_u32`, `0b10`: one literal
    // with its suffix. `1..2` is `1`, `.`, `.`, `2`; `1.max(2)` is `1`, `.`,
    // `max`; in `x.0.1` the `0.1` is one literal, as the compiler has it.
    bool number() {
        std::size_t j = i_;
        unsigned char base = at(j + 1);
        if (at(j) == '0' && (base == 'x' || base == 'o' || base == 'b')) {
            j += 2;
            while (j < s_.size() && ident_continue(at(j))) ++j;
        } else {
            while (is_digit(at(j)) || at(j) == '_') ++j;
            if (at(j) == '.' && at(j + 1) != '.' && !ident_start(at(j + 1))) {
                ++j;
                while (is_digit(at(j)) || at(j) == '_') ++j;
            }
            if (at(j) == 'e' || at(j) == 'E') {
                std::size_t k = j + 1;
                if (at(k) == '+' || at(k) == '-') ++k;
                while (at(k) == '_') ++k;
                if (is_digit(at(k))) {
                    j = k;
                    while (is_digit(at(j)) || at(j) == '_') ++j;
                }
            }
            if (ident_start(at(j)))
                while (j < s_.size() && ident_continue(at(j))) ++j;
        }
        i_ = j;
        leaf(ShapeKind::Literal);
        return true;
    }

    std::string_view s_;
    std::size_t i_ = 0;
    std::vector<ShapeNode>& out_;
    std::vector<std::uint32_t> open_;  // the groups not yet closed

public:
    bool top_opaque_ = false;
};

}  // namespace

bool lex_shape(std::string_view text, std::vector<ShapeNode>& out, bool* top_opaque) {
    std::size_t before = out.size();
    ShapeLexer lexer(text, out);
    if (lexer.run()) {
        if (top_opaque) *top_opaque = lexer.top_opaque_;
        return true;
    }
    out.resize(before);
    return false;
}

}  // namespace quarnel::tokens
