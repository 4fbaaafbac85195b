/*
 * Turns source text into token trees the way the compiler's lexer does, with spans entered in a
 * shared SpanTable. A loop skips trivia and then lexes one token; groups are built on a stack of
 * frames, where an opener pushes a frame and its closer folds that frame into a tree of the one
 * below. Punctuation is added as Alone and turned to Joint only when the next token proves to
 * touch it. Any error is thrown as a LexFailure and becomes a failed LexResult in run(), so no
 * partial trees are returned.
 */
#include "tools/sim/lexer.h"

#include <string>
#include <vector>

#include "tools/sim/unicode.h"

namespace quarnel::sim {
namespace {

// `/` and `'` are listed, but lex_token takes doc comments and quotes first, so only a `/` that
// starts no comment gets this far and a `'` never does. `_` is absent because it starts an
// identifier.
constexpr std::string_view kPunctChars = "!#$%&'*+,-./:;<=>?@^|~";
// Each bracket is three bytes in UTF-8, so group code uses size() for its width and not 1.
constexpr std::string_view kOpenInvisible = "\u27E6";
constexpr std::string_view kCloseInvisible = "\u27E7";

bool is_punct_char(char c) { return kPunctChars.find(c) != std::string_view::npos; }

// Thrown by fail() and caught only in run(). `at` is an offset into the text being lexed.
struct LexFailure {
    std::string message;
    std::size_t at;
};

class Lexer {
public:
    // Keeps references to the table and the options, so both must outlive the lexer. An instance
    // is good for one run, since the position and the stack are not reset.
    Lexer(std::string_view src, SpanTable& spans, const LexOptions& o) : s_(src), spans_(spans), opt_(o) {}

    // On failure `trees` stays empty, but spans added before the error remain in the table. `at`
    // counts from the start of this text, without the offset that spans receive.
    LexResult run() {
        LexResult r;
        try {
            r.trees = lex_all();
            r.ok = true;
        } catch (const LexFailure& f) {
            r.error = f.message;
            r.at = static_cast<std::uint32_t>(f.at);
        }
        return r;
    }

private:
    struct Frame {
        Delimiter delim;
        char closer;  // ')', ']', '}', or 0 for an invisible group
        std::size_t open_lo, open_hi;
        Trees trees;
    };

    std::string_view s_;
    SpanTable& spans_;
    const LexOptions& opt_;
    std::size_t pos_ = 0;
    std::vector<Frame> stack_;
    // The last punctuation token, which becomes Joint when the next token is
    // punctuation starting where it ended.
    Tree* last_punct_ = nullptr;
    std::size_t last_punct_end_ = 0;

    [[noreturn]] void fail(std::string msg, std::size_t at) { throw LexFailure{std::move(msg), at}; }

    // Gives NUL past the end, which matches no character tested for, so lookahead needs no bounds
    // checks of its own.
    char at(std::size_t i) const { return i < s_.size() ? s_[i] : '\0'; }
    // `i` may equal the text's size but not exceed it, since substr throws beyond that.
    bool starts(std::string_view w, std::size_t i) const { return s_.substr(i, w.size()) == w; }

    // Shifts local positions into the whole source: with offset 10, bytes 0..4 of the text become
    // 10..14. With an override every token shares that one span and the table is not touched.
    Handle span(std::size_t lo, std::size_t hi) {
        if (opt_.override_span) return *opt_.override_span;
        return spans_.add_bytes(static_cast<std::uint32_t>(lo + opt_.offset),
                                static_cast<std::uint32_t>(hi + opt_.offset));
    }

    // Decodes the code point at i (a malformed byte is its own "character").
    char32_t cp_at(std::size_t i, std::size_t* n) const {
        char32_t cp;
        if (!unicode::decode(s_, i, &cp, n)) {
            *n = 1;
            return 0xFFFD;
        }
        return cp;
    }

    bool ident_start_at(std::size_t i) const {
        if (i >= s_.size()) return false;
        std::size_t n;
        char32_t cp = cp_at(i, &n);
        // `_` is tested apart because Unicode's identifier-start class leaves it out.
        return cp == '_' || unicode::is_ident_start(cp);
    }

    std::size_t ident_end(std::size_t i) const {
        while (i < s_.size()) {
            std::size_t n;
            char32_t cp = cp_at(i, &n);
            if (!unicode::is_ident_continue(cp)) break;
            i += n;
        }
        return i;
    }

