/*
 * Builds, moves and prints the token values of an expansion, sending to the compiler only what
 * cannot be settled locally. A stream is a single owned handle with 0 meaning empty, so the stream
 * methods test for 0 first and answer without a request where they can. Consuming operations hand
 * the handle on and leave nothing behind for the destructor to drop. The tree factories fill in
 * plain structs, mostly spanned at the expansion's call site, and literal text is put together
 * from kind, marks, symbol and suffix.
 */
#include "host/token_objects.h"

#include <algorithm>
#include <string>
#include <utility>

#include "host/bridge.h"
#include "host/escape.h"
#include "host/messages.h"
#include "host/methods.h"
#include "host/panic.h"

namespace quarnel::host {

// ---- Spans ----

Span Span::call_site() {
    return Bridge::with([](Bridge& b) { return b.globals.call_site; });
}

Span Span::def_site() {
    return Bridge::with([](Bridge& b) { return b.globals.def_site; });
}

Span Span::mixed_site() {
    return Bridge::with([](Bridge& b) { return b.globals.mixed_site; });
}

std::string Span::debug() const { return Methods::span_debug(*this); }

// ---- TokenStream ----

TokenStream& TokenStream::operator=(TokenStream&& o) noexcept {
    // On self-assignment, release() would return the same handle that is then dropped as the old
    // one, leaving this stream holding a dead handle.
    if (this != &o) {
        Handle old = handle_;
        handle_ = o.release();
        if (old != 0) drop_stream(old);
    }
    return *this;
}

TokenStream TokenStream::clone() const {
    // Handle 0 must not reach a request, since the wire format takes required handles as non-zero.
    if (handle_ == 0) return TokenStream();
    return TokenStream(Methods::ts_clone(handle_));
}

std::vector<TokenTree> TokenStream::into_trees() && {
    if (handle_ == 0) return {};
    return Methods::ts_into_trees(std::move(*this));
}

void TokenStream::into_trees(std::vector<TokenTree>& out) && {
    // `out` keeps what it already held; an empty stream adds nothing.
    if (handle_ == 0) return;
    Methods::ts_into_trees(std::move(*this), out);
}

void TokenStream::append_trees(std::vector<TokenTree>&& trees) {
    if (trees.empty()) return;
    std::vector<TokenTree> taken = std::move(trees);
    trees.clear();
    // The result overwrites handle_ without dropping the previous value, so this relies on the
    // call having taken over the base's handle.
    handle_ = Methods::ts_concat_trees(std::move(*this), std::move(taken));
}

void TokenStream::append_streams(std::vector<TokenStream>&& streams) {
    std::vector<TokenStream> taken = std::move(streams);
    streams.clear();
    // Empty streams have nothing to add.
    taken.erase(std::remove_if(taken.begin(), taken.end(), [](const TokenStream& s) { return s.empty(); }),
                taken.end());
    if (taken.empty()) return;
    if (handle_ == 0 && taken.size() == 1) {
        // Handles {0, 7, 0} appended to an empty target leave just 7, which is adopted here.
        // release() keeps the destructor of `taken` from dropping it.
        handle_ = taken.front().release();
        return;
    }
    handle_ = Methods::ts_concat_streams(std::move(*this), std::move(taken));
}

TokenStream TokenStream::from_tree(TokenTree&& tree) {
    return TokenStream(Methods::ts_from_token_tree(std::move(tree)));
}

std::optional<TokenStream> TokenStream::from_str(std::string_view src, std::string* lex_error) {
    LexError error;
    std::optional<Handle> h = Methods::ts_from_str(src, &error);
    if (!h) {
        // A caller not interested in the text may pass null; on success the string is left
        // untouched.
        if (lex_error) *lex_error = std::move(error.text);
        return std::nullopt;
    }
    return std::optional<TokenStream>(std::in_place, *h);
}

// ---- Trees ----

Group Group::make(Delimiter d, TokenStream s) {
    Group g;
    g.delimiter = d;
    g.set_span(Span::call_site());
    g.stream = std::move(s);
    return g;
}

Punct Punct::make(char ch, bool joint) {
    static constexpr std::string_view allowed = "!#$%&'*+,-./:;<=>?@^|~";
    // The view excludes the literal's terminator, so a NUL character is refused too.
    if (allowed.find(ch) == std::string_view::npos) {
        panic(messages::unsupported_character_prefix + std::string("`") +
              debug_char(static_cast<unsigned char>(ch)) + "`");
    }
    Punct p;
    p.ch = ch;
    p.joint = joint;
    p.span = Span::call_site();
    return p;
}

Ident Ident::make(std::string_view text, bool is_raw, Span span) {
    Ident i;
    i.sym = Symbol::new_ident(text, is_raw);
    i.is_raw = is_raw;
    i.span = span;
    return i;
}

Literal Literal::string(std::string_view text) {
    Literal lit;
    lit.kind = LitKind::Str;
    // The symbol holds the escaped contents without quotes; append_literal_text adds those.
    lit.symbol = Symbol::intern(escape_string_contents(text));
    lit.span = Span::call_site();
    return lit;
}

Literal Literal::i64_unsuffixed(std::int64_t n) {
    Literal lit;
    lit.kind = LitKind::Integer;
    // A negative value keeps its sign inside the symbol: -5 becomes one Integer literal "-5".
    lit.symbol = Symbol::intern(std::to_string(n));
    lit.span = Span::call_site();
    return lit;
}

std::optional<Literal> Literal::from_str(std::string_view src, std::string* lex_error) {
    LexError error;
    std::optional<Literal> lit = Methods::literal_from_str(src, &error);
    if (!lit && lex_error) *lex_error = std::move(error.text);
    return lit;
}

void append_literal_text(std::string& out, LitKind kind, std::uint8_t hashes, std::string_view symbol,
                         std::string_view suffix) {
    std::string_view prefix;
    std::string_view quote;
    bool raw = false;
    switch (kind) {
        case LitKind::Byte: prefix = "b", quote = "'"; break;
        case LitKind::Char: quote = "'"; break;
        // No prefix or quotes: symbol 1 with suffix u8 gives 1u8.
        case LitKind::Integer:
        case LitKind::Float:
        case LitKind::ErrWithGuar: break;
        case LitKind::Str: quote = "\""; break;
        case LitKind::StrRaw: prefix = "r", quote = "\"", raw = true; break;
        case LitKind::ByteStr: prefix = "b", quote = "\""; break;
        case LitKind::ByteStrRaw: prefix = "br", quote = "\"", raw = true; break;
        case LitKind::CStr: prefix = "c", quote = "\""; break;
        case LitKind::CStrRaw: prefix = "cr", quote = "\"", raw = true; break;
    }
    // A hash count on a kind that is not raw is ignored. StrRaw with 2 hashes and symbol a gives
    // r##"a"##, and the reservation adds 1 + 2 * (1 + 2) + 1 = 8 bytes.
    const std::size_t marks = raw ? hashes : 0;
    out.reserve(out.size() + prefix.size() + 2 * (quote.size() + marks) + symbol.size() + suffix.size());
    out += prefix;
    out.append(marks, '#');
    out += quote;
    out += symbol;
    out += quote;
    out.append(marks, '#');
    out += suffix;
}

std::string Literal::to_string() const {
    std::string out;
    // The suffix is tested first, so text() is not called on an invalid Symbol.
    append_literal_text(out, kind, n_hashes, symbol.text(), suffix ? suffix.text() : std::string_view());
    return out;
}

}  // namespace quarnel::host