    // For every tree except punctuation that may become Joint, which goes through push_punct.
    // Punctuation pushed here is not remembered, so the `#` of a doc comment stays Alone even
    // before its `!`.
    void push(Tree t) {
        bool punct = t.kind == Tree::Kind::Punct;
        stack_.back().trees.push_back(std::move(t));
        if (!punct) last_punct_ = nullptr;
    }

    void push_punct(char c, std::size_t lo) {
        // Marks the previous token before the push below, which may move the vector and leave the
        // pointer dangling. In `+=` the `+` ends where `=` starts and becomes Joint; in `+ =`
        // skip_trivia has already cleared the pointer.
        if (last_punct_ && last_punct_end_ == lo) last_punct_->joint = true;
        stack_.back().trees.push_back(Tree::punct(c, false, span(lo, lo + 1)));
        last_punct_ = &stack_.back().trees.back();
        last_punct_end_ = lo + 1;
    }

    Trees lex_all() {
        // The root frame collects the top-level trees and is never popped by a closer. Any frame
        // above it at the end is an unclosed group, and the innermost one is reported: `([` fails
        // at offset 1.
        stack_.push_back(Frame{Delimiter::None, 0, 0, 0, {}});
        for (;;) {
            skip_trivia();
            if (pos_ >= s_.size()) break;
            lex_token();
        }
        if (stack_.size() > 1) fail("this file contains an unclosed delimiter", stack_.back().open_lo);
        return std::move(stack_.back().trees);
    }

    // Whitespace and plain comments; doc comments are tokens.
    void skip_trivia() {
        while (pos_ < s_.size()) {
            std::size_t n;
            char32_t cp = cp_at(pos_, &n);
            if (unicode::is_whitespace(cp)) {
                pos_ += n;
                last_punct_ = nullptr;
            } else if (starts("//", pos_)) {
                // Exactly three slashes make a doc comment: `/// x` is left for lex_token, while
                // `//// x` is skipped as plain.
                bool doc = (starts("///", pos_) && !starts("////", pos_)) || starts("//!", pos_);
                if (doc) return;
                while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
                last_punct_ = nullptr;
            } else if (starts("/*", pos_)) {
                bool doc = (starts("/**", pos_) && !starts("/***", pos_) && !starts("/**/", pos_)) ||
                           starts("/*!", pos_);
                if (doc) return;
                pos_ = block_comment_end(pos_);
                last_punct_ = nullptr;
            } else {
                return;
            }
        }
    }

    std::size_t block_comment_end(std::size_t start) {
        std::size_t i = start + 2;
        int depth = 1;
        while (i < s_.size()) {
            if (starts("/*", i)) {
                ++depth;
                i += 2;
            } else if (starts("*/", i)) {
                i += 2;
                if (--depth == 0) return i;
            } else {
                ++i;
            }
        }
        fail("unterminated block comment", start);
    }

    // Expects skip_trivia to have just run, with a character left at pos_. The order of the tests
    // matters: comments come before the `/` punctuation, and quotes before the punctuation list
    // that also holds `'`.
    void lex_token() {
        std::size_t lo = pos_;
        char c = s_[pos_];
        if (starts("///", lo) || starts("//!", lo)) {
            std::size_t end = s_.find('\n', lo);
            if (end == std::string_view::npos) end = s_.size();
            std::size_t text_end = end;
            // With CRLF line ends the carriage return belongs neither to the doc text nor to its
            // span. pos_ still moves to the newline, which the next skip_trivia consumes.
            if (text_end > lo + 3 && s_[text_end - 1] == '\r') --text_end;
            doc_comment(s_[lo + 2] == '!', s_.substr(lo + 3, text_end - lo - 3), lo, text_end);
            pos_ = end;
            return;
        }
        if (starts("/**", lo) || starts("/*!", lo)) {
            std::size_t end = block_comment_end(lo);
            doc_comment(s_[lo + 2] == '!', s_.substr(lo + 3, end - 2 - (lo + 3)), lo, end);
            pos_ = end;
            return;
        }
        if (c == '(' || c == '[' || c == '{') {
            Delimiter d = c == '(' ? Delimiter::Parenthesis : c == '[' ? Delimiter::Bracket : Delimiter::Brace;
            char closer = c == '(' ? ')' : c == '[' ? ']' : '}';
            open_group(d, closer, lo, lo + 1);
            return;
        }
        if (opt_.fixture_notation && starts(kOpenInvisible, lo)) {
            // A punctuation token right before a fragment keeps the Joint
            // spacing it had in the macro's input (`-` of `-#` through
            // `$p:tt`); the compiler then hands it over Joint before the group.
            if (last_punct_ && last_punct_end_ == lo) last_punct_->joint = true;
            open_group(Delimiter::None, 0, lo, lo + kOpenInvisible.size());
            return;
        }
        if (c == ')' || c == ']' || c == '}') {
            close_group(c, lo, lo + 1);
            return;
        }
        if (opt_.fixture_notation && starts(kCloseInvisible, lo)) {
            close_group(0, lo, lo + kCloseInvisible.size());
            return;
        }
        if (c >= '0' && c <= '9') {
            number();
            return;
        }
        if (c == '\'') {
            quote();
            return;
        }
        if (c == '"') {
            // The symbol is the text between the quotes, escapes left as written, while the span
            // takes in the quotes.
            std::size_t end = quoted_end(lo + 1, '"', "unterminated double quote string");
            literal(LitKind::Str, lo + 1, end - 1, lo, end);
            return;
        }
        if (ident_start_at(lo)) {
            word();
            return;
        }
        if (is_punct_char(c)) {
            push_punct(c, lo);
            ++pos_;
            return;
        }
        std::size_t n;
        char32_t cp = cp_at(lo, &n);
        fail(cp < 0x80 ? std::string("unknown start of token: ") + c
                       : "unknown start of token: \\u{" + hex(cp) + "}",
             lo);
    }

    static std::string hex(char32_t cp) {
        static constexpr char digits[] = "0123456789abcdef";
        std::string out;
        // A do-while, so that zero still yields one digit.
        do {
            out.insert(out.begin(), digits[cp & 0xF]);
            cp >>= 4;
        } while (cp);
        return out;
    }

    // Only positions are stored; the group's spans are made in close_group, once its end is known.
    void open_group(Delimiter d, char closer, std::size_t lo, std::size_t hi) {
        last_punct_ = nullptr;
        stack_.push_back(Frame{d, closer, lo, hi, {}});
        pos_ = hi;
    }

    void close_group(char closer, std::size_t lo, std::size_t hi) {
        std::string shown = closer ? std::string(1, closer) : std::string(kCloseInvisible);
        // Must come before the closer comparison: the root frame's closer is 0, the same as an
        // invisible group's, so a stray invisible closer would otherwise match it and pop the
        // root.
        if (stack_.size() == 1) fail("unexpected closing delimiter: `" + shown + "`", lo);
        if (stack_.back().closer != closer) fail("mismatched closing delimiter: `" + shown + "`", lo);
        // The frame is taken off first because the finished group belongs to the frame below. For
        // `(a)` at byte 5 the spans are open 5..6, close 7..8 and entire 5..8.
        Frame f = std::move(stack_.back());
        stack_.pop_back();
        Handle open = span(f.open_lo, f.open_hi);
        Handle close = span(lo, hi);
        Handle entire = span(f.open_lo, hi);
        last_punct_ = nullptr;
        stack_.back().trees.push_back(Tree::group(f.delim, std::move(f.trees), open, close, entire));
        // The fixture's invisible groups stand for the compiler's own fragments.
        stack_.back().trees.back().fragment = f.delim == Delimiter::None;
        pos_ = hi;
    }

    // Builds what the compiler makes of a doc comment: `/// hi` becomes `#[doc = " hi"]`, and an
    // inner one gets a `!` after the `#`. All of these tokens share the comment's span. The text
    // is escaped because it is now the inside of a string literal, where a bare quote would end
    // it.
    void doc_comment(bool inner, std::string_view text, std::size_t lo, std::size_t hi) {
        Handle sp = span(lo, hi);
        last_punct_ = nullptr;
        push(Tree::punct('#', false, sp));
        if (inner) push(Tree::punct('!', false, sp));
        Trees attr;
        attr.push_back(Tree::ident("doc", false, sp));
        attr.push_back(Tree::punct('=', false, sp));
        attr.push_back(Tree::literal(LitKind::Str, unicode::escape_debug(text), std::nullopt, sp));
        push(Tree::group(Delimiter::Bracket, std::move(attr), sp, sp, sp));
    }

    // Index just past the closing quote; escapes skip the next character.
    std::size_t quoted_end(std::size_t i, char quote, const char* unterminated) {
        std::size_t start = i - 1;
        while (i < s_.size()) {
            if (s_[i] == '\\') {
                i += 2;
            } else if (s_[i] == quote) {
                return i + 1;
            } else {
                ++i;
            }
        }
        fail(unterminated, start);
    }

    // r"..." / r#"..."# starting at the first '#' or '"'; returns the end and
    // the content range.
    std::size_t raw_string(std::size_t i, std::size_t* content_lo, std::size_t* content_hi, std::uint8_t* marks) {
        std::size_t start = i;
        std::size_t n = 0;
        while (at(i) == '#') {
            ++n;
            ++i;
        }
        // The limit also keeps the count within the 8-bit `marks`.
        if (n > 255) fail("too many `#` symbols: raw strings may be delimited by up to 255 `#` symbols", start);
        if (at(i) != '"') fail("found invalid character; only `#` is allowed in raw string delimitation", i);
        ++i;
        std::string closing = std::string("\"").append(n, '#');
        // Only a quote followed by as many `#` as the opener had ends the string. For `r#"a"b"#`
        // the search starts at 3, passes the quote at 4 because `b` follows, and stops at 6:
        // content 3..6, end 8.
        std::size_t end = s_.find(closing, i);
        if (end == std::string_view::npos) fail("unterminated raw string", start);
        *content_lo = i;
        *content_hi = end;
        *marks = static_cast<std::uint8_t>(n);
        return end + closing.size();
    }

    // Takes the symbol's range and the token's range separately, since quotes, prefixes and `#`
    // marks belong only to the second. An identifier touching the end becomes the suffix and
    // widens the span: `1u32` is symbol `1`, suffix `u32`, span 0..4. It also moves pos_, so
    // callers need not.
    void literal(LitKind kind, std::size_t sym_lo, std::size_t sym_hi, std::size_t lo, std::size_t end,
                 std::uint8_t marks = 0) {
        std::optional<std::string> suffix;
        std::size_t hi = end;
        if (ident_start_at(end)) {
            hi = ident_end(end);
            suffix = unicode::nfc(s_.substr(end, hi - end));
        }
        push(Tree::literal(kind, std::string(s_.substr(sym_lo, sym_hi - sym_lo)), std::move(suffix), span(lo, hi),
                           marks));
        pos_ = hi;
    }

    // Reads a whole word before deciding, because a prefix such as `br` looks like an identifier
    // until the next character is seen. Names are normalised to NFC so that two spellings of one
    // identifier compare equal; spans still count the bytes as written.
    void word() {
        std::size_t lo = pos_;
        std::size_t end = ident_end(lo);
        std::string_view w = s_.substr(lo, end - lo);
        char next = at(end);
        // Tested before raw strings because both begin `r#`. An identifier start after the `#`
        // decides: `r#type` is a raw identifier, `r#"x"#` goes on to the next test.
        if (w == "r" && next == '#' && ident_start_at(end + 1)) {
            std::size_t e = ident_end(end + 1);
            std::string name = unicode::nfc(s_.substr(end + 1, e - end - 1));
            if (name == "_" || name == "self" || name == "Self" || name == "super" || name == "crate")
                fail("`" + name + "` cannot be a raw identifier", lo);
            push(Tree::ident(std::move(name), true, span(lo, e)));
            pos_ = e;
            return;
        }
        if ((w == "r" || w == "br" || w == "cr") && (next == '"' || next == '#')) {
            std::size_t clo, chi;
            std::uint8_t marks;
            std::size_t e = raw_string(end, &clo, &chi, &marks);
            LitKind k = w == "r" ? LitKind::StrRaw : w == "br" ? LitKind::ByteStrRaw : LitKind::CStrRaw;
            literal(k, clo, chi, lo, e, marks);
            return;
        }
        if ((w == "b" || w == "c") && next == '"') {
            std::size_t e = quoted_end(end + 1, '"', "unterminated double quote string");
            literal(w == "b" ? LitKind::ByteStr : LitKind::CStr, end + 1, e - 1, lo, e);
            return;
        }
        if (w == "b" && next == '\'') {
            std::size_t e = char_end(end + 1, "unterminated byte constant");
            literal(LitKind::Byte, end + 1, e - 1, lo, e);
            return;
        }
        // Reached only by words that are no known prefix of what follows. `foo"x"` and `foo#` are
        // refused as in Rust 2021, while `foo #` is fine because the space ends the word.
        if (next == '"' || next == '\'' || next == '#') fail("prefix `" + std::string(w) + "` is unknown", lo);
        push(Tree::ident(unicode::nfc(w), false, span(lo, end)));
        pos_ = end;
    }

    // A char or byte literal body starting after the quote; returns the index
    // past the closing quote.
    std::size_t char_end(std::size_t i, const char* unterminated) {
        std::size_t start = i - 1;
        // quoted_end would accept an empty body, so `''` is refused here first.
        if (at(i) == '\'') fail("empty character literal", start);
        std::size_t e = quoted_end(i, '\'', unterminated);
        std::string_view body = s_.substr(i, e - 1 - i);
        // Compares the first code point's length with the whole body: `é` is 2 of 2 bytes and
        // passes, `ab` is 1 of 2 and fails. A body starting with a backslash is kept as written,
        // without checking the escape.
        if (!body.empty() && body[0] != '\\') {
            std::size_t n;
            cp_at(i, &n);
            if (n != body.size()) fail("character literal may only contain one codepoint", start);
        }
        return e;
    }

    void quote() {
        std::size_t lo = pos_;
        // A lifetime: an identifier after the quote that is not itself followed
        // by a closing quote ('a' is a char literal).
        if (ident_start_at(lo + 1)) {
            std::size_t n;
            cp_at(lo + 1, &n);
            // Looks one code point past the quote: `'a'` has a closing quote there and is a char
            // literal, while `'ab` does not and is read as a lifetime. `'ab'` is caught below,
            // when the full word turns out to end in a quote.
            if (at(lo + 1 + n) != '\'') {
                std::size_t e = ident_end(lo + 1);
                if (at(e) == '\'') fail("character literal may only contain one codepoint", lo);
                Handle sp = span(lo, e);
                // The lifetime is one token: punctuation before it stays Alone.
                stack_.back().trees.push_back(Tree::punct('\'', true, sp));
                stack_.back().trees.push_back(Tree::ident(unicode::nfc(s_.substr(lo + 1, e - lo - 1)), false, sp));
                // Needed even though the previous punctuation stays Alone: the two pushes may have
                // moved the vector that the pointer looks into.
                last_punct_ = nullptr;
                pos_ = e;
                return;
            }
        }
        // `'1'` is a char literal, so the digit is refused only when no closing quote follows
        // directly.
        if (at(lo + 1) >= '0' && at(lo + 1) <= '9' && at(lo + 2) != '\'')
            fail("lifetimes cannot start with a number", lo);
        std::size_t e = char_end(lo + 1, "unterminated character literal");
        literal(LitKind::Char, lo + 1, e - 1, lo, e);
    }

    // Finds where the digits end and whether the number is a float; literal() then takes any
    // suffix. Kind follows the digits alone, so `1f32` is an Integer with suffix `f32`.
    void number() {
        std::size_t lo = pos_;
        std::size_t i = lo;
        LitKind kind = LitKind::Integer;
        auto digits = [&](auto pred) {
            std::size_t start = i;
            while (i < s_.size() && (pred(s_[i]) || s_[i] == '_')) ++i;
            return i - start;
        };
        auto dec = [](char c) { return c >= '0' && c <= '9'; };
        auto hexd = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
        char p = at(lo + 1);
        if (s_[lo] == '0' && (p == 'x' || p == 'o' || p == 'b')) {
            i = lo + 2;
            std::size_t d0 = i;
            // Like the compiler, take every hex digit and judge the base later.
            if (p == 'x') {
                digits(hexd);
            } else {
                digits(dec);
            }
            bool any = false;
            // Underscores are consumed like digits but do not count as one, so `0x_` is refused.
            for (std::size_t k = d0; k < i; ++k) any |= s_[k] != '_';
            if (!any) fail("no valid digits found for number", lo);
        } else {
            digits(dec);
            // A dot joins the number only if neither a second dot nor an identifier follows: `1.`
            // and `1.5` are floats, whereas `1..2` and `1.max(2)` leave `1` as an Integer and the
            // dot as punctuation.
            if (at(i) == '.' && at(i + 1) != '.' && !ident_start_at(i + 1)) {
                kind = LitKind::Float;
                ++i;
                if (dec(at(i))) digits(dec);
            }
            if (at(i) == 'e' || at(i) == 'E') {
                std::size_t j = i + 1;
                if (at(j) == '+' || at(j) == '-') ++j;
                // Looks past the sign and any underscores for a real digit before accepting the
                // exponent. In `2e-3`, `j` lands on the 3 and the symbol becomes `2e-3`; `2e-`
                // fails at the `e`.
                std::size_t k = j;
                while (at(k) == '_') ++k;
                if (dec(at(k))) {
                    kind = LitKind::Float;
                    i = j;
                    digits(dec);
                } else {
                    fail("expected at least one digit in exponent", i);
                }
            }
        }
        // Symbol and token share one range here because a number has no quotes; the base prefix
        // stays in the symbol, as in `0x1F`.
        literal(kind, lo, i, lo, i);
    }
};

}  // namespace

LexResult lex(std::string_view src, SpanTable& spans, const LexOptions& options) {
    return Lexer(src, spans, options).run();
}

}  // namespace quarnel::sim
